/*
 * Tests the store of transfer records as it stands on its own, without a manager, on a file in the
 * test's directory. Record turns a set of plain values into a record, PutEntry writes it, and Get
 * with ExpectRecord reads it back and compares. Behind the records the store keeps three lists,
 * one of all entries and one for each direction, and many tests read these straight from the data
 * source, where their order and gaps can be seen. Tests of persistence drop their references to
 * the store and open the file again.
 */
#include "appcore/transfers/amTransferMetaInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appcore/transfers/amTransferInfo.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/transfers/transfers_test_support.h"

namespace {

using namespace transfers_test;

// kEntries lists the stored transfers of both directions; a record with a known type also stands
// in kDownloads or kUploads. A write puts a record first in kEntries, but an already listed one
// goes last in its own sequence.
const std::string kDownloads = AM_TRANSFER_DOWNLOADS_URI;
const std::string kUploads = AM_TRANSFER_UPLOADS_URI;
const std::string kEntries = AM_METAINF_RESOURCES_CONTAINER_URI;

// The values of one record, used both to write it and to check what comes back. Tests set the
// fields by name, and designated initializers must follow the order of declaration, so moving a
// field here breaks them.
struct RecordValues {
  std::string mLocal;  // the local file URL; also the URI of a download
  std::string mRemote = "pickup://servant/f00d/parcel.stub?parc=parcel.zip";
  PRInt32 mType = amITransferInfo::TYPE_DOWNLOAD;
  PRInt32 mStatus = amITransferInfo::STATUS_DOWNLOADING;
  PRUint32 mFileSize = 5000;
  PRUint32 mTransferred = 1000;
  std::string mMetaInfoName = "file:///home/u/parcels/parcel.stub";
  std::u16string mFileName = u"parcel.zip";
  PRTime mStarted = kNow - kSecond;
  // Zero stands for not set: PutEntry then writes no time, and reading gives 0 again.
  PRTime mCompleted = 0;
};

// Gives each test an empty store on its own file, together with a view of the data source beneath
// it.
class TransferMetaInfoTest : public TransfersTest {
 protected:
  void SetUp() override {
    // Comes first, because the path below needs the base class's mRoot.
    TransfersTest::SetUp();
    mPath = mRoot / "transfers.rdf";
    mStore = CreateFileStore(mPath);
    ASSERT_TRUE(mStore);
    // A borrowed pointer to the same object, for the methods that amIMetaInfo does not have. It
    // holds no reference and is good only as long as mStore keeps the store.
    mTransfers = static_cast<amTransferMetaInfo*>(mStore.get());
    mDataSource = DataSourceOf(mStore);
    ASSERT_TRUE(mDataSource);
  }
  void TearDown() override {
    // Cleared together with mStore, which owns what it points to. The tests that open the file
    // again repeat these lines for the same reason.
    mTransfers = nullptr;
    mStore = nullptr;
    mDataSource = nullptr;
    TransfersTest::TearDown();
  }

  std::string Local(const std::string& name) { return FileURL(mRoot / name); }

  // The URI a record of these values has.
  static std::string UriOf(const RecordValues& values) {
    // Anything that is not an upload, types 0 and 1024 included, goes by its local URL.
    return values.mType == amITransferInfo::TYPE_UPLOAD ? values.mRemote : values.mLocal;
  }

  // Builds the record in memory only; nothing is stored until the caller passes it to PutEntry.
  nsCOMPtr<amITransferInfo> Record(const RecordValues& values) {
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    record->SetURI(UriOf(values));
    // An empty string leaves the URL unset, so a record that lacks one can be made.
    if (!values.mLocal.empty()) record->SetLocalURL(URL(values.mLocal));
    if (!values.mRemote.empty()) record->SetRemoteURL(URL(values.mRemote));
    if (!values.mLocal.empty()) {
      // Derived from the local URL in the same form that ExpectRecord expects.
      record->SetIconURL(URL("moz-icon://" + values.mLocal + "?size=32"));
    }
    record->SetTransferType(values.mType);
    record->SetStatus(values.mStatus);
    record->SetFileSize(values.mFileSize);
    record->SetTransferred(values.mTransferred);
    record->SetMetaInfoName(values.mMetaInfoName);
    record->SetFileName(values.mFileName);
    record->SetStarted(values.mStarted);
    record->SetCompleted(values.mCompleted);
    // The new nsCOMPtr takes a reference of its own before the local one lets go, so the record
    // outlives this function.
    return nsCOMPtr<amITransferInfo>(record.get());
  }

  // Reads one record and checks the result code against the expected one. After a failure there is
  // no entry to query, so the result is null and callers that expect an error ignore it.
  nsCOMPtr<amITransferInfo> Get(const std::string& uri, nsresult expected = NS_OK) {
    nsCOMPtr<nsISupports> entry;
    EXPECT_EQ(mStore->GetEntry(uri, getter_AddRefs(entry)), expected) << uri;
    return nsCOMPtr<amITransferInfo>(do_QueryInterface(entry));
  }

