/*
 * Runs the meta-info service against real files in the fixture's folder: a stub store is made with
 * two members, opened again, and its header and members are compared with the values that went in.
 * CreateStub prepares the file-based tests, while ExpectHeader and ExpectMembers hold the shared
 * expectations, built on kNow and kMembers. The clock stays frozen during a test, so the creation
 * time can be compared exactly. Other tests cover refused files and arguments, stores without a
 * file, and the asynchronous open, whose answers arrive once the event loop runs.
 */
#include "siblings/metainfo/amMetaInfoService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoListener.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// The version at the end is what GetVersion must report as the text "1", so ExpectHeader has to
// change together with this URI.
const std::string kStubVocabulary = AM_VOCABULARY_URI("/parcel/stub?version=1");
const std::string kLocation = "pickup://peer.example/parcels/holiday.stub";
// PRTime counts microseconds, so one day is 86400000000, the step used for the expiry times below.
constexpr PRTime kNow = 1767225600000000LL;  // 2026-01-01 00:00 UTC

struct Member {
  std::u16string name;
  std::string url;
  PRInt32 size;
  PRTime modified;
  PRTime expires;
  PRInt32 count;
};

// The order matters, because ExpectMembers walks the store in step with this list. The second name
// has non-ASCII letters, which must survive the trip through the XML file. Sizes and times are
// just recorded values; the tests here don't create the files the URLs point to.
const std::vector<Member> kMembers = {
    {u"holiday.zip", "file:///srv/parcels/holiday.zip", 123456, kNow - 1000000, kNow + 86400000000LL, 12},
    {u"notes \u00e9t\u00e9.txt", "file:///srv/parcels/notes.txt", 10, kNow, kNow + 2 * 86400000000LL, 1},
};

// Records what the store service tells a listener.
class RecordingListener final : public amIMetaInfoListener {
 public:
  NS_DECL_ISUPPORTS

  nsresult OnMetaInfoLoaded(amIMetaInfo* metaInfo, nsISupports* context) override {
    ++mCalls;
    mLoaded = metaInfo;
    mContext = context;
    return NS_OK;
  }
  nsresult OnMetaInfoError(nsISupports* context, nsIURI* url, nsresult status) override {
    ++mCalls;
    mContext = context;
    mErrorURL = url;
    mStatus = status;
    return NS_OK;
  }

  // Counts both callbacks together, so a value of 1 means exactly one answer, whether loaded or
  // failed.
  int mCalls = 0;
  nsCOMPtr<amIMetaInfo> mLoaded;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsIURI> mErrorURL;
  nsresult mStatus = NS_OK;

 private:
  // Private because the reference count ends the object's life; a listener has to be made with new
  // and held in an nsCOMPtr.
  ~RecordingListener() override = default;
};

NS_IMPL_ISUPPORTS(RecordingListener, amIMetaInfoListener)

class MetaInfoServiceTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The components folder must be known before the platform starts, since the service is fetched
    // by its class ID a few lines down.
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
    // With the clock stopped, a store made at any point in the test has kNow as its creation time.
    NS_FreezeClock(kNow);
    mService = do_GetService(AM_METAINFOSERVICE_CID);
    ASSERT_TRUE(mService);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the service reference goes first, while the platform is still up.
    mService = nullptr;
    NS_ResetClock();
    PlatformTest::TearDown();
  }

  static nsCOMPtr<nsIFile> File(const fs::path& path) {
    nsCOMPtr<nsILocalFile> file;
    // A non-fatal check, because the ASSERT macros return without a value and can't be used in a
    // function that returns one. The path need not exist: the missing-file case goes through here
    // too.
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    return nsCOMPtr<nsIFile>(file.get());
  }
  // A standard URL, as the library makes its locations (the IO service
  // knows no "pickup" handler here).
  static nsCOMPtr<nsIURI> URI(const std::string& spec) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
    EXPECT_TRUE(uri) << NS_ErrorName(rv);
    if (uri) {
      EXPECT_EQ(uri->SetSpec(spec), NS_OK) << spec;
    }
    return uri;
  }
  static std::string FileURL(const fs::path& path) {
    nsCString spec;
    // The library makes the URL, so its escaping is the same as in the URI that a data source
    // reports for its file.
    EXPECT_EQ(NS_GetURLSpecFromFile(File(path), spec), NS_OK);
    return spec;
  }

  // A stub file made through the service, with kMembers.
  void CreateStub(const fs::path& path) {
    // Both references are dropped on return and no Flush is called here, yet the tests read the
    // file straight afterwards. They rely on the members being on disk by then. A failed ASSERT
    // leaves just this helper, and the calling test goes on.
    nsCOMPtr<amIMetaInfo> metaInfo;
    ASSERT_EQ(mService->CreateMetaInfo(kStubVocabulary, URI(kLocation), File(path),
                                       getter_AddRefs(metaInfo)),
              NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(metaInfo);
    ASSERT_TRUE(stub);
    for (const Member& member : kMembers) {
      ASSERT_EQ(stub->AddFile(member.name, URI(member.url), member.size, member.modified,
                              member.expires, "", member.count),
                NS_OK);
    }
  }

  static void ExpectHeader(amIMetaInfo* metaInfo, const std::u16string& name,
                           const std::string& location) {
    // The descriptor is the whole vocabulary URI, and the version is the number at its end. The
    // name and the location differ between callers, so they are passed in.
    nsString text;
    EXPECT_EQ(metaInfo->GetDescriptor(text), NS_OK);
    EXPECT_EQ(text, NS_ConvertUTF8toUTF16(kStubVocabulary));
    EXPECT_EQ(metaInfo->GetVersion(text), NS_OK);
    EXPECT_EQ(text, u"1");
    EXPECT_EQ(metaInfo->GetName(text), NS_OK);
    EXPECT_EQ(text, name);
    PRTime created = 0;
    EXPECT_EQ(metaInfo->GetCreated(&created), NS_OK);
    EXPECT_EQ(created, kNow);
    nsCOMPtr<nsIURL> url;
    ASSERT_EQ(metaInfo->GetLocation(getter_AddRefs(url)), NS_OK);
    nsCString spec;
    url->GetSpec(spec);
    EXPECT_EQ(spec, location);
  }

  static void ExpectMembers(amIMetaInfo* metaInfo) {
    nsCOMPtr<nsISimpleEnumerator> entries;
    ASSERT_EQ(metaInfo->GetEntries(getter_AddRefs(entries)), NS_OK);
    for (const Member& member : kMembers) {
      SCOPED_TRACE(NS_ConvertUTF16toUTF8(member.name));
      // Starts as the opposite of the expected answer, so that a call which succeeds without
      // writing its result still fails the check. The same trick is used after the loop.
      bool more = false;
      ASSERT_EQ(entries->HasMoreElements(&more), NS_OK);
      ASSERT_TRUE(more);
      nsCOMPtr<nsISupports> element;
      ASSERT_EQ(entries->GetNext(getter_AddRefs(element)), NS_OK);
      nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(element);
      ASSERT_TRUE(entry);
      nsString name;
      nsCOMPtr<nsIURI> url;
      nsCString spec;
      PRInt32 size = 0;
      PRInt32 count = 0;
      PRTime modified = 0;
      PRTime expires = 0;
      // The return codes are not looked at. The locals start out empty or zero and no expected
      // value is, so a getter that writes nothing shows up as a mismatch below.
      entry->GetFilename(name);
      entry->GetFileURL(getter_AddRefs(url));
      if (url) url->GetSpec(spec);
      entry->GetFilesize(&size);
      entry->GetFilecount(&count);
      entry->GetModified(&modified);
      entry->GetExpires(&expires);
      EXPECT_EQ(name, member.name);
      EXPECT_EQ(spec, member.url);
      EXPECT_EQ(size, member.size);
      EXPECT_EQ(count, member.count);
      EXPECT_EQ(modified, member.modified);
      EXPECT_EQ(expires, member.expires);
    }
    // The store must end right after the last expected member; an extra or doubled entry is caught
    // here.
    bool more = true;
    EXPECT_EQ(entries->HasMoreElements(&more), NS_OK);
    EXPECT_FALSE(more);
  }

  nsCOMPtr<amIMetaInfoService> mService;
};

TEST_F(MetaInfoServiceTest, ACreatedStubIsRDFXMLThatOpensAgainWithItsHeaderAndMembers) {
  const fs::path path = mRoot / "parcels" / "holiday.stub";
  CreateStub(path);
  ASSERT_TRUE(fs::is_regular_file(path));
  // An independent RDF parser checks the syntax where it is installed; without rapper this step is
  // skipped and the test can still pass. The single quotes around the path hold as long as the
  // path itself contains none.
  if (std::system("command -v rapper >/dev/null 2>&1") == 0) {
    const std::string check = "rapper -q -i rdfxml -c '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(path);
  }

  nsCOMPtr<amIMetaInfo> opened;
  ASSERT_EQ(mService->OpenMetaInfo(File(path), getter_AddRefs(opened)), NS_OK);
  nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(opened);
  ASSERT_TRUE(stub) << "the stub vocabulary opens as the stub class";
  ExpectHeader(opened, u"holiday", kLocation);
  ExpectMembers(opened);

  // Bound to the file's RDF/XML data source and the resources sequence.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(opened);
  ASSERT_TRUE(storage);
  nsCOMPtr<nsIRDFDataSource> dataSource;
  ASSERT_EQ(storage->GetDataSource(getter_AddRefs(dataSource)), NS_OK);
  // The remote interface marks a data source that is tied to a URL. The memory store further down
  // must not offer it.
  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
  EXPECT_TRUE(remote);
  // GetURI hands over a heap string that the caller has to release with NS_Free. The null check
  // comes first because building a std::string from a null pointer is undefined.
  char* uri = nullptr;
  ASSERT_EQ(dataSource->GetURI(&uri), NS_OK);
  EXPECT_EQ(std::string(uri ? uri : ""), FileURL(path));
  NS_Free(uri);
  EXPECT_EQ(storage->Flush(), NS_OK);
}

