/*
 * Brings up the component environment for transfer tests and gives them short helpers for building
 * and inspecting RDF stores. SetUp freezes the clock, registers the application module and the
 * store service, then fetches the RDF services that the instance helpers use, so those helpers
 * work only between SetUp and TearDown. A test typically creates or opens a store on a file, takes
 * its data source with DataSourceOf, and reads it through Target, IntOf or IndexIn. The two
 * factories connect plain functions and ready-made objects to the component registry.
 */
#ifndef TESTS_TRANSFERS_TEST_SUPPORT_H
#define TESTS_TRANSFERS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/transfers/amITransferInfo.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/metainfo/amMetaInfoService.h"
#include "tests/platform/platform_fixture.h"

namespace transfers_test {

namespace fs = std::filesystem;

// PRTime counts microseconds: 1767225600 seconds times 1000000. A moment five seconds after the
// frozen time is kNow + 5 * kSecond, that is 1767225605000000.
inline constexpr PRTime kNow = 1767225600000000LL;  // 2026-01-01 00:00 UTC
inline constexpr PRTime kSecond = 1000000;
inline const std::string kTransferVocabulary = AM_TRANSFER_VOCABULARY_URI;

// A factory around a plain creation function, for registering test classes
// and the sibling services this library only calls.
class FunctionFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  using Create = nsresult (*)(nsISupports*, const nsIID&, void**);
  explicit FunctionFactory(Create create) : mCreate(create) {}
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    // The outer object is passed on unchecked, so accepting or refusing aggregation is up to the
    // creation function.
    return mCreate(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~FunctionFactory() override = default;
  Create mCreate;
};
NS_IMPL_ISUPPORTS(FunctionFactory, nsIFactory)

// A factory that hands out one given object, for fake services.
class InstanceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit InstanceFactory(nsISupports* instance) : mInstance(instance) {}
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    // The instance exists already and cannot be built into an outer object, so aggregation is
    // refused.
    if (outer) return NS_ERROR_NO_AGGREGATION;
    // Each call yields the same object with a new reference, or an error when it lacks the
    // requested interface. State set by a test on its fake is therefore what the code under test
    // sees.
    return mInstance->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~InstanceFactory() override = default;
  // Keeps the instance alive for as long as the factory exists, even if the test drops its own
  // pointer.
  nsCOMPtr<nsISupports> mInstance;
};
NS_IMPL_ISUPPORTS(InstanceFactory, nsIFactory)