  // Compares field by field, with the expected URI and icon worked out from the values. A null
  // record ends this helper alone, and the calling test goes on.
  void ExpectRecord(amITransferInfo* record, const RecordValues& values) {
    ASSERT_TRUE(record);
    nsCString text;
    nsString wide;
    nsCOMPtr<nsIURL> url;
    record->GetURI(text);
    EXPECT_EQ(text, UriOf(values));
    record->GetLocalURL(getter_AddRefs(url));
    EXPECT_EQ(Spec(url), values.mLocal);
    record->GetRemoteURL(getter_AddRefs(url));
    EXPECT_EQ(Spec(url), values.mRemote);
    record->GetIconURL(getter_AddRefs(url));
    EXPECT_EQ(Spec(url), "moz-icon://" + values.mLocal + "?size=32");
    record->GetMetaInfoName(text);
    EXPECT_EQ(text, values.mMetaInfoName);
    record->GetFileName(wide);
    EXPECT_EQ(wide, values.mFileName);
    PRUint32 size = 0;
    PRInt32 number = 0;
    PRTime time = 0;
    record->GetFileSize(&size);
    EXPECT_EQ(size, values.mFileSize);
    record->GetTransferred(&size);
    EXPECT_EQ(size, values.mTransferred);
    record->GetTransferType(&number);
    EXPECT_EQ(number, values.mType);
    record->GetStatus(&number);
    EXPECT_EQ(number, values.mStatus);
    record->GetStarted(&time);
    EXPECT_EQ(time, values.mStarted);
    record->GetCompleted(&time);
    EXPECT_EQ(time, values.mCompleted);
  }

  // The URIs of the store's enumeration, in order; a failing element as "<failed>".
  std::vector<std::string> Enumerate() {
    std::vector<std::string> uris;
    nsCOMPtr<nsISimpleEnumerator> entries;
    EXPECT_EQ(mStore->GetEntries(getter_AddRefs(entries)), NS_OK);
    bool more = false;
    // The first test guards against a failed GetEntries, which is reported above but does not stop
    // the helper.
    while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) {
        uris.push_back("<failed>");
        // Relies on a failed GetNext having moved past its element; otherwise the loop would not
        // end.
        continue;
      }
      nsCOMPtr<amITransferInfo> record = do_QueryInterface(next);
      nsCString uri;
      // An element that is no transfer record is kept as an empty string, so it still shows in the
      // comparison.
      if (record) record->GetURI(uri);
      uris.push_back(uri);
    }
    return uris;
  }

  // The URIs a list of the store holds, in order. The list must have no
  // gaps: its count is the number of its elements.
  std::vector<std::string> ListOf(const std::string& containerURI) {
    // Reads the container itself and not the store's enumeration, so the order within the
    // downloads and the uploads can be checked too.
    std::vector<std::string> uris;
    nsCOMPtr<nsIRDFContainer> container = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID);
    EXPECT_TRUE(container);
    if (!container || NS_FAILED(container->Init(mDataSource, Res(containerURI)))) {
      // A missing list is a failure here, not an empty result. Expecting an empty list therefore
      // also checks that the list exists.
      ADD_FAILURE() << "no list " << containerURI;
      return uris;
    }
    nsCOMPtr<nsISimpleEnumerator> elements;
    EXPECT_EQ(container->GetElements(getter_AddRefs(elements)), NS_OK);
    bool more = false;
    while (elements && NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      elements->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(next);
      nsCString uri;
      if (resource) resource->GetValueUTF8(uri);
      uris.push_back(uri);
    }
    // Starts at -1, which no number of elements can equal if GetCount writes nothing.
    std::int32_t count = -1;
    container->GetCount(&count);
    EXPECT_EQ(count, static_cast<std::int32_t>(uris.size())) << containerURI;
    return uris;
  }

  fs::path mPath;
  nsCOMPtr<amIMetaInfo> mStore;
  // Does not own the store: mStore does.
  amTransferMetaInfo* mTransfers = nullptr;
  nsCOMPtr<nsIRDFDataSource> mDataSource;
};

TEST_F(TransferMetaInfoTest, ARecordReadsBackAsWritten) {
  // The second case puts what the first leaves out into one record: an upload, letters outside
  // ASCII, a percent sign in a URL, no parcel name and a completion time. Its sizes, 4294967280,
  // would be -16 if they were read back as signed numbers.
  const std::vector<RecordValues> cases = {
      {.mLocal = Local("a.zip")},
      {.mLocal = Local("b \u00e9.zip"),
       .mRemote = "pickup://servant/f00d/b.stub?parc=b%20x.zip",
       .mType = amITransferInfo::TYPE_UPLOAD,
       .mStatus = amITransferInfo::STATUS_COMPLETE,
       .mFileSize = 0xFFFFFFF0u,
       .mTransferred = 0xFFFFFFF0u,
       .mMetaInfoName = "",
       .mFileName = u"b \u00e9t\u00e9.zip",
       .mStarted = kNow - 100 * kSecond,
       .mCompleted = kNow},
  };
  for (const RecordValues& values : cases) {
    SCOPED_TRACE(UriOf(values));
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
    ExpectRecord(Get(UriOf(values)), values);
  }
  // The same values after the file is read afresh.
  mTransfers = nullptr;
  // With all three references dropped, the next store has to take its values from the file and not
  // from memory.
  mStore = nullptr;
  mDataSource = nullptr;
  EXPECT_TRUE(RapperReads(mPath));
  mStore = OpenFileStore(mPath);
  ASSERT_TRUE(mStore);
  for (const RecordValues& values : cases) {
    SCOPED_TRACE(UriOf(values));
    ExpectRecord(Get(UriOf(values)), values);
  }
  // The record written last comes first, and the file keeps that order.
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{UriOf(cases[1]), UriOf(cases[0])}));
}

