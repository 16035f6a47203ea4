/*
 * Shared groundwork for the metainfo tests: a running platform with the library's components
 * registered, a data source that counts flushes, and tools that take pickup slips apart or build
 * binary forms by hand. The fixture fetches the RDF service and container utilities once during
 * set-up, and its RDF helpers work through them. BoundStub joins the pieces by writing a header,
 * creating a stub and binding it to the data source and its resources sequence. SlipBytes decodes
 * what SlipBody extracts, and RawForm builds its bytes with the big-endian writers below instead
 * of calling the library.
 */
#ifndef TESTS_METAINF_TEST_SUPPORT_H
#define TESTS_METAINF_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appcore/buffers/plCodec.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amPickupSlip.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/io/nsIFile.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/rdf/nsIRDFXMLSink.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "tests/platform/platform_fixture.h"

// Makes byte-stream buffers as the sibling library would.
class ByteStreamBufferFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return amByteStreamBuffer_Create(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  // Private, so an instance can neither live on the stack nor be deleted directly; it goes away
  // when its last reference is released.
  ~ByteStreamBufferFactory() override = default;
};
NS_IMPL_ISUPPORTS(ByteStreamBufferFactory, nsIFactory)

// An in-memory data source that passes for a file-backed one: it counts
// flushes (answering a chosen result), records namespace declarations and
// may carry a URI, so registration with the RDF service can be watched.
class CountingDataSource final : public nsRDFInMemoryDataSource,
                                 public nsIRDFRemoteDataSource,
                                 public nsIRDFXMLSink {
 public:
  explicit CountingDataSource(std::string uri = {}) : mURI(std::move(uri)) {}

  // Answers for the two added interfaces and leaves the rest, including a null result pointer, to
  // the in-memory class. Each branch takes a reference before it hands out the pointer, since the
  // caller owns one on success. The casts matter because the interfaces are separate bases, so
  // each has its own address within the object.
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    if (result && iid.Equals(NS_GET_IID(nsIRDFRemoteDataSource))) {
      AddRef();
      *result = static_cast<nsIRDFRemoteDataSource*>(this);
      return NS_OK;
    }
    if (result && iid.Equals(NS_GET_IID(nsIRDFXMLSink))) {
      AddRef();
      *result = static_cast<nsIRDFXMLSink*>(this);
      return NS_OK;
    }
    return nsRDFInMemoryDataSource::QueryInterface(iid, result);
  }
  // AddRef and Release are inherited through several bases. Sending both to the in-memory class
  // keeps one reference count, whichever interface a caller holds.
  nsrefcnt AddRef() override { return nsRDFInMemoryDataSource::AddRef(); }
  nsrefcnt Release() override { return nsRDFInMemoryDataSource::Release(); }

  // A source without a URI answers success with a null string, so callers must check the pointer
  // as well as the result. Otherwise the string is a fresh copy that the caller has to free.
  nsresult GetURI(char** uri) override {
    if (!uri) return NS_ERROR_NULL_POINTER;
    *uri = mURI.empty() ? nullptr : NS_strdup(mURI);
    return NS_OK;
  }

  nsresult GetLoaded(bool* loaded) override {
    *loaded = true;
    return NS_OK;
  }
  nsresult Init(const char*) override { return NS_OK; }
  nsresult Refresh(bool) override { return NS_OK; }
  nsresult Flush() override {
    // Counted before the chosen result is returned, so a flush that is made to fail still shows up
    // in the count.
    ++mFlushes;
    return mFlushResult;
  }
  nsresult FlushTo(const char* uri) override {
    ++mFlushes;
    mFlushedTo = uri;
    return mFlushResult;
  }

  nsresult AddNameSpace(const char* prefix, const nsAString& uri) override {
    mNameSpaces.emplace_back(prefix, NS_ConvertUTF16toUTF8(uri));
    return NS_OK;
  }

  // Flush and FlushTo both add to this count, while mFlushedTo holds just the target of the latest
  // FlushTo.
  int mFlushes = 0;
  nsresult mFlushResult = NS_OK;
  std::string mFlushedTo;
  // Pairs of prefix and UTF-8 URI in call order; a repeated declaration is kept as a further pair.
  std::vector<std::pair<std::string, std::string>> mNameSpaces;

 private:
  ~CountingDataSource() override = default;
  std::string mURI;
};

