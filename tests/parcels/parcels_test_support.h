/*
 * Gives the parcel tests their scaffolding: factories that put a function or a ready-made object
 * behind the component manager, a package with canned answers, small file and URL helpers, and a
 * fixture that ties them to a booted platform. The fixture boots the platform, registers the
 * classes and only then fetches the RDF and meta-info services its helpers use. That order
 * matters, because the meta-info service can be looked up by its class ID only once its factory is
 * registered. Tests add their own objects through RegisterService, which wraps them so that
 * lookups lead back to the same object.
 */
#ifndef TESTS_PARCELS_TEST_SUPPORT_H
#define TESTS_PARCELS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amModuleConstants.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIRequest.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIDirectoryServiceProvider.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/files/amFileService.h"
#include "siblings/files/amIFileService.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/metainfo/amMetaInfoService.h"
#include "siblings/packer/amIParcelPackage.h"
#include "tests/platform/platform_fixture.h"

namespace parcels_test {

namespace fs = std::filesystem;

// A factory that hands out one object: a service a test can look into.
class InstanceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit InstanceFactory(nsISupports* instance) : mInstance(instance) {}
  // Creates nothing: each call queries the held instance for the wanted interface, so all callers
  // share one object and its state. An interface the instance lacks gives the error of that query.
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    // An object that already exists cannot be built into an outer one, so aggregation is refused
    // before the query.
    if (outer) return NS_ERROR_NO_AGGREGATION;
    return mInstance->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  // Private, so the factory cannot live on the stack or be deleted directly; it goes away when
  // Release drops the last reference.
  ~InstanceFactory() override = default;
  // A strong reference: the instance lives at least as long as the factory, even if the test lets
  // go of its own pointer.
  nsCOMPtr<nsISupports> mInstance;
};
NS_IMPL_ISUPPORTS(InstanceFactory, nsIFactory)

// A factory over a plain constructor function (the sibling classes).
class FunctionFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit FunctionFactory(nsresult (*create)(nsISupports*, const nsIID&, void**))
      : mCreate(create) {}
  // Passes the outer object on unchecked, so it is the function that accepts or refuses
  // aggregation.
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return mCreate(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~FunctionFactory() override = default;
  // A plain function pointer, so a lambda that captures something does not fit. It is called
  // without a null check.
  nsresult (*mCreate)(nsISupports*, const nsIID&, void**);
};
NS_IMPL_ISUPPORTS(FunctionFactory, nsIFactory)

// A packed parcel: NAME.parc written in a package folder, and the request
// whose name keys it.
class FakePackage final : public amIParcelPackage, public nsIRequest {
 public:
  NS_DECL_ISUPPORTS
  FakePackage(std::string name, fs::path archive, std::string requestName)
      : mName(std::move(name)),
        mArchive(std::move(archive)),
        mRequestName(std::move(requestName)) {}