TEST_F(TransferMetaInfoTest, PercentCompleteIsComputedInSixtyFourBits) {
  struct Case {
    PRUint32 mTransferred;
    PRUint32 mFileSize;
    PRInt32 mPercent;
  };
  // In 32 bits, 50000000 times 100 would wrap from 5000000000 to 705032704 and give 7 percent
  // instead of 50. One third is cut to 33, and a file size of 0 gives 0 rather than a division by
  // zero.
  const std::vector<Case> cases = {
      {50000000, 100000000, 50}, {1, 3, 33}, {4000000000u, 4000000000u, 100},
      {0, 100, 0},               {100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mTransferred) + "/" + std::to_string(c.mFileSize));
    // The same URI each time, so a write must also replace the percentage left by the case before.
    RecordValues values{.mLocal = Local("p.zip"), .mFileSize = c.mFileSize,
                        .mTransferred = c.mTransferred};
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
    EXPECT_EQ(IntOf(mDataSource, values.mLocal, AM_TRANSFER_PERCENTCOMPLETE_URI), c.mPercent);
  }
}

TEST_F(TransferMetaInfoTest, NewTransfersComeFirstAndARewriteMovesToTheEndOfItsSequence) {
  const RecordValues first{.mLocal = Local("first.zip")};
  const RecordValues second{.mLocal = Local("second.zip")};
  const RecordValues upload{.mLocal = Local("up.zip"),
                            .mRemote = "pickup://servant/beef/up.stub?parc=up.zip",
                            .mType = amITransferInfo::TYPE_UPLOAD};
  ASSERT_EQ(mStore->PutEntry(Record(first)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Record(second)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Record(upload)), NS_OK);
  // After the three writes the entries are upload, second, first, and the downloads second, first.
  EXPECT_EQ(IndexIn(mDataSource, kEntries, UriOf(upload)), 1);
  EXPECT_EQ(IndexIn(mDataSource, kEntries, first.mLocal), 3);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, second.mLocal), 1);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, first.mLocal), 2);
  EXPECT_EQ(IndexIn(mDataSource, kUploads, UriOf(upload)), 1);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, UriOf(upload)), -1);
  EXPECT_EQ(IndexIn(mDataSource, kUploads, first.mLocal), -1);

  // Written again: first in the entry container, last in its sequence.
  ASSERT_EQ(mStore->PutEntry(Record(second)), NS_OK);
  // Writing second again takes it out and puts it back at opposite ends: the entries become
  // second, upload, first, and the downloads first, second.
  EXPECT_EQ(IndexIn(mDataSource, kEntries, second.mLocal), 1);
  EXPECT_EQ(IndexIn(mDataSource, kEntries, UriOf(upload)), 2);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, first.mLocal), 1);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, second.mLocal), 2);
  EXPECT_EQ(Enumerate(),
            (std::vector<std::string>{second.mLocal, UriOf(upload), first.mLocal}));
}

// Type 0 counts as not set: the record is stored without a type and in neither sequence. An
// unknown type such as 1024 makes PutEntry fail, but by then the type has been written, so a
// failed write can leave statements behind.
TEST_F(TransferMetaInfoTest, TheTypeDecidesTheSequence) {
  struct Case {
    PRInt32 mType;
    nsresult mResult;
    PRInt32 mStoredType;  // -12345: no #type
    bool mInDownloads;
    bool mInUploads;
  };
  const std::vector<Case> cases = {
      {0, NS_OK, -12345, false, false},
      {amITransferInfo::TYPE_DOWNLOAD, NS_OK, 256, true, false},
      {amITransferInfo::TYPE_UPLOAD, NS_OK, 512, false, true},
      {1024, NS_ERROR_FAILURE, 1024, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mType);
    // Each case gets a file name of its own, so no type or listing is left over from the case
    // before.
    RecordValues values{.mLocal = Local("t" + std::to_string(n++) + ".zip"), .mType = c.mType};
    // The URI is the local URL whatever the type, to find the resource.
    nsCOMPtr<amITransferInfo> record = Record(values);
    // Record has given the upload its remote URL as URI; this puts the local one in its place.
    record->SetURI(values.mLocal);
    EXPECT_EQ(mStore->PutEntry(record), c.mResult);
    EXPECT_EQ(IntOf(mDataSource, values.mLocal, AM_TRANSFER_TYPE_URI), c.mStoredType);
    EXPECT_EQ(IndexIn(mDataSource, kDownloads, values.mLocal) >= 1, c.mInDownloads);
    EXPECT_EQ(IndexIn(mDataSource, kUploads, values.mLocal) >= 1, c.mInUploads);
  }
}