// A booted platform with the application library's components and the
// byte-stream buffer registered, and helpers to make stores.
class MetaInfoTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the component manager and registrar are asked for below.
    // A failing ASSERT ends the method at once, so mRDF and mUtils may still be null when TearDown
    // runs.
    PlatformTest::SetUp();
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module)), NS_OK);
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    ASSERT_EQ(module->RegisterSelf(manager, nullptr, "", ""), NS_OK);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    nsCOMPtr<nsIFactory> factory = new ByteStreamBufferFactory();
    ASSERT_EQ(registrar->RegisterFactory(AM_BYTESTREAMBUFFER_CID, "amByteStreamBuffer",
                                         AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH),
                                         factory),
              NS_OK);
    mRDF = do_GetService(NS_RDF_SERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mUtils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
    ASSERT_TRUE(mUtils);
  }
  void TearDown() override {
    // The fixture object outlives TearDown, so its service pointers are dropped by hand here.
    // Otherwise their releases would come after the platform has been torn down.
    mRDF = nullptr;
    mUtils = nullptr;
    PlatformTest::TearDown();
  }

  // A gtest ASSERT needs a function that returns void, so the helpers that return a value use
  // EXPECT instead. A failure is recorded, yet the caller carries on and may receive a null
  // pointer.
  nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
    nsCOMPtr<nsIRDFResource> resource;
    EXPECT_EQ(mRDF->GetResource(uri, getter_AddRefs(resource)), NS_OK);
    return resource;
  }
  nsCOMPtr<nsIRDFNode> Lit(const std::u16string& text) {
    nsCOMPtr<nsIRDFLiteral> literal;
    EXPECT_EQ(mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal)), NS_OK);
    // The node pointer takes its own reference before the local literal gives up its one at the
    // end of the function.
    return nsCOMPtr<nsIRDFNode>(literal.get());
  }
  nsCOMPtr<nsIRDFNode> Date(PRTime value) {
    nsCOMPtr<nsIRDFDate> date;
    EXPECT_EQ(mRDF->GetDateLiteral(value, getter_AddRefs(date)), NS_OK);
    return nsCOMPtr<nsIRDFNode>(date.get());
  }
  nsCOMPtr<nsIURI> URL(const std::string& spec) {
    nsCOMPtr<nsIURI> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
    EXPECT_TRUE(url);
    if (url) {
      // A refused spec fails the test but still hands back the URL object, so a non-null return
      // does not prove that the spec was accepted.
      EXPECT_EQ(url->SetSpec(spec), NS_OK);
    }
    return url;
  }

  // The resources sequence of a store in `dataSource`, made if missing.
  nsCOMPtr<nsIRDFContainer> ResourcesOf(nsIRDFDataSource* dataSource) {
    nsCOMPtr<nsIRDFContainer> container;
    EXPECT_EQ(mUtils->MakeSeq(dataSource, Res(AM_METAINF_RESOURCES_CONTAINER_URI),
                              getter_AddRefs(container)),
              NS_OK);
    return container;
  }

  // Writes the header a store service would: location (a resource), name,
  // descriptor, version and creation date. An empty location is left out.
  void WriteHeader(nsIRDFDataSource* dataSource, const std::string& location) {
    // A failing ASSERT below leaves just this method; BoundStub would still go on to create and
    // bind its stub.
    nsCOMPtr<nsIRDFResource> header = Res(AM_METAINF_HEADER_URI);
    if (!location.empty()) {
      ASSERT_EQ(dataSource->Assert(header, Res(AM_METAINF_LOCATION_URI), Res(location), true),
                NS_OK);
    }
    ASSERT_EQ(dataSource->Assert(header, Res(AM_METAINF_NAME_URI), Lit(u"x.stub"), true), NS_OK);
    ASSERT_EQ(
        dataSource->Assert(header, Res(AM_METAINF_DESCRIPTOR_URI), Lit(u"parcel stub"), true),
        NS_OK);
    ASSERT_EQ(dataSource->Assert(header, Res(AM_METAINF_VERSION_URI), Lit(u"1"), true), NS_OK);
    ASSERT_EQ(dataSource->Assert(header, Res(AM_METAINF_CREATED_URI), Date(kCreated), true),
              NS_OK);
  }

  nsCOMPtr<amIStubMetaInfo> NewStub() {
    nsresult rv = NS_OK;
    nsCOMPtr<amIStubMetaInfo> stub = do_CreateInstance(AM_STUBMETAINFO_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return stub;
  }

  // A stub bound to `dataSource` (with the header written) and its store.
  nsCOMPtr<amIStubMetaInfo> BoundStub(nsIRDFDataSource* dataSource, const std::string& location) {
    // The header goes in before Bind, so the stub finds a complete store from the start.
    WriteHeader(dataSource, location);
    nsCOMPtr<amIStubMetaInfo> stub = NewStub();
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
    EXPECT_TRUE(storage);
    if (storage) {
      EXPECT_EQ(storage->Bind(dataSource, ResourcesOf(dataSource)), NS_OK);
    }
    return stub;
  }

  static nsCOMPtr<nsIRDFDataSource> MemoryDataSource() {
    nsCOMPtr<nsIRDFDataSource> dataSource =
        do_CreateInstance(NS_RDF_INMEMORYDATASOURCE_CONTRACTID);
    EXPECT_TRUE(dataSource);
    return dataSource;
  }

  static nsCOMPtr<amIByteStreamBuffer> Buffer(const std::vector<PRUint8>& bytes) {
    nsCOMPtr<amIByteStreamBuffer> buffer =
        do_CreateInstance(AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH));
    EXPECT_TRUE(buffer);
    if (buffer) {
      EXPECT_EQ(buffer->WriteBytes(bytes.data(), static_cast<PRUint32>(bytes.size())), NS_OK);
    }
    return buffer;
  }

  // PRTime counts microseconds from the start of 1970, so this is exactly 1,700,000,000 seconds. A
  // fixed value lets a test compare the creation date after a round trip.
  static constexpr PRTime kCreated = 1700000000000000;

  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFContainerUtils> mUtils;
};