  nsresult GetParcelName(nsACString& name) override {
    name = mName;
    return NS_OK;
  }
  // Builds a new file object from mArchive on each call, so a test may change the path in between.
  // If the path is refused, the error is passed on and the out-parameter is not written.
  nsresult GetArchiveFile(nsIFile** archive) override {
    nsCOMPtr<nsILocalFile> file;
    nsresult rv = NS_NewNativeLocalFile(mArchive.string(), getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    // The temporary pointer takes a reference of its own and forget hands that one to the caller,
    // while file releases its own reference on return.
    nsCOMPtr<nsIFile>(file.get()).forget(archive);
    return NS_OK;
  }
  nsresult GetFileCount(PRUint32* count) override {
    *count = mFileCount;
    return NS_OK;
  }
  nsresult GetTotalSize(PRInt64* size) override {
    *size = mTotalSize;
    return NS_OK;
  }
  nsresult GetArchiveDigest(nsACString& digest) override {
    digest = mDigest;
    return NS_OK;
  }
  // Unlike the other package getters this one fails and leaves its out-parameter alone, so a
  // caller has to go by the return value.
  nsresult GetSkippedFiles(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // A null file with a success code, together with the empty text from GetFailureText, describes a
  // package that met no failure.
  nsresult GetFailedFile(nsIFile** file) override {
    *file = nullptr;
    return NS_OK;
  }
  nsresult GetFailureText(nsACString& text) override {
    text.clear();
    return NS_OK;
  }

  // nsIRequest
  nsresult GetName(nsACString& name) override {
    name = mRequestName;
    return NS_OK;
  }
  // The request looks finished from the start: never pending, status NS_OK, and Cancel succeeds
  // without changing either.
  nsresult IsPending(bool* pending) override {
    *pending = false;
    return NS_OK;
  }
  nsresult GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  nsresult Cancel(nsresult) override { return NS_OK; }
  nsresult Suspend() override { return NS_OK; }
  // Fails even after a successful Suspend, because no suspended state is kept.
  nsresult Resume() override { return NS_ERROR_UNEXPECTED; }
  nsresult GetLoadGroup(nsISupports** group) override {
    *group = nullptr;
    return NS_OK;
  }
  nsresult SetLoadGroup(nsISupports*) override { return NS_OK; }
  nsresult GetLoadFlags(std::uint32_t* flags) override {
    *flags = 0;
    return NS_OK;
  }
  nsresult SetLoadFlags(std::uint32_t) override { return NS_OK; }

  // Public, so that a test can change what the getters answer after the package is built.
  std::string mName;
  fs::path mArchive;
  std::string mRequestName;
  // Fixed numbers, not taken from the archive; a test that compares them with a real file has to
  // set them first.
  PRUint32 mFileCount = 3;
  PRInt64 mTotalSize = 123456;
  // The prefix and 64 hex digits, the length of a SHA-256 in hex. It is not computed from the
  // archive.
  std::string mDigest = "sha256:" + std::string(64, 'a');

 private:
  ~FakePackage() override = default;
};

// Lists both interfaces, so a caller holding the package can reach the request and the other way
// round. It is inline because the definition stands in a header; without that, two test sources
// including it would clash at link time.
inline nsresult FakePackage::QueryInterface(const nsIID& iid, void** result) {
  return NS_TableQueryInterface<FakePackage, amIParcelPackage, nsIRequest>(this, iid, result);
}
NS_IMPL_ADDREF(FakePackage)
NS_IMPL_RELEASE(FakePackage)

inline nsCOMPtr<nsIFile> LocalFile(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns void.
  // A failure is recorded and the helper still returns.
  EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK) << path;
  return nsCOMPtr<nsIFile>(file.get());
}

inline std::string FileURL(const fs::path& path) {
  nsCString spec;
  EXPECT_EQ(NS_GetURLSpecFromFile(LocalFile(path), spec), NS_OK);
  return spec;
}

// Both failures are recorded without stopping the test, so the caller may get null, or a URL whose
// spec was refused.
inline nsCOMPtr<nsIURL> MakeURL(const std::string& spec) {
  nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  EXPECT_TRUE(url);
  if (url) {
    EXPECT_EQ(url->SetSpec(spec), NS_OK) << spec;
  }
  return url;
}

// The shell's command -v exits with 0 only if it finds the program, so a test can skip its parse
// check where rapper is not installed.
inline bool HaveRapper() { return std::system("command -v rapper >/dev/null 2>&1") == 0; }

// A path as one word for /bin/sh, whatever it holds.
inline std::string ShellQuoted(const std::string& text) {
  // Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
  // the word, adds an escaped quote and opens the word again. For example, it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Whether `rapper` parses the RDF/XML file (quietly).
inline bool RapperReads(const fs::path& file) {
  const std::string command =
      "rapper -q -i rdfxml -o ntriples " + ShellQuoted(file.string()) + " >/dev/null 2>&1";
  // Only the exit status counts, as the output is thrown away. A missing rapper also gives a
  // nonzero status, so ask HaveRapper first to tell that from a file that does not parse.
  return std::system(command.c_str()) == 0;
}

}  // namespace parcels_test

// A booted platform with the application library's classes (from this
// build), the byte-stream buffer and the meta-info store service
// registered: stores can be created and opened through the service.
class ParcelStoresTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    RegisterClasses();
    mRDF = do_GetService(NS_RDF_SERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mUtils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
    ASSERT_TRUE(mUtils);
    mService = do_GetService(AM_METAINFOSERVICE_CID);
    ASSERT_TRUE(mService);
  }
  // Drops the services before the base class takes the platform down, so that the fixture holds no
  // reference into it by then. Resetting the clock keeps a time set by one test out of the next.
  void TearDown() override {
    mService = nullptr;
    mRDF = nullptr;
    mUtils = nullptr;
    NS_ResetClock();
    PlatformTest::TearDown();
  }