TEST_F(TransferMetaInfoTest, PutEntryRefusals) {
  EXPECT_EQ(mStore->PutEntry(nullptr), NS_ERROR_NULL_POINTER);
  // Something that is no transfer record.
  nsCOMPtr<nsIURL> notARecord = URL("file:///x");
  // A URL object is a valid nsISupports but does not offer the record interface, so it is refused
  // with another code than null.
  EXPECT_EQ(mStore->PutEntry(notARecord), NS_ERROR_FAILURE);
  // A record without a local URL writes nothing.
  nsCOMPtr<amTransferInfo> bare = new amTransferInfo();
  bare->SetURI("file:///nowhere.zip");
  bare->SetRemoteURL(URL("pickup://servant/f/x.stub?parc=x"));
  EXPECT_EQ(mStore->PutEntry(static_cast<amITransferInfo*>(bare.get())), NS_ERROR_FAILURE);
  // The remote URL was set but is not in the store: the local URL is checked before the first
  // statement is written.
  EXPECT_FALSE(Target(mDataSource, "file:///nowhere.zip", AM_TRANSFER_REMOTEURL_URI));
  EXPECT_TRUE(Enumerate().empty());
}

// A write merges with the stored record rather than replacing it, so a sparse record can bring one
// value up to date.
TEST_F(TransferMetaInfoTest, EmptyOptionalValuesKeepWhatIsStored) {
  RecordValues values{.mLocal = Local("keep.zip")};
  ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
  // Has no remote or icon URL, type, status, name or times; these must survive from the first
  // write.
  nsCOMPtr<amTransferInfo> sparse = new amTransferInfo();
  sparse->SetURI(values.mLocal);
  sparse->SetLocalURL(URL(values.mLocal));
  sparse->SetTransferred(2500);
  ASSERT_EQ(mStore->PutEntry(static_cast<amITransferInfo*>(sparse.get())), NS_OK);
  // Sizes are always written; names, URLs, type, status and times only when set.
  values.mTransferred = 2500;
  // sparse was given no file size, so its 0 has replaced the stored 5000.
  values.mFileSize = 0;
  ExpectRecord(Get(values.mLocal), values);
}

TEST_F(TransferMetaInfoTest, AStoredTransferWithoutAllThreeURLsCannotBeRead) {
  const RecordValues good{.mLocal = Local("good.zip")};
  const RecordValues broken{.mLocal = Local("broken.zip")};
  ASSERT_EQ(mStore->PutEntry(Record(good)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Record(broken)), NS_OK);
  nsCOMPtr<nsIRDFNode> icon = Target(mDataSource, broken.mLocal, AM_TRANSFER_ICONURL_URI);
  ASSERT_TRUE(icon);
  // Takes the statement out beneath the store, because PutEntry with an unset icon URL would keep
  // the old one.
  ASSERT_EQ(mDataSource->Unassert(Res(broken.mLocal), Res(AM_TRANSFER_ICONURL_URI), icon), NS_OK);
  Get(broken.mLocal, NS_ERROR_FAILURE);
  // broken was written last and so comes first. Its failure does not end the enumeration, and good
  // still follows.
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"<failed>", good.mLocal}));
  // A URI the store never saw.
  Get("file:///never.zip", NS_ERROR_FAILURE);
}

// Removes one transfer of each direction and leaves a third to show that the others stay.
TEST_F(TransferMetaInfoTest, RemoveEntryDropsEveryStatementAndEveryListing) {
  const RecordValues download{.mLocal = Local("gone.zip")};
  const RecordValues upload{.mLocal = Local("up.zip"),
                            .mRemote = "pickup://servant/beef/up.stub?parc=up.zip",
                            .mType = amITransferInfo::TYPE_UPLOAD};
  const RecordValues kept{.mLocal = Local("kept.zip")};
  for (const RecordValues& values : {download, upload, kept}) {
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
  }
  for (const RecordValues& values : {download, upload}) {
    SCOPED_TRACE(UriOf(values));
    ASSERT_EQ(mStore->RemoveEntry(UriOf(values)), NS_OK);
    nsCOMPtr<nsISimpleEnumerator> arcs;
    // Lists the properties that still start from this resource. None may be left, or parts of the
    // record would remain in the file.
    ASSERT_EQ(mDataSource->ArcLabelsOut(Res(UriOf(values)), getter_AddRefs(arcs)), NS_OK);
    bool more = true;
    arcs->HasMoreElements(&more);
    EXPECT_FALSE(more);
    EXPECT_EQ(IndexIn(mDataSource, kEntries, UriOf(values)), -1);
    EXPECT_EQ(IndexIn(mDataSource, kDownloads, UriOf(values)), -1);
    EXPECT_EQ(IndexIn(mDataSource, kUploads, UriOf(values)), -1);
  }
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{kept.mLocal}));
  // kept was written last and stood first in the downloads; removing the one behind it must not
  // move it.
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, kept.mLocal), 1);
}