// A booted platform on a fresh profile with the application library's
// components and the meta-info store service registered, on a frozen clock.
class TransfersTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Frozen before any component is registered or created, so times taken from this clock during
    // the test equal kNow until the test moves it.
    NS_FreezeClock(kNow);
    nsCOMPtr<nsIModule> module;
    // A fatal assertion leaves SetUp at once; gtest then skips the test body but still runs
    // TearDown, which copes with members that are still null.
    ASSERT_EQ(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module)), NS_OK);
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    ASSERT_EQ(module->RegisterSelf(manager, nullptr, "", ""), NS_OK);
    // The store service is not taken from the module registered above, so it gets its own factory.
    // A fatal assertion inside the helper returns only from the helper, and SetUp carries on to
    // the next line.
    RegisterFactory(AM_METAINFOSERVICE_CID, "amMetaInfoService", AM_METAINFOSERVICE_CONTRACTID,
                    new FunctionFactory(amMetaInfoService_Create));
    mRDF = do_GetService(NS_RDF_SERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mUtils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
    ASSERT_TRUE(mUtils);
  }
  void TearDown() override {
    // Service references have to go before the platform shuts down, or they would be released into
    // a component system that is already gone. The clock is reset last, so shutdown still runs on
    // test time.
    mRDF = nullptr;
    mUtils = nullptr;
    PlatformTest::TearDown();
    NS_ResetClock();
  }

  static void RegisterFactory(const nsCID& cid, const char* name, const char* contractID,
                              nsIFactory* factory) {
    // Callers pass a factory straight from new. This reference owns it during registration and
    // frees it on return if the registrar did not keep one.
    nsCOMPtr<nsIFactory> held = factory;
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    ASSERT_EQ(registrar->RegisterFactory(cid, name, contractID, held), NS_OK);
  }
  // Registers `instance` as the service of `cid` / `contractID`.
  static void RegisterService(const nsCID& cid, const char* contractID, nsISupports* instance) {
    // The display name is the same for each service registered this way; the class ID and contract
    // ID tell them apart.
    RegisterFactory(cid, "test service", contractID, new InstanceFactory(instance));
  }

  static nsCOMPtr<nsIFile> File(const fs::path& path) {
    nsCOMPtr<nsILocalFile> file;
    // Helpers that return a value use EXPECT, since gtest's ASSERT macros need a void function.
    // After a failure they continue and return whatever they have, possibly null.
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    return nsCOMPtr<nsIFile>(file.get());
  }
  static std::string FileURL(const fs::path& path) {
    nsCString spec;
    EXPECT_EQ(NS_GetURLSpecFromFile(File(path), spec), NS_OK);
    return spec;
  }
  static nsCOMPtr<nsIURL> URL(const std::string& spec) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
    EXPECT_TRUE(url) << NS_ErrorName(rv);
    if (url) {
      EXPECT_EQ(url->SetSpec(spec), NS_OK) << spec;
    }
    return url;
  }
  static std::string Spec(nsIURI* uri) {
    // The marker turns a missing URI into a readable comparison failure instead of a crash, and
    // keeps it distinct from an empty spec.
    if (!uri) return "<null>";
    nsCString spec;
    uri->GetSpec(spec);
    return spec;
  }

  nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
    nsCOMPtr<nsIRDFResource> resource;
    EXPECT_EQ(mRDF->GetResource(uri, getter_AddRefs(resource)), NS_OK);
    return resource;
  }
  nsCOMPtr<nsIRDFNode> Int(PRInt32 value) {
    nsCOMPtr<nsIRDFInt> number;
    EXPECT_EQ(mRDF->GetIntLiteral(value, getter_AddRefs(number)), NS_OK);
    return nsCOMPtr<nsIRDFNode>(number.get());
  }
  // The target of (subject, property) in `dataSource`, null when absent.
  nsCOMPtr<nsIRDFNode> Target(nsIRDFDataSource* dataSource, const std::string& subject,
                              const std::string& property) {
    nsCOMPtr<nsIRDFNode> target;
    // Tests for success rather than for NS_OK, because RDF data sources report a missing target
    // with NS_RDF_NO_VALUE, which is a success code. The pointer then stays null.
    EXPECT_TRUE(NS_SUCCEEDED(
        dataSource->GetTarget(Res(subject), Res(property), true, getter_AddRefs(target))));
    return target;
  }
  // The integer of (subject, property), or -12345 when absent.
  PRInt32 IntOf(nsIRDFDataSource* dataSource, const std::string& subject,
                const std::string& property) {
    // The query yields null both for an absent target and for one that is not an integer, so a
    // string literal "7" also gives -12345. Tests should not store that number as a real value.
    nsCOMPtr<nsIRDFInt> number = do_QueryInterface(Target(dataSource, subject, property));
    std::int32_t value = -12345;
    if (number) number->GetValue(&value);
    return value;
  }
  // The 1-based position of `uri` in the container `containerURI`, -1 when absent.
  std::int32_t IndexIn(nsIRDFDataSource* dataSource, const std::string& containerURI,
                       const std::string& uri) {
    // Stays -1 if the call fails before writing. For a container holding A and then B, the result
    // for B is 2.
    std::int32_t index = -1;
    EXPECT_EQ(mUtils->IndexOf(dataSource, Res(containerURI), Res(uri), &index), NS_OK);
    return index;
  }

  // A store for transfers.rdf at `path`, made by the store service.
  nsCOMPtr<amIMetaInfo> CreateFileStore(const fs::path& path) {
    nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
    EXPECT_TRUE(service);
    nsCOMPtr<amIMetaInfo> store;
    if (service) {
      // The vocabulary and location describe the store, while the File argument says where it
      // lives on disk, so the location stays the same for different test paths.
      EXPECT_EQ(service->CreateMetaInfo(kTransferVocabulary, URL(AM_TRANSFER_STORE_LOCATION),
                                        File(path), getter_AddRefs(store)),
                NS_OK);
    }
    return store;
  }
  nsCOMPtr<amIMetaInfo> OpenFileStore(const fs::path& path) {
    nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
    EXPECT_TRUE(service);
    nsCOMPtr<amIMetaInfo> store;
    if (service) {
      // Expects a readable store at the path; a failure is recorded and the method returns null,
      // so callers should check before using the result.
      EXPECT_EQ(service->OpenMetaInfo(File(path), getter_AddRefs(store)), NS_OK);
    }
    return store;
  }
  static nsCOMPtr<nsIRDFDataSource> DataSourceOf(amIMetaInfo* store) {
    // A null store or one without the storage interface gives a null data source and records no
    // test failure, so the caller has to check the result.
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    nsCOMPtr<nsIRDFDataSource> dataSource;
    if (storage) storage->GetDataSource(getter_AddRefs(dataSource));
    return dataSource;
  }

  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFContainerUtils> mUtils;
};

// rapper's verdict on an RDF/XML file: true when it reads it without error
// (raptor2-utils is part of the bootstrap, so a missing rapper fails).
inline bool RapperReads(const fs::path& path) {
  // Single quotes keep a path with spaces, such as /tmp/my test/transfers.rdf, one shell argument;
  // the path itself must not contain a single quote. Output is discarded because only the exit
  // status matters.
  const std::string check = "rapper -q -i rdfxml -c '" + path.string() + "' >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

}  // namespace transfers_test

#endif