// The lines strictly between the markers of a slip.
inline std::vector<std::string> SlipBody(const std::string& slip) {
  // Cuts at each CRLF and keeps the piece after the last one, so a begin marker, one body line and
  // an end marker give three entries, of which the middle one is returned. A slip with a break
  // after its end marker would yield an empty last entry and fail the check on the end marker.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= slip.size()) {
    std::size_t end = slip.find("\r\n", start);
    lines.push_back(slip.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_GE(lines.size(), 2u);
  // EXPECT_GE does not stop the function, and the iterator range at the end needs both marker
  // lines to exist.
  if (lines.size() < 2) return {};
  EXPECT_EQ(lines.front(), kPickupSlipBegin);
  EXPECT_EQ(lines.back(), kPickupSlipEnd);
  return {lines.begin() + 1, lines.end() - 1};
}

// The bytes a slip carries.
inline std::vector<PRUint8> SlipBytes(const std::string& slip) {
  std::string symbols;
  for (const std::string& line : SlipBody(slip)) symbols += line;
  // Each symbol carries five bits, and bits that do not fill a whole byte are dropped: 5 symbols
  // are 25 bits, hence 3 bytes. The buffer has two bytes to spare while decoding, and the resize
  // below cuts it to the exact count.
  std::vector<PRUint8> bytes(symbols.size() * 5 / 8 + 2);
  PL_Base32Decode(symbols.data(), static_cast<PRUint32>(symbols.size()), bytes.data());
  bytes.resize(symbols.size() * 5 / 8);
  return bytes;
}

// Big-endian writers for hand-made binary forms.
inline void PutByte(std::vector<PRUint8>& out, unsigned value) {
  // Keeps the low eight bits; the wider writers rely on this and pass values without masking them
  // first.
  out.push_back(static_cast<PRUint8>(value));
}
inline void PutWord(std::vector<PRUint8>& out, unsigned value) {
  // High byte first: 0x1234 is written as 0x12, 0x34.
  PutByte(out, value >> 8);
  PutByte(out, value);
}
inline void PutDoubleWord(std::vector<PRUint8>& out, std::uint32_t value) {
  PutWord(out, value >> 16);
  PutWord(out, value & 0xFFFF);
}
inline void PutQuadWord(std::vector<PRUint8>& out, std::uint64_t value) {
  // The two casts split the value into its upper and lower 32 bits, so eight bytes go out, most
  // significant first.
  PutDoubleWord(out, static_cast<std::uint32_t>(value >> 32));
  PutDoubleWord(out, static_cast<std::uint32_t>(value));
}
inline void PutText(std::vector<PRUint8>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// One member of a hand-made form. RawForm fixes the byte order, which differs from the field order
// here: mVersion is declared last but written first. The defaults let a test set just the fields
// it cares about.
struct FormEntry {
  std::string mName;
  std::uint32_t mSize = 0;
  std::uint32_t mCount = 0;
  PRTime mModified = 0;
  PRTime mExpires = 0;
  std::vector<PRUint8> mExtra;
  unsigned mVersion = 1;
};

// A raw binary form as its writer lays it out.
inline std::vector<PRUint8> RawForm(const std::string& location,
                                    const std::vector<FormEntry>& entries,
                                    const std::vector<PRUint8>& header = {},
                                    const std::string& type = "stub") {
  // The payload is built first because the form states its length ahead of it. With an empty
  // location, header and entry list and the default type it takes 1+1+4+2+2+2 = 12 bytes, which
  // makes a form of 17.
  std::vector<PRUint8> payload;
  PutByte(payload, 1);
  // Type and extra data have one-byte lengths, so they must stay within 255 bytes. Location,
  // header, each name and the number of entries have two-byte ones, with a limit of 65535. The
  // writers cut off larger numbers silently.
  PutByte(payload, static_cast<unsigned>(type.size()));
  PutText(payload, type);
  PutWord(payload, static_cast<unsigned>(location.size()));
  PutText(payload, location);
  PutWord(payload, static_cast<unsigned>(header.size()));
  payload.insert(payload.end(), header.begin(), header.end());
  PutWord(payload, static_cast<unsigned>(entries.size()));
  for (const FormEntry& entry : entries) {
    // An entry takes 28 bytes plus its name and extra data: 1 for the version, 2 for the name
    // length, 4+4 for size and count, 8+8 for the times and 1 for the extra length.
    PutByte(payload, entry.mVersion);
    PutWord(payload, static_cast<unsigned>(entry.mName.size()));
    PutText(payload, entry.mName);
    PutDoubleWord(payload, entry.mSize);
    PutDoubleWord(payload, entry.mCount);
    // The cast keeps the bit pattern, so a negative time is written in two's complement; -1
    // becomes eight 0xFF bytes.
    PutQuadWord(payload, static_cast<std::uint64_t>(entry.mModified));
    PutQuadWord(payload, static_cast<std::uint64_t>(entry.mExpires));
    PutByte(payload, static_cast<unsigned>(entry.mExtra.size()));
    payload.insert(payload.end(), entry.mExtra.begin(), entry.mExtra.end());
  }
  std::vector<PRUint8> form;
  PutByte(form, 11);
  // Counts the payload alone, without the leading byte or these four length bytes.
  PutDoubleWord(form, static_cast<std::uint32_t>(payload.size()));
  form.insert(form.end(), payload.begin(), payload.end());
  return form;
}

#endif