// A clean-up concerns complete, failed and cancelled transfers and treats the directions
// differently: an upload loses its whole record, a download only its place in the downloads list.
// Transfers in other states, a paused upload included, are left as they are.
TEST_F(TransferMetaInfoTest, CleanUpRemovesUploadsAndUnlistsDownloads) {
  struct Case {
    const char* mName;
    PRInt32 mType;
    PRInt32 mStatus;
    bool mRecordStays;
    bool mListed;
  };
  const std::vector<Case> cases = {
      {"done-down", amITransferInfo::TYPE_DOWNLOAD, amITransferInfo::STATUS_COMPLETE, true, false},
      {"failed-down", amITransferInfo::TYPE_DOWNLOAD, amITransferInfo::STATUS_FAILED, true, false},
      {"cancel-down", amITransferInfo::TYPE_DOWNLOAD, amITransferInfo::STATUS_CANCELED, true,
       false},
      {"running-down", amITransferInfo::TYPE_DOWNLOAD, amITransferInfo::STATUS_DOWNLOADING, true,
       true},
      {"done-up", amITransferInfo::TYPE_UPLOAD, amITransferInfo::STATUS_COMPLETE, false, false},
      {"failed-up", amITransferInfo::TYPE_UPLOAD, amITransferInfo::STATUS_FAILED, false, false},
      {"paused-up", amITransferInfo::TYPE_UPLOAD, amITransferInfo::STATUS_PAUSED, true, true},
  };
  std::vector<RecordValues> records;
  for (const Case& c : cases) {
    records.push_back({.mLocal = Local(std::string(c.mName) + ".zip"),
                       .mRemote = std::string("pickup://servant/f/") + c.mName +
                                  ".stub?parc=" + c.mName,
                       .mType = c.mType,
                       .mStatus = c.mStatus});
    ASSERT_EQ(mStore->PutEntry(Record(records.back())), NS_OK);
  }
  bool canCleanUp = false;
  ASSERT_EQ(mTransfers->GetCanCleanUp(&canCleanUp), NS_OK);
  EXPECT_TRUE(canCleanUp);

  ASSERT_EQ(mTransfers->CleanUp(), NS_OK);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].mName);
    const std::string uri = UriOf(records[i]);
    // The sequence in which PutEntry listed the record, chosen by its type.
    const std::string sequence = cases[i].mType == amITransferInfo::TYPE_UPLOAD ? kUploads
                                                                               : kDownloads;
    // The status stands for the whole record here: when the record is removed, its status goes
    // with it.
    EXPECT_EQ(Target(mDataSource, uri, AM_TRANSFER_STATUS_URI) != nullptr, cases[i].mRecordStays);
    EXPECT_EQ(IndexIn(mDataSource, kEntries, uri) >= 1, cases[i].mRecordStays);
    EXPECT_EQ(IndexIn(mDataSource, sequence, uri) >= 1, cases[i].mListed);
  }
  // The unlisted downloads keep their finished status, so there is still
  // something to clean up, and the next clean-up changes nothing.
  ASSERT_EQ(mTransfers->GetCanCleanUp(&canCleanUp), NS_OK);
  EXPECT_TRUE(canCleanUp);
  // Seven records were written, and the two finished uploads are gone.
  EXPECT_EQ(Enumerate().size(), 5u);
  // A second run finds the same finished downloads, already unlisted, and must neither remove them
  // nor fail.
  ASSERT_EQ(mTransfers->CleanUp(), NS_OK);
  EXPECT_EQ(Enumerate().size(), 5u);
}

TEST_F(TransferMetaInfoTest, NothingToCleanUpWhileEverythingRuns) {
  // Starts as true so that the false for an empty store must come from the call.
  bool canCleanUp = true;
  ASSERT_EQ(mTransfers->GetCanCleanUp(&canCleanUp), NS_OK);
  EXPECT_FALSE(canCleanUp);
  // Interrupted and not found are waiting states, not final ones: cleaning them up would lose
  // downloads that can still be resumed.
  for (PRInt32 status : {amITransferInfo::STATUS_DOWNLOADING, amITransferInfo::STATUS_PAUSED,
                         amITransferInfo::STATUS_INTERRUPTED, amITransferInfo::STATUS_NOTFOUND}) {
    ASSERT_EQ(mStore->PutEntry(Record({.mLocal = Local("s" + std::to_string(status) + ".zip"),
                                       .mStatus = status})),
              NS_OK);
  }
  ASSERT_EQ(mTransfers->GetCanCleanUp(&canCleanUp), NS_OK);
  EXPECT_FALSE(canCleanUp);
  EXPECT_EQ(mTransfers->GetCanCleanUp(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(TransferMetaInfoTest, WritesFlushOnceABatchEnds) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  const RecordValues first{.mLocal = Local("one.zip")};
  const RecordValues second{.mLocal = Local("two.zip")};
  ASSERT_EQ(mStore->PutEntry(Record(first)), NS_OK);
  // Outside a batch the write is on disk when PutEntry returns.
  EXPECT_NE(ReadFile(mPath).find("one.zip"), std::string::npos);

  // From here on changes stay in memory. The file goes on showing one.zip, already removed, and
  // not two.zip, already added.
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Record(second)), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(first.mLocal), NS_OK);
  const std::string during = ReadFile(mPath);
  EXPECT_EQ(during.find("two.zip"), std::string::npos);
  EXPECT_NE(during.find("one.zip"), std::string::npos);
  // Ending the batch writes both changes together, so the file does not show the state between
  // them.
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  const std::string after = ReadFile(mPath);
  EXPECT_NE(after.find("two.zip"), std::string::npos);
  EXPECT_EQ(after.find("one.zip"), std::string::npos);
  EXPECT_TRUE(RapperReads(mPath));
}