  // An ASSERT that fails in here returns from this function only; SetUp goes on to its lookups,
  // which assert on their own results.
  void RegisterClasses() {
    using namespace parcels_test;
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module)), NS_OK);
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    ASSERT_EQ(module->RegisterSelf(manager, nullptr, "", ""), NS_OK);
    Register(AM_BYTESTREAMBUFFER_CID, "amByteStreamBuffer",
             AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH),
             new FunctionFactory(amByteStreamBuffer_Create));
    Register(AM_METAINFOSERVICE_CID, "amMetaInfoService", AM_METAINFOSERVICE_CONTRACTID,
             new FunctionFactory(amMetaInfoService_Create));
  }

  static void Register(const nsCID& cid, const char* name, const char* contract,
                       nsIFactory* factory) {
    // Callers pass a bare new, so the factory is owned here first. If an ASSERT below returns
    // early, it is still released.
    nsCOMPtr<nsIFactory> hold(factory);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    ASSERT_EQ(registrar->RegisterFactory(cid, name, contract, factory), NS_OK) << name;
  }
  // Lookups through this factory yield the instance itself, so the test can read its state through
  // the pointer it kept. The instance must not be null, as InstanceFactory uses it without a
  // check.
  static void RegisterService(const nsCID& cid, const char* name, const char* contract,
                              nsISupports* instance) {
    Register(cid, name, contract, new parcels_test::InstanceFactory(instance));
  }

  nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
    nsCOMPtr<nsIRDFResource> resource;
    EXPECT_EQ(mRDF->GetResource(uri, getter_AddRefs(resource)), NS_OK);
    return resource;
  }

  // The URIs of the elements of the sequence `container` in `dataSource`.
  std::vector<std::string> Sequence(nsIRDFDataSource* dataSource, const std::string& container) {
    std::vector<std::string> uris;
    nsCOMPtr<nsIRDFContainer> sequence = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID);
    // A container that cannot be created or initialised gives an empty list without failing the
    // test, so an empty result does not prove that an empty sequence exists.
    if (!sequence || NS_FAILED(sequence->Init(dataSource, Res(container)))) return uris;
    nsCOMPtr<nsISimpleEnumerator> elements;
    EXPECT_EQ(sequence->GetElements(getter_AddRefs(elements)), NS_OK);
    bool more = false;
    // An error from HasMoreElements ends the loop just like the end of the list, and what was read
    // so far is returned.
    while (elements && NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      elements->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      // An element that is not a resource, such as a literal, adds an empty string, so positions
      // and count still match the container.
      if (resource) resource->GetValueUTF8(uri);
      uris.push_back(uri);
    }
    return uris;
  }

  // Pumps the main loop until `done` holds (or 10 s pass).
  static bool PumpUntil(const std::function<bool()>& done) {
    // The time limit keeps a test from hanging when the awaited event never comes.
    return NS_ProcessEventsUntil(done, std::chrono::seconds(10));
  }

  // Set in SetUp and cleared in TearDown, so the helpers that use them work only in between.
  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFContainerUtils> mUtils;
  nsCOMPtr<amIMetaInfoService> mService;
};

#endif