TEST_F(MetaInfoServiceTest, OpensAStoreWhoseDescriptorIsNoVocabularyByItsProperties) {
  const fs::path path = mRoot / "other.stub";
  CreateStub(path);
  std::string text = ReadFile(path);
  // The angle brackets limit the match to the descriptor's element text. The vocabulary URI also
  // appears in the namespaces, and those have to stay, since they are what is left to recognise
  // the store by. The URI holds no character that XML would escape, so it can be searched for as
  // it stands.
  const std::string descriptor = ">" + kStubVocabulary + "<";
  const std::size_t at = text.find(descriptor);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, descriptor.size(), ">A parcel stub<");
  WriteFile(path, text);

  nsCOMPtr<amIMetaInfo> opened;
  ASSERT_EQ(mService->OpenMetaInfo(File(path), getter_AddRefs(opened)), NS_OK);
  nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(opened);
  EXPECT_TRUE(stub);
  ExpectMembers(opened);
}

TEST_F(MetaInfoServiceTest, OpenRefusesWhatIsNoStoreAndLeavesItUntouched) {
  const fs::path unknown = mRoot / "unknown.rdf";
  {
    // A store of a vocabulary no class presents: made as a stub, relabelled.
    CreateStub(unknown);
    std::string text = ReadFile(unknown);
    const std::string stubNamespace = "/parcel/stub?version=1";
    // Relabels every occurrence, so that neither the descriptor nor a property still names the
    // stub vocabulary. The loop ends because the replacement does not contain the text searched
    // for.
    for (std::size_t at; (at = text.find(stubNamespace)) != std::string::npos;) {
      text.replace(at, stubNamespace.size(), "/parcel/crate?version=7");
    }
    WriteFile(unknown, text);
  }
  const fs::path corrupt = mRoot / "corrupt.stub";
  // Breaks off inside an attribute value, so no XML parser can finish it.
  WriteFile(corrupt, "<?xml version=\"1.0\"?><rdf:RDF xmlns:rdf=\"oops");
  const fs::path plain = mRoot / "plain.rdf";
  WriteFile(plain,
            "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:ex=\"http://example.org/#\">\n  <rdf:Description rdf:about=\"http://example.org/a\">"
            "<ex:b>c</ex:b></rdf:Description>\n</rdf:RDF>\n");
  fs::create_directories(mRoot / "folder.stub");

  struct Case {
    const char* label;
    fs::path path;
    nsresult expected;
  };
  // The codes tell the reasons apart: a file that doesn't parse and one that parses without being
  // a store both count as corrupted, while a proper store of an unknown vocabulary reports that no
  // class is registered.
  const Case cases[] = {
      {"missing file", mRoot / "missing.stub", NS_ERROR_FILE_NOT_FOUND},
      {"not RDF/XML", corrupt, NS_ERROR_FILE_CORRUPTED},
      {"RDF/XML of no meta-info vocabulary", plain, NS_ERROR_FILE_CORRUPTED},
      {"unknown vocabulary", unknown, NS_ERROR_FACTORY_NOT_REGISTERED},
      {"a folder", mRoot / "folder.stub", NS_ERROR_FILE_IS_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the call, so the comparison afterwards shows that a refused file was not
    // rewritten. The missing file and the folder have no content to compare.
    const std::string before = fs::is_regular_file(c.path) ? ReadFile(c.path) : "";
    nsCOMPtr<amIMetaInfo> opened;
    EXPECT_EQ(mService->OpenMetaInfo(File(c.path), getter_AddRefs(opened)), c.expected);
    EXPECT_FALSE(opened);
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
  }
  nsCOMPtr<amIMetaInfo> opened;
  EXPECT_EQ(mService->OpenMetaInfo(nullptr, getter_AddRefs(opened)), NS_ERROR_NULL_POINTER);
  // An http address is refused by its scheme, so nothing is fetched from the network.
  EXPECT_EQ(mService->OpenMetaInfoFromURL(URI("http://example.org/x.stub"), getter_AddRefs(opened)),
            NS_ERROR_UNKNOWN_PROTOCOL);
}

TEST_F(MetaInfoServiceTest, CreateNeverReplacesAFileAndNeedsAKnownVocabulary) {
  const fs::path existing = mRoot / "existing.stub";
  WriteFile(existing, "keep me");
  // Shared by all the refused calls below and checked once at the end, where it must still be
  // null.
  nsCOMPtr<amIMetaInfo> created;
  EXPECT_EQ(mService->CreateMetaInfo(kStubVocabulary, URI(kLocation), File(existing),
                                     getter_AddRefs(created)),
            NS_ERROR_FILE_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(existing), "keep me");

  const fs::path fresh = mRoot / "fresh.rdf";
  EXPECT_EQ(mService->CreateMetaInfo(AM_VOCABULARY_URI("/parcel/crate?version=7"), URI(kLocation),
                                     File(fresh), getter_AddRefs(created)),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  // The vocabulary has to be looked up before the file is made, or a refused call would leave an
  // empty store behind.
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(mService->CreateMetaInfo(kStubVocabulary, nullptr, File(fresh), getter_AddRefs(created)),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->CreateMetaInfo("", URI(kLocation), File(fresh), getter_AddRefs(created)),
            NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(created);
}

TEST_F(MetaInfoServiceTest, AMemoryStoreHasAHeaderButNoFile) {
  nsCOMPtr<amIMetaInfo> memory;
  // A null location and an empty name are allowed for a memory store. The header then lacks both
  // entries, and asking for them gives the same error as a damaged file.
  ASSERT_EQ(mService->CreateMemoryMetaInfo(kStubVocabulary, nullptr, "", getter_AddRefs(memory)),
            NS_OK);
  nsString text;
  EXPECT_EQ(memory->GetDescriptor(text), NS_OK);
  EXPECT_EQ(text, NS_ConvertUTF8toUTF16(kStubVocabulary));
  EXPECT_EQ(memory->GetName(text), NS_ERROR_FILE_CORRUPTED) << "no name was given";
  nsCOMPtr<nsIURL> location;
  EXPECT_EQ(memory->GetLocation(getter_AddRefs(location)), NS_ERROR_FILE_CORRUPTED);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(memory);
  ASSERT_TRUE(storage);
  nsCOMPtr<nsIRDFDataSource> dataSource;
  ASSERT_EQ(storage->GetDataSource(getter_AddRefs(dataSource)), NS_OK);
  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
  EXPECT_FALSE(remote);

  nsCOMPtr<amIMetaInfo> named;
  ASSERT_EQ(mService->CreateMemoryMetaInfo(kStubVocabulary, URI(kLocation), "Holiday",
                                           getter_AddRefs(named)),
            NS_OK);
  // The given name is kept with its capital H and is not replaced by the "holiday" in the
  // location.
  ExpectHeader(named, u"Holiday", kLocation);
}

TEST_F(MetaInfoServiceTest, AsyncOpenAnswersFromTheLoopWithTheContext) {
  const fs::path path = mRoot / "async.stub";
  CreateStub(path);
  // Any object would do as context; the service must hand back this same pointer untouched.
  nsCOMPtr<nsIURI> context = URI("pickup://peer.example/key");

  struct Case {
    const char* label;
    std::string url;
    nsresult expected;  // NS_OK: loaded
  };
  const Case cases[] = {
      {"a stub", FileURL(path), NS_OK},
      {"a missing file", FileURL(mRoot / "missing.stub"), NS_ERROR_FILE_NOT_FOUND},
      {"not a file URL", "http://peer.example/async.stub", NS_ERROR_UNKNOWN_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    nsCOMPtr<nsIURI> url = URI(c.url);
    // A missing file or a wrong scheme still returns NS_OK here. Those errors reach the listener,
    // while null arguments are refused directly, as the last two checks show.
    ASSERT_EQ(mService->OpenMetaInfoAsync(url, listener, context), NS_OK);
    EXPECT_EQ(listener->mCalls, 0) << "answered inside the call";
    ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mCalls > 0; }, std::chrono::seconds(10)));
    // Drains whatever is still queued, so that a second answer would be counted before the check
    // for exactly one.
    NS_ProcessPendingEvents();
    EXPECT_EQ(listener->mCalls, 1);
    EXPECT_EQ(listener->mContext.get(), static_cast<nsISupports*>(context.get()));
    if (c.expected == NS_OK) {
      ASSERT_TRUE(listener->mLoaded);
      ExpectMembers(listener->mLoaded);
    } else {
      EXPECT_FALSE(listener->mLoaded);
      EXPECT_EQ(listener->mStatus, c.expected);
      // Compares pointers, not text: the error has to carry the very URL object that was passed
      // in.
      EXPECT_EQ(listener->mErrorURL.get(), url.get());
    }
  }
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  EXPECT_EQ(mService->OpenMetaInfoAsync(nullptr, listener, context), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->OpenMetaInfoAsync(URI(FileURL(path)), nullptr, context), NS_ERROR_NULL_POINTER);
}

}  // namespace