TEST_F(TransferMetaInfoTest, TheFileDeclaresTheTransferPrefixAndTypedValues) {
  ASSERT_EQ(mStore->PutEntry(Record({.mLocal = Local("typed.zip")})), NS_OK);
  const std::string text = ReadFile(mPath);
  // The macro expands to a string literal, which the compiler joins with the pieces on both sides
  // into one search text.
  EXPECT_NE(text.find("xmlns:transfer=\"" AM_VOCABULARY_URI("/transfer?version=1#") "\""),
            std::string::npos);
  EXPECT_NE(text.find("transfer:status"), std::string::npos);
  // The numbers and times carry their schema type in the file, so a reader need not guess it from
  // the property.
  EXPECT_NE(text.find("XMLSchema#int"), std::string::npos);
  EXPECT_NE(text.find("XMLSchema#dateTime"), std::string::npos);
  EXPECT_TRUE(RapperReads(mPath));
}

// Pausing stores the same status for any type. Resuming has to choose between downloading and
// uploading, so without a known type it fails and leaves the status as it was.
TEST_F(TransferMetaInfoTest, ThePauseStatusFollowsTheTypeAndIsNotFlushed) {
  struct Case {
    PRInt32 mType;
    bool mPaused;
    nsresult mResult;
    PRInt32 mStatus;
  };
  // STATUS_NEW in the last column is only a mark for a status that must not change.
  const std::vector<Case> cases = {
      {amITransferInfo::TYPE_DOWNLOAD, true, NS_OK, amITransferInfo::STATUS_PAUSED},
      {amITransferInfo::TYPE_DOWNLOAD, false, NS_OK, amITransferInfo::STATUS_DOWNLOADING},
      {amITransferInfo::TYPE_UPLOAD, false, NS_OK, amITransferInfo::STATUS_UPLOADING},
      {0, true, NS_OK, amITransferInfo::STATUS_PAUSED},
      {0, false, NS_ERROR_FAILURE, amITransferInfo::STATUS_NEW},
      {1024, false, NS_ERROR_FAILURE, amITransferInfo::STATUS_NEW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mType) + (c.mPaused ? " paused" : " resumed"));
    // Writing the record anew sets the status back to 1, so a case does not see the result of the
    // one before.
    const RecordValues values{.mLocal = Local("pause.zip"), .mStatus = 1};
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
    const std::string flushed = ReadFile(mPath);
    EXPECT_EQ(mTransfers->SetPauseStatus(values.mLocal, c.mType, c.mPaused), c.mResult);
    EXPECT_EQ(IntOf(mDataSource, values.mLocal, AM_TRANSFER_STATUS_URI),
              c.mStatus == amITransferInfo::STATUS_NEW ? 1 : c.mStatus);
    // The new status is in memory only; it reaches the file when something else has the store
    // written.
    EXPECT_EQ(ReadFile(mPath), flushed);
  }
}

TEST_F(TransferMetaInfoTest, AnUnboundStoreRefusesEverything) {
  nsresult rv = NS_OK;
  // Created through the component manager and given neither a file nor a data source, so there is
  // nothing that the calls below could work on.
  nsCOMPtr<amIMetaInfo> store = do_CreateInstance(AM_TRANSFERMETAINFO_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsISupports> entry;
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(store->GetEntry(Local("x.zip"), getter_AddRefs(entry)), NS_ERROR_FAILURE);
  EXPECT_EQ(store->GetEntries(getter_AddRefs(entries)), NS_ERROR_FAILURE);
  EXPECT_EQ(store->PutEntry(Record({.mLocal = Local("x.zip")})), NS_ERROR_FAILURE);
  EXPECT_EQ(store->RemoveEntry(Local("x.zip")), NS_ERROR_FAILURE);
  // The missing binding is checked first: once bound, the same call gives
  // NS_ERROR_NOT_IMPLEMENTED, as the last line shows.
  EXPECT_EQ(store->GetPointer(nullptr), NS_ERROR_FAILURE);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  EXPECT_EQ(storage->Flush(), NS_ERROR_FAILURE);
  amTransferMetaInfo* transfers = static_cast<amTransferMetaInfo*>(store.get());
  // The call must fail with an error and not merely answer that there is nothing to clean up.
  bool canCleanUp = true;
  EXPECT_EQ(transfers->GetCanCleanUp(&canCleanUp), NS_ERROR_FAILURE);
  EXPECT_EQ(transfers->CleanUp(), NS_ERROR_FAILURE);
  // Bound, it has no pointer to give.
  EXPECT_EQ(mStore->GetPointer(nullptr), NS_ERROR_NOT_IMPLEMENTED);
}

// A store that made new sequences when opened would lose sight of the earlier transfers, although
// their records were still there.
TEST_F(TransferMetaInfoTest, ReopeningKeepsTheTwoSequences) {
  const RecordValues download{.mLocal = Local("d.zip")};
  const RecordValues upload{.mLocal = Local("u.zip"),
                            .mRemote = "pickup://servant/beef/u.stub?parc=u.zip",
                            .mType = amITransferInfo::TYPE_UPLOAD};
  ASSERT_EQ(mStore->PutEntry(Record(download)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Record(upload)), NS_OK);
  mTransfers = nullptr;
  mStore = nullptr;
  mDataSource = nullptr;
  mStore = OpenFileStore(mPath);
  ASSERT_TRUE(mStore);
  mDataSource = DataSourceOf(mStore);
  // A third transfer goes into the sequences that were read, not new ones.
  const RecordValues third{.mLocal = Local("third.zip")};
  ASSERT_EQ(mStore->PutEntry(Record(third)), NS_OK);
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, third.mLocal), 1);
  // Pushed to second place by third. In a newly made sequence it would not be found at all.
  EXPECT_EQ(IndexIn(mDataSource, kDownloads, download.mLocal), 2);
  EXPECT_EQ(IndexIn(mDataSource, kUploads, UriOf(upload)), 1);
  nsString descriptor;
  EXPECT_EQ(mStore->GetDescriptor(descriptor), NS_OK);
  // The descriptor names the kind of store, and it too has to survive the reopening.
  EXPECT_EQ(NS_ConvertUTF16toUTF8(descriptor), kTransferVocabulary);
  nsCOMPtr<nsIURL> location;
  ASSERT_EQ(mStore->GetLocation(getter_AddRefs(location)), NS_OK);
  EXPECT_EQ(Spec(location), AM_TRANSFER_STORE_LOCATION);
}

// Rewrites entries from different places and compares both lists in full each time, so that a
// shift among the untouched ones is noticed.
TEST_F(TransferMetaInfoTest, AWriteMovesItsEntryFirstAndKeepsTheOthersInOrder) {
  std::vector<RecordValues> d;
  for (int i = 0; i < 5; ++i) d.push_back({.mLocal = Local("d" + std::to_string(i) + ".zip")});
  for (const RecordValues& values : d) ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
  struct Step {
    int mWritten;                      // which one is written again
    std::vector<int> mEntries;         // afterwards
    std::vector<int> mDownloads;
  };
  // Each step starts from the lists the one before left. Writing 4 over the entries 0 1 4 3 2
  // gives 4 0 1 3 2, and the downloads go from 4 3 2 1 0 to 3 2 1 0 4.
  const Step steps[] = {
      {-1, {4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}},  // as written
      {1, {1, 4, 3, 2, 0}, {4, 3, 2, 0, 1}},
      {1, {1, 4, 3, 2, 0}, {4, 3, 2, 0, 1}},   // first and last already
      {0, {0, 1, 4, 3, 2}, {4, 3, 2, 1, 0}},
      {4, {4, 0, 1, 3, 2}, {3, 2, 1, 0, 4}},
      {2, {2, 4, 0, 1, 3}, {3, 1, 0, 4, 2}},
  };
  // Turns the numbers of a step into the URIs that ListOf returns.
  auto uris = [&](const std::vector<int>& which) {
    std::vector<std::string> out;
    for (int i : which) out.push_back(d[static_cast<std::size_t>(i)].mLocal);
    return out;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("writing d" + std::to_string(step.mWritten));
    // The first step writes nothing: it checks the lists as the five first writes left them.
    if (step.mWritten >= 0) {
      ASSERT_EQ(mStore->PutEntry(Record(d[static_cast<std::size_t>(step.mWritten)])), NS_OK);
    }
    // ListOf also checks the count, so a move that leaves a hole in the numbering fails here.
    EXPECT_EQ(ListOf(kEntries), uris(step.mEntries));
    EXPECT_EQ(ListOf(kDownloads), uris(step.mDownloads));
  }
  EXPECT_EQ(Enumerate(), uris(steps[std::size(steps) - 1].mEntries));
}

// Cleans up a mixed store in which finished and unfinished transfers alternate, and checks that
// closing the gaps does not disturb the order.
TEST_F(TransferMetaInfoTest, CleanUpKeepsTheOrderOfWhatStaysInEveryList) {
  struct Transfer {
    const char* mName;
    PRInt32 mType;
    PRInt32 mStatus;
  };
  const PRInt32 down = amITransferInfo::TYPE_DOWNLOAD;
  const PRInt32 up = amITransferInfo::TYPE_UPLOAD;
  // The finished ones are placed so that removals fall side by side and at the end of a list: f, e
  // and a among the downloads, i, g and b among the uploads.
  const Transfer transfers[] = {
      {"a", down, amITransferInfo::STATUS_COMPLETE},  {"b", up, amITransferInfo::STATUS_COMPLETE},
      {"c", down, amITransferInfo::STATUS_DOWNLOADING}, {"d", up, amITransferInfo::STATUS_UPLOADING},
      {"e", down, amITransferInfo::STATUS_FAILED},    {"f", down, amITransferInfo::STATUS_CANCELED},
      {"g", up, amITransferInfo::STATUS_CANCELED},    {"h", down, amITransferInfo::STATUS_PAUSED},
      {"i", up, amITransferInfo::STATUS_FAILED},      {"j", down, amITransferInfo::STATUS_COMPLETE},
      {"k", up, amITransferInfo::STATUS_PAUSED},      {"l", down, amITransferInfo::STATUS_INTERRUPTED},
  };
  std::map<std::string, std::string> uriOf;
  for (const Transfer& t : transfers) {
    RecordValues values{.mLocal = Local(std::string(t.mName) + ".zip"),
                        .mRemote = std::string("pickup://servant/f/") + t.mName + ".stub?parc=" + t.mName,
                        .mType = t.mType,
                        .mStatus = t.mStatus};
    uriOf[t.mName] = UriOf(values);
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
  }
  // One letter for each transfer keeps the expected lists readable: "kd" stands for the URIs of k
  // and d in that order.
  auto uris = [&](const std::string& names) {
    std::vector<std::string> out;
    for (char name : names) out.push_back(uriOf[std::string(1, name)]);
    return out;
  };
  // Written from a to l and listed newest first, so the lists start out in reverse.
  ASSERT_EQ(ListOf(kEntries), uris("lkjihgfedcba"));
  ASSERT_EQ(ListOf(kDownloads), uris("ljhfeca"));
  ASSERT_EQ(ListOf(kUploads), uris("kigdb"));

  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  // Read inside the batch, as the state that the file must still have after the clean-up.
  const std::string before = ReadFile(mPath);
  ASSERT_EQ(mTransfers->CleanUp(), NS_OK);
  EXPECT_EQ(ReadFile(mPath), before);  // the batch holds the file back
  // Finished uploads leave the store, finished downloads only their list.
  EXPECT_EQ(ListOf(kEntries), uris("lkjhfedca"));
  // Of l j h f e c a, the finished j, f, e and a go. The entries above still hold them, because a
  // download keeps its record.
  EXPECT_EQ(ListOf(kDownloads), uris("lhc"));
  EXPECT_EQ(ListOf(kUploads), uris("kd"));
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  EXPECT_TRUE(RapperReads(mPath));

  // The file holds the same lists.
  mTransfers = nullptr;
  mStore = nullptr;
  mDataSource = nullptr;
  mStore = OpenFileStore(mPath);
  ASSERT_TRUE(mStore);
  mDataSource = DataSourceOf(mStore);
  // The records and lists are written together, so the reopened store must agree with what was in
  // memory before.
  EXPECT_EQ(ListOf(kEntries), uris("lkjhfedca"));
  EXPECT_EQ(ListOf(kDownloads), uris("lhc"));
  EXPECT_EQ(ListOf(kUploads), uris("kd"));
}

// The counterpart to the batched clean-up above: here CleanUp itself has to get the result to
// disk, without a flush by the test.
TEST_F(TransferMetaInfoTest, ACleanUpOutsideABatchWritesTheFileWithItsListsWhole) {
  const RecordValues done{.mLocal = Local("done.zip"), .mStatus = amITransferInfo::STATUS_COMPLETE};
  const RecordValues running{.mLocal = Local("running.zip")};
  const RecordValues upload{.mLocal = Local("up.zip"),
                            .mRemote = "pickup://servant/beef/up.stub?parc=up.zip",
                            .mType = amITransferInfo::TYPE_UPLOAD,
                            .mStatus = amITransferInfo::STATUS_FAILED};
  for (const RecordValues& values : {done, upload, running}) {
    ASSERT_EQ(mStore->PutEntry(Record(values)), NS_OK);
  }
  ASSERT_EQ(mTransfers->CleanUp(), NS_OK);
  // up.stub is part of the upload's URI, so no trace of the upload may be left in the text,
  // neither record nor listing.
  EXPECT_EQ(ReadFile(mPath).find("up.stub"), std::string::npos);
  mTransfers = nullptr;
  mStore = nullptr;
  mDataSource = nullptr;
  EXPECT_TRUE(RapperReads(mPath));
  mStore = OpenFileStore(mPath);
  ASSERT_TRUE(mStore);
  mDataSource = DataSourceOf(mStore);
  EXPECT_EQ(ListOf(kEntries), (std::vector<std::string>{running.mLocal, done.mLocal}));
  EXPECT_EQ(ListOf(kDownloads), (std::vector<std::string>{running.mLocal}));
  // The only upload is gone, but its list has to be in the file still, empty: ListOf reports a
  // failure if it is missing.
  EXPECT_TRUE(ListOf(kUploads).empty());
}

}  // namespace
