/*
 * Runs the transfer manager service against a fake servant locator, scheme handler and parcel
 * manager, and checks the stored records, the live transfers and the status words that observers
 * hear. A test that needs records of an earlier run writes transfers.rdf with WriteStore before
 * anything calls Manager(), because creating the service reads that file and resets unfinished
 * transfers. After that, a test changes the network state, moves the clock with Advance or answers
 * a lookup, and the queued work runs in Pump. Many checks sit between those calls on purpose, to
 * tell what happens at once from what happens in a later event. Words() empties the recorder when
 * it reads it, so a bare call discards the notifications of the preparation.
 */
#include "appcore/transfers/amTransferManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/transfers/transfer_manager_fixture.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

// Counts the ticks it hears.
class TickCounter final : public nsITimerCallback {
 public:
  // Reference counted, so a test keeps it in an nsCOMPtr while the manager may hold it as its
  // timer callback.
  NS_DECL_ISUPPORTS
  nsresult Notify(nsITimer*) override {
    // The count is the only effect. Tests compare it with the number of seconds they advanced, so
    // a second timer running beside the first would show as extra ticks.
    ++mTicks;
    return NS_OK;
  }
  int mTicks = 0;

 private:
  // Private, so the object can be ended only by its own Release and not by a delete or by living
  // on the stack.
  ~TickCounter() override = default;
};
NS_IMPL_ISUPPORTS(TickCounter, nsITimerCallback)

// A record written into transfers.rdf before the manager starts.
struct StoredTransfer {
  // Both URLs, the store key and the path under mRoot are built from this name, so records of the
  // same type in one store need different names.
  std::string mName;
  PRInt32 mType = Info::TYPE_DOWNLOAD;
  // The defaults describe a download under way with 1000 of 5000 bytes counted. With designated
  // initializers a case then spells out only what differs from that.
  PRInt32 mStatus = Info::STATUS_DOWNLOADING;
  PRUint32 mFileSize = 5000;
  PRUint32 mTransferred = 1000;
  std::string mMetaInfoName = {};
  // The local file's size before the start; -1: no file.
  long mLocalSize = -1;
};

// SetUp registers the fakes but does not create the manager, so each test can still choose the
// store file and the parcel manager that the service will find.
class TransferManagerOpsTest : public TransferManagerTest {
 protected:
  // The key is the end being written to: the local file of a download, the remote address of an
  // upload. It has to agree with the key AddTransfer uses, or the lookups by URI in these tests
  // would find nothing.
  std::string UriOf(const StoredTransfer& t) {
    return t.mType == Info::TYPE_UPLOAD ? RemoteSpec(t.mName) : LocalSpec(t.mName);
  }

  // Writes the records into the profile's transfers.rdf (and the local
  // files), as a previous run would have left them.
  void WriteStore(const std::vector<StoredTransfer>& transfers) {
    // Has to happen before the first call of Manager() in a test, directly or through Store() or
    // Network(). Records written later would miss the reset that the service does as it starts.
    nsCOMPtr<amIMetaInfo> store = CreateFileStore(Profile() / "transfers.rdf");
    ASSERT_TRUE(store);
    for (const StoredTransfer& t : transfers) {
      nsCOMPtr<amTransferInfo> record = new amTransferInfo();
      record->SetURI(UriOf(t));
      record->SetLocalURL(URL(LocalSpec(t.mName)));
      record->SetRemoteURL(URL(RemoteSpec(t.mName)));
      record->SetIconURL(URL("moz-icon://" + LocalSpec(t.mName) + "?size=32"));
      record->SetTransferType(t.mType);
      record->SetStatus(t.mStatus);
      record->SetFileSize(t.mFileSize);
      record->SetTransferred(t.mTransferred);
      record->SetMetaInfoName(t.mMetaInfoName);
      record->SetFileName(NS_ConvertUTF8toUTF16(t.mName));
      record->SetStarted(kNow - 1000 * kSecond);
      ASSERT_EQ(store->PutEntry(static_cast<amITransferInfo*>(record.get())), NS_OK);
      // Size 0 writes an empty file, while -1 writes none. The two are kept apart because both a
      // missing and an empty partial file have to be covered.
      if (t.mLocalSize >= 0) {
        // Only the length of this filler matters. Tests that compare contents leave mLocalSize at
        // -1 and write the real bytes themselves.
        WriteFile(mRoot / t.mName, std::string(static_cast<std::size_t>(t.mLocalSize), 'o'));
      }
    }
  }

  // An absent value comes back from IntOf as -12345 and would turn into a huge unsigned number
  // here, so check that the record still exists before comparing the count.
  PRUint32 StoredTransferred(const std::string& uri) {
    return static_cast<PRUint32>(IntOf(StoreDataSource(), uri, AM_TRANSFER_TRANSFERRED_URI));
  }

  // Takes the network up and waits out the scan's start-up delay.
  void NetworkUpAndScan() {
    // Network() also creates the manager when there is none yet, so the store must already be
    // written. The scan is due five seconds after the network is reported up, and the single step
    // of 5000 ms lands exactly on it.
    Network(true);
    Advance(5000);
  }
};

TEST_F(TransferManagerOpsTest, ANewProfileGetsATransferStoreThatRapperReads) {
  nsCOMPtr<amIMetaInfo> store;
  ASSERT_EQ(Manager()->GetTransferStore(getter_AddRefs(store)), NS_OK);
  ASSERT_TRUE(store);
  nsCOMPtr<nsIURL> location;
  ASSERT_EQ(store->GetLocation(getter_AddRefs(location)), NS_OK);
  EXPECT_EQ(Spec(location), AM_TRANSFER_STORE_LOCATION);
  // A transfer is added before the file is examined, so that there is a known name to look for in
  // what was written.
  AddDownload("first.zip");
  const fs::path file = Profile() / "transfers.rdf";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(RapperReads(file));
  EXPECT_NE(ReadFile(file).find("first.zip"), std::string::npos);
}

TEST_F(TransferManagerOpsTest, AStoreFileOfAnotherKindIsRefusedAndKept) {
  // A stub where transfers.rdf should be: not a transfer store.
  nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
  nsCOMPtr<amIMetaInfo> stub;
  // The file is a proper metainfo file made by the service itself, only with another vocabulary.
  // The refusal is therefore about its kind and not about damaged syntax.
  ASSERT_EQ(service->CreateMetaInfo(AM_STUB_VOCABULARY_URI, URL("pickup://x/y/z.stub"),
                                    File(Profile() / "transfers.rdf"), getter_AddRefs(stub)),
            NS_OK);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  ASSERT_EQ(storage->Flush(), NS_OK);
  stub = nullptr;
  const std::string before = ReadFile(Profile() / "transfers.rdf");
  nsresult rv = NS_OK;
  // Asks for the service directly, since the fixture's Manager() expects NS_OK and would report
  // the refusal wanted here as a failure.
  nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
  EXPECT_EQ(rv, NS_ERROR_FILE_CORRUPTED);
  EXPECT_FALSE(manager);
  // Comparing the whole contents shows that the refused start did not put an empty transfer store
  // over somebody's file.
  EXPECT_EQ(ReadFile(Profile() / "transfers.rdf"), before);
}

TEST_F(TransferManagerOpsTest, StartUpResetInterruptsUnfinishedDownloadsAndFailsUploads) {
  // Failed (6) and finished uploads are removed by the clean-up that
  // follows the reset.
  constexpr PRInt32 kGone = -12345;
  // mTransferredAfter is not looked at when mStatusAfter is kGone, because a removed record has no
  // count left.
  struct Case {
    StoredTransfer mStored;
    PRInt32 mStatusAfter;
    PRUint32 mTransferredAfter;
  };
  // For a download that was under way the local file decides the new count: grown.zip goes from
  // 1000 up to 3000, shrunk.zip from 2000 down to 500, and gone.zip to 0. The other downloads keep
  // their count even when the file disagrees, as done.zip does with 5000 counted and 10 bytes on
  // disk.
  const std::vector<Case> cases = {
      // A longer partial file holds bytes the store had not counted yet.
      {{.mName = "grown.zip", .mStatus = 3, .mTransferred = 1000, .mLocalSize = 3000}, 13, 3000},
      // A shorter file, or none, is resumed from its own end, not past it.
      {{.mName = "shrunk.zip", .mStatus = 1, .mTransferred = 2000, .mLocalSize = 500}, 13, 500},
      {{.mName = "gone.zip", .mStatus = 12, .mTransferred = 2000}, 13, 0},
      {{.mName = "empty.zip", .mStatus = 10, .mTransferred = 2000, .mLocalSize = 0}, 13, 0},
      {{.mName = "same.zip", .mStatus = 2, .mTransferred = 700, .mLocalSize = 700}, 13, 700},
      {{.mName = "restarting.zip", .mStatus = 11, .mTransferred = 10}, 13, 0},
      // Downloads that were not under way keep their state.
      {{.mName = "notfound.zip", .mStatus = 9, .mTransferred = 2000, .mLocalSize = 500}, 9, 2000},
      {{.mName = "paused.zip", .mStatus = 8, .mTransferred = 2000}, 8, 2000},
      {{.mName = "done.zip", .mStatus = 5, .mTransferred = 5000, .mLocalSize = 10}, 5, 5000},
      // Uploads under way failed with the run; finished ones are cleaned up.
      {{.mName = "up-moving.zip", .mType = 512, .mStatus = 4}, kGone, 0},
      {{.mName = "up-started.zip", .mType = 512, .mStatus = 2}, kGone, 0},
      {{.mName = "up-paused.zip", .mType = 512, .mStatus = 8}, 8, 1000},
      {{.mName = "up-done.zip", .mType = 512, .mStatus = 5}, kGone, 0},
  };
  std::vector<StoredTransfer> stored;
  for (const Case& c : cases) stored.push_back(c.mStored);
  // All cases go into one store, so a single start of the manager has to sort them out side by
  // side.
  WriteStore(stored);

  // This call creates the service and with it runs the reset; everything below only reads the
  // outcome.
  ASSERT_TRUE(Manager());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mStored.mName);
    const std::string uri = UriOf(c.mStored);
    EXPECT_EQ(StoredStatus(uri), c.mStatusAfter);
    if (c.mStatusAfter != kGone) {
      EXPECT_EQ(StoredTransferred(uri), c.mTransferredAfter);
    }
  }
  // Nothing is started by the reset itself.
  PRUint32 active = 99;
  // The variable starts at 99, so a call that returned NS_OK without filling it in would not pass
  // for zero.
  ASSERT_EQ(Manager()->GetActiveTransferCount(&active), NS_OK);
  EXPECT_EQ(active, 0u);
  EXPECT_TRUE(mLocator->mCalls.empty());
  EXPECT_TRUE(RapperReads(Profile() / "transfers.rdf"));
}

TEST_F(TransferManagerOpsTest, AddTransferRecordsAndStartsADownload) {
  // No events run between AddTransfer and the checks below, so the record, its place in the list
  // and the lookup must all exist by the time the call returns.
  Added added = AddDownload("parcel.zip", "file:///home/u/parcels/p.stub");
  ASSERT_TRUE(added.mTransfer);
  nsCOMPtr<amITransferInfo> record = StoredRecord(added.mURI);
  ASSERT_TRUE(record);
  nsCOMPtr<nsIURL> url;
  record->GetLocalURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), added.mURI);
  record->GetRemoteURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), RemoteSpec("parcel.zip"));
  record->GetIconURL(getter_AddRefs(url));
  // The icon address is derived from the local file, not from the remote one.
  EXPECT_EQ(Spec(url), "moz-icon://" + added.mURI + "?size=32");
  nsCString name;
  record->GetMetaInfoName(name);
  EXPECT_EQ(name, "file:///home/u/parcels/p.stub");
  PRInt32 type = 0;
  record->GetTransferType(&type);
  EXPECT_EQ(type, Info::TYPE_DOWNLOAD);
  PRTime started = 0;
  record->GetStarted(&started);
  // Exact equality holds because the clock has not been advanced since the test began.
  EXPECT_EQ(started, kNow);
  // Positions count from 1, so 1 is the head of the list; -1 means not listed.
  EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_DOWNLOADS_URI, added.mURI), 1);

  // The servant of the remote host is looked up, with the watchdog armed.
  ASSERT_EQ(mLocator->mCalls.size(), 1u);
  EXPECT_EQ(mLocator->mCalls[0].mHost, "servant.example");
  EXPECT_EQ(mLocator->mCalls[0].mFlags, 0x200u);
  EXPECT_EQ(mLocator->mCalls[0].mReserved, 0u);
  EXPECT_TRUE(mLocator->mCalls[0].mHadQueue);
  PRUint32 active = 0;
  Manager()->GetActiveTransferCount(&active);
  EXPECT_EQ(active, 1u);
  nsCOMPtr<amITransfer> found;
  ASSERT_EQ(Manager()->GetTransfer(added.mURI, getter_AddRefs(found)), NS_OK);
  // Compares identity: the manager hands back the live object it returned from AddTransfer, not a
  // second one made from the stored record.
  EXPECT_EQ(found.get(), added.mTransfer.get());
  nsCOMPtr<nsISupportsArray> transfers;
  ASSERT_EQ(Manager()->GetActiveTransfers(getter_AddRefs(transfers)), NS_OK);
  PRUint32 count = 0;
  transfers->Count(&count);
  EXPECT_EQ(count, 1u);
}

TEST_F(TransferManagerOpsTest, AnUploadIsKeyedByItsRemoteEnd) {
  const std::string local = LocalSpec("out.zip");
  const std::string remote = RemoteSpec("out.zip");
  nsCOMPtr<amITransfer> transfer;
  ASSERT_EQ(Manager()->AddTransfer(URL(local), URL(remote), Info::TYPE_UPLOAD, "", u"out.zip",
                                   nullptr, nullptr, getter_AddRefs(transfer)),
            NS_OK);
  nsCOMPtr<amITransferInfo> record = StoredRecord(remote);
  ASSERT_TRUE(record);
  nsCOMPtr<nsIURL> url;
  record->GetLocalURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), local);
  record->GetRemoteURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), remote);
  EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_UPLOADS_URI, remote), 1);
  // The upload must not be listed among the downloads as well, since it is the list that separates
  // the two kinds for a reader of the store.
  EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_DOWNLOADS_URI, remote), -1);
}

TEST_F(TransferManagerOpsTest, AddTransferRefusals) {
  struct Case {
    PRInt16 mType;
    bool mSource;
    bool mTarget;
    bool mOut;
    nsresult mResult;
  };
  // The first three rows give types that are neither a download (256) nor an upload (512). Each of
  // the others takes away exactly one pointer and leaves the rest valid, so the result can only
  // come from that pointer.
  const std::vector<Case> cases = {
      {0, true, true, true, NS_ERROR_FAILURE},
      {255, true, true, true, NS_ERROR_FAILURE},
      {1024, true, true, true, NS_ERROR_FAILURE},
      {Info::TYPE_DOWNLOAD, false, true, true, NS_ERROR_NULL_POINTER},
      {Info::TYPE_DOWNLOAD, true, false, true, NS_ERROR_NULL_POINTER},
      {Info::TYPE_DOWNLOAD, true, true, false, NS_ERROR_NULL_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mType);
    nsCOMPtr<amITransfer> transfer;
    // A raw pointer, because one case has to pass no out parameter at all. It must still be null
    // after a refusal, so there is no reference to release.
    amITransfer* raw = nullptr;
    // The temporary URLs live until the end of the whole expression, so the bare pointers taken
    // from them stay valid during the call.
    EXPECT_EQ(Manager()->AddTransfer(c.mSource ? URL(RemoteSpec("x.zip")).get() : nullptr,
                                     c.mTarget ? URL(LocalSpec("x.zip")).get() : nullptr, c.mType,
                                     "", u"x.zip", nullptr, nullptr, c.mOut ? &raw : nullptr),
              c.mResult);
    EXPECT_EQ(raw, nullptr);
  }
  // Nothing reached the store.
  nsCOMPtr<nsISimpleEnumerator> entries;
  // A refusal has to come before any side effect: neither a record nor a servant lookup may be
  // left by the seven calls.
  ASSERT_EQ(static_cast<amIMetaInfo*>(Store())->GetEntries(getter_AddRefs(entries)), NS_OK);
  bool more = true;
  entries->HasMoreElements(&more);
  EXPECT_FALSE(more);
  EXPECT_TRUE(mLocator->mCalls.empty());
}

TEST_F(TransferManagerOpsTest, AddingTheSameTargetAgainCancelsTheOldTransferFirst) {
  Added first = AddDownload("twice.zip");
  Pump();
  // Drops what the first transfer has said so far, so that the later comparison covers only the
  // replacement.
  Words();
  Added second = AddDownload("twice.zip");
  EXPECT_NE(first.mLive, second.mLive);
  // Checked before any event runs: the old transfer is already cancelled when AddTransfer returns,
  // so at no moment do two transfers write to the same file.
  EXPECT_EQ(first.mLive->Status(), Info::STATUS_CANCELED);
  nsCOMPtr<amITransfer> found;
  ASSERT_EQ(Manager()->GetTransfer(second.mURI, getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), second.mTransfer.get());
  Pump();
  // Both transfers share one URI, so the words are read without a filter. The exact match shows a
  // single cancellation and no announcement of the new transfer yet, as the clock has not moved.
  EXPECT_EQ(Words(), std::vector<std::string>{"canceled"});
  PRUint32 active = 0;
  Manager()->GetActiveTransferCount(&active);
  EXPECT_EQ(active, 1u);
}

TEST_F(TransferManagerOpsTest, AddingTheTargetOfAWaitingTransferCancelsThatOneToo) {
  Added first = AddDownload("waiting.zip");
  // No servant: the watchdog reports it not found, and it waits for a retry.
  Advance(200);
  // The wait takes two steps. After the first 200 ms the transfer is resolving, and the further 90
  // s without an answer turn it into not found.
  Advance(90000);
  ASSERT_EQ(first.mLive->Status(), Info::STATUS_NOTFOUND);
  Added second = AddDownload("waiting.zip");
  EXPECT_EQ(first.mLive->Status(), Info::STATUS_CANCELED);
  // Its retry can no longer restart it beside the new one.
  Network(true);
  Advance(5000);
  // An hour is far beyond the 30 s retry delay of a first failure, so a retry still pending for
  // the old transfer would have come by now.
  Advance(3600000);
  nsCOMPtr<amITransfer> found;
  ASSERT_EQ(Manager()->GetTransfer(second.mURI, getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), second.mTransfer.get());
  EXPECT_EQ(first.mLive->Status(), Info::STATUS_CANCELED);
}

TEST_F(TransferManagerOpsTest, ANewTransferKeepsNothingOfTheRecordItReplaces) {
  // Records an earlier run finished, cancelled or failed, under the target
  // of a new transfer. A new one's status 0 is not written: the old status
  // must not be left in its place, or a run that ends before the new one's
  // first start leaves a download that reads as finished.
  const std::vector<PRInt32> statuses = {Info::STATUS_COMPLETE, Info::STATUS_CANCELED,
                                         Info::STATUS_FAILED};
  std::vector<StoredTransfer> stored;
  for (PRInt32 status : statuses) {
    StoredTransfer old;
    // The status is part of the name, which gives each old record its own target and names the
    // case in a failure message.
    old.mName = "old" + std::to_string(status) + ".zip";
    old.mStatus = status;
    stored.push_back(old);
  }
  WriteStore(stored);
  for (const StoredTransfer& old : stored) {
    SCOPED_TRACE(old.mName);
    Added added = AddDownload(old.mName);
    // Here -12345 means that the store holds no status at all, which is what a new transfer should
    // leave behind.
    EXPECT_EQ(StoredStatus(added.mURI), -12345) << "an old status is left";
    nsCOMPtr<amITransferInfo> record = StoredRecord(added.mURI);
    ASSERT_TRUE(record);
    PRInt32 status = -1;
    // The out values start at something other than what is expected, so a getter that wrote
    // nothing would be noticed.
    PRUint32 transferred = 1;
    PRTime completed = 1;
    record->GetStatus(&status);
    record->GetTransferred(&transferred);
    record->GetCompleted(&completed);
    // The record reads as new although no status is stored: an absent value and STATUS_NEW are the
    // same thing to a reader.
    EXPECT_EQ(status, Info::STATUS_NEW);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(completed, 0);
    // Listed once, first among the downloads.
    EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_DOWNLOADS_URI, added.mURI), 1);
  }
  EXPECT_TRUE(RapperReads(Profile() / "transfers.rdf"));
}

TEST_F(TransferManagerOpsTest, ARestartWhoseSaveCannotStartFailsAndWaitsForItsRetry) {
  // The locator answers a restart's lookup before its first watchdog, which
  // stops the watchdog; a save that never got under way must still end the
  // run, or the download stays restarting for good.
  struct Case {
    const char* mName;
    nsresult mNewChannel;  // the scheme handler's answer
    nsresult mOpen;        // the channel's AsyncOpen answer
  };
  const std::vector<Case> cases = {
      {"nochannel.zip", NS_ERROR_UNKNOWN_PROTOCOL, NS_OK},  // StartTransfer fails at once
      {"unopened.zip", NS_OK, NS_ERROR_MALFORMED_URI},      // the load cannot be opened
  };
  std::vector<StoredTransfer> stored;
  for (const Case& c : cases) {
    StoredTransfer interrupted;
    interrupted.mName = c.mName;
    interrupted.mStatus = Info::STATUS_INTERRUPTED;
    stored.push_back(interrupted);
  }
  WriteStore(stored);
  // The network is reported up, but the clock stays still during the first loop. The scan
  // therefore cannot start these downloads, and each restart comes from RetryTransfer.
  Network(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string uri = LocalSpec(c.mName);
    mHandler->mNewChannelResult = c.mNewChannel;
    mHandler->mScript->mOpenResult = c.mOpen;
    // Without a channel the start fails inside this very call, so the caller hears of it. When
    // only the opening fails the retry has already been accepted, and the failure shows after the
    // events have run.
    ASSERT_EQ(Manager()->RetryTransfer(uri), c.mNewChannel == NS_OK ? NS_OK : NS_ERROR_FAILURE);
    mLocator->Answer();
    Pump();
    nsCOMPtr<amITransfer> live;
    // A failed transfer stays in the live table, unlike a completed or cancelled one, because it
    // still has a retry to wait for.
    ASSERT_EQ(Manager()->GetTransfer(uri, getter_AddRefs(live)), NS_OK);
    amTransfer* transfer = static_cast<amTransfer*>(live.get());
    EXPECT_EQ(transfer->Status(), Info::STATUS_FAILED);
    EXPECT_EQ(StoredStatus(uri), Info::STATUS_FAILED);
    EXPECT_FALSE(Manager()->IsRunning(uri));
    EXPECT_EQ(Words(uri), std::vector<std::string>{"failed"});
    // The first failure sets a wait of 30 s, which is the time advanced below.
    EXPECT_EQ(transfer->RetryDelay(), 30000u);
  }
  // Their retries come, and fail the same way, backing off further.
  mHandler->mNewChannelResult = NS_ERROR_UNKNOWN_PROTOCOL;
  const std::size_t lookups = mLocator->mCalls.size();
  Advance(5000);
  // 5000 and 25000 ms add up to the 30 s delay. The first step also passes the scan's start-up
  // wait, during which no retry would be started.
  Advance(25000);
  // One more lookup for each download: both came due, and neither was tried twice.
  EXPECT_EQ(mLocator->mCalls.size(), lookups + cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<amITransfer> live;
    ASSERT_EQ(Manager()->GetTransfer(LocalSpec(c.mName), getter_AddRefs(live)), NS_OK);
    amTransfer* transfer = static_cast<amTransfer*>(live.get());
    EXPECT_EQ(transfer->Status(), Info::STATUS_FAILED);
    // The second failure in a row lengthens the wait from 30 s to 90 s.
    EXPECT_EQ(transfer->RetryDelay(), 90000u);
  }
  // The handler answers normally again before TearDown, which still cancels channels and runs
  // events.
  mHandler->mNewChannelResult = NS_OK;
  mHandler->mScript->mOpenResult = NS_OK;
}

TEST_F(TransferManagerOpsTest, RequestsForUnknownTransfersFail) {
  const std::string uri = LocalSpec("nothing.zip");
  nsCOMPtr<amITransfer> transfer = reinterpret_cast<amITransfer*>(0);
  EXPECT_EQ(Manager()->GetTransfer(uri, getter_AddRefs(transfer)), NS_ERROR_FAILURE);
  EXPECT_FALSE(transfer);
  // These fail instead of passing silently, so a caller can tell an unknown URI from a request
  // that had nothing to do; cancelling a completed transfer, by contrast, returns NS_OK.
  EXPECT_EQ(Manager()->CancelTransfer(uri), NS_ERROR_FAILURE);
  EXPECT_EQ(Manager()->PauseTransfer(uri), NS_ERROR_FAILURE);
  EXPECT_EQ(Manager()->ResumeTransfer(uri), NS_ERROR_FAILURE);
  EXPECT_EQ(Manager()->RetryTransfer(uri), NS_ERROR_FAILURE);
  // The URI is unknown as well, yet the null out parameter decides the result.
  EXPECT_EQ(Manager()->GetTransfer(uri, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetListener(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetTimerCallback(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetCanCleanUp(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetIncompleteDownloadCount(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetActiveTransferCount(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetActiveTransfers(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Manager()->GetTransferStore(nullptr), NS_ERROR_NULL_POINTER);
  // It is the null topic that is refused. A null subject and null data are ordinary, as the
  // network notifications sent by the fixture carry neither.
  EXPECT_EQ(Manager()->Observe(nullptr, nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(TransferManagerOpsTest, CancellingACompletedTransferDoesNothing) {
  Added added = AddDownload("done.zip");
  Pump();
  Words();
  // Sets the status by hand while the manager still holds the transfer as live. CancelTransfer
  // thus finds it and has to leave it alone because of its status.
  added.mLive->SetStatus(Info::STATUS_COMPLETE);
  EXPECT_EQ(Manager()->CancelTransfer(added.mURI), NS_OK);
  Pump();
  EXPECT_TRUE(Words().empty());
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_COMPLETE);
}

TEST_F(TransferManagerOpsTest, CancelStopsTheTransferAndForgetsItLive) {
  Added added = AddDownload("cancel.zip");
  Pump();
  Words();
  ASSERT_EQ(Manager()->CancelTransfer(added.mURI), NS_OK);
  // The status changes within the call, while observers hear of it only once the events have run.
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_CANCELED);
  Pump();
  EXPECT_EQ(Words(added.mURI), std::vector<std::string>{"canceled"});
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_CANCELED);
  PRTime completed = 0;
  StoredRecord(added.mURI)->GetCompleted(&completed);
  // Cancelling also stamps the completion time; it equals kNow because no time has passed in this
  // test.
  EXPECT_EQ(completed, kNow);
  nsCOMPtr<amITransfer> found;
  // Only the live entry is gone. The stored record remains and reads as cancelled, as the checks
  // above show.
  EXPECT_EQ(Manager()->GetTransfer(added.mURI, getter_AddRefs(found)), NS_ERROR_FAILURE);
  // Its watchdog went with it: nothing more is said about it later.
  Advance(200);
  Advance(90000);
  // Without the cancellation these same 90 s would have turned the transfer into not found and
  // been announced.
  EXPECT_TRUE(Words(added.mURI).empty());
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_CANCELED);
  // A cancelled download is never started again.
  EXPECT_EQ(Manager()->RetryTransfer(added.mURI), NS_ERROR_FAILURE);
}

TEST_F(TransferManagerOpsTest, RemovingAWaitingTransferForgetsOnlyItsRecord) {
  Added added = AddDownload("forget.zip");
  Advance(200);
  Advance(90000);
  ASSERT_EQ(added.mLive->Status(), Info::STATUS_NOTFOUND);
  ASSERT_EQ(Manager()->RemoveTransfer(added.mURI), NS_OK);
  EXPECT_FALSE(StoredRecord(added.mURI));
  nsCOMPtr<amITransfer> found;
  // The transfer is waiting, not running, so it stays in the live table although its record is
  // gone.
  ASSERT_EQ(Manager()->GetTransfer(added.mURI, getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), added.mTransfer.get());
  // Only a running transfer can be paused.
  EXPECT_EQ(Manager()->PauseTransfer(added.mURI), NS_ERROR_FAILURE);
}

TEST_F(TransferManagerOpsTest, RemovingARunningTransferLeavesItRunning) {
  Added added = AddDownload("running.zip");
  ASSERT_EQ(Manager()->RemoveTransfer(added.mURI), NS_OK);
  EXPECT_FALSE(StoredRecord(added.mURI));
  nsCOMPtr<amITransfer> found;
  // The opposite of the waiting case: a running transfer does leave the live table when it is
  // removed.
  EXPECT_EQ(Manager()->GetTransfer(added.mURI, getter_AddRefs(found)), NS_ERROR_FAILURE);
  Advance(200);
  // The object goes on by itself, still resolving after 200 ms. The reference in added.mTransfer
  // keeps the plain mLive pointer valid here.
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
}

TEST_F(TransferManagerOpsTest, PauseWithoutARequestOnlyMarksTheStore) {
  Added added = AddDownload("pause.zip");
  Advance(200);
  // The download was added without a persist, so there is no request to suspend. The call still
  // succeeds, and the store says paused while the live transfer goes on resolving.
  ASSERT_EQ(Manager()->PauseTransfer(added.mURI), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_PAUSED);
  ASSERT_EQ(Manager()->ResumeTransfer(added.mURI), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  // Resuming writes downloading into the store without looking at the live status, so for a while
  // the two can differ.
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_DOWNLOADING);
}

TEST_F(TransferManagerOpsTest, RetryRestartsAWaitingTransferAtOnce) {
  Added added = AddDownload("retry.zip");
  Advance(200);
  Advance(90000);
  ASSERT_EQ(added.mLive->Status(), Info::STATUS_NOTFOUND);
  ASSERT_EQ(added.mLive->RetryDelay(), 30000u);
  // Running transfers are not retried.
  Added other = AddDownload("other.zip");
  EXPECT_EQ(Manager()->RetryTransfer(other.mURI), NS_ERROR_FAILURE);

  // Taken after other.zip was added, whose own lookup would otherwise be counted as the retry's.
  const std::size_t lookups = mLocator->mCalls.size();
  ASSERT_EQ(Manager()->RetryTransfer(added.mURI), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESTART_PENDING);
  // A retry asked for by hand brings the delay back from 30 s to 10 s.
  EXPECT_EQ(added.mLive->RetryDelay(), 10000u);
  EXPECT_EQ(mLocator->mCalls.size(), lookups + 1);
  EXPECT_TRUE(Manager()->IsRunning(added.mURI));
  // Its new persist asked for the file from the start.
  Pump();
  ASSERT_FALSE(mHandler->mRecords->empty());
  EXPECT_EQ(mHandler->mRecords->back().mSpec, RemoteSpec("retry.zip"));
  // No byte had arrived before the transfer was given up, so there is nothing to resume from.
  EXPECT_EQ(mHandler->mRecords->back().mOffset, 0u);
}

TEST_F(TransferManagerOpsTest, NetworkUpTwiceMakesOneTimerAndTheScanWaitsFiveSeconds) {
  // An interrupted download is stored so that the moment of the scan can be seen as a servant
  // lookup.
  WriteStore({{.mName = "later.zip", .mStatus = Info::STATUS_INTERRUPTED}});
  nsCOMPtr<TickCounter> ticks = new TickCounter();
  ASSERT_EQ(Manager()->SetTimerCallback(ticks), NS_OK);
  nsCOMPtr<nsITimerCallback> callback;
  Manager()->GetTimerCallback(getter_AddRefs(callback));
  EXPECT_EQ(callback.get(), static_cast<nsITimerCallback*>(ticks.get()));

  Network(true);
  for (int second = 0; second < 3; ++second) Advance(1000);
  // The second report comes after three seconds. If it started another timer or moved the
  // deadline, the counts below would differ.
  Network(true);
  Advance(1000);
  // One tick for each of the four seconds; a second timer would have made it five.
  EXPECT_EQ(ticks->mTicks, 4);
  // Ticks before the deadline do not scan.
  EXPECT_TRUE(mLocator->mCalls.empty());
  Advance(1000);
  EXPECT_EQ(ticks->mTicks, 5);
  // The deadline counts from the first report: the fifth second scans.
  ASSERT_EQ(mLocator->mCalls.size(), 1u);
  EXPECT_TRUE(Manager()->IsRunning(LocalSpec("later.zip")));
}

TEST_F(TransferManagerOpsTest, TheScanRestartsOnlyUnfinishedDownloadsOfLiveParcels) {
  struct Case {
    const char* mName;
    PRInt32 mType;
    PRInt32 mStatus;
    std::string mMetaInfoName;
    bool mStarted;
  };
  // A parcel that is active, on its last day or not tracked at all lets its download restart. An
  // expired one holds it back, and so does an entry whose status cannot be read or that is not a
  // tracker entry.
  const std::vector<Case> cases = {
      {"interrupted.zip", 256, Info::STATUS_INTERRUPTED, "", true},
      {"failed.zip", 256, Info::STATUS_FAILED, "", true},
      {"notfound.zip", 256, Info::STATUS_NOTFOUND, "", true},
      {"untracked.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/untracked.stub", true},
      {"active.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/active.stub", true},
      {"lastday.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/lastday.stub", true},
      {"expired.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/expired.stub", false},
      {"unreadable.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/unreadable.stub", false},
      {"notentry.zip", 256, Info::STATUS_INTERRUPTED, "file:///p/notentry.stub", false},
      {"complete.zip", 256, Info::STATUS_COMPLETE, "", false},
      {"cancelled.zip", 256, Info::STATUS_CANCELED, "", false},
      {"upload.zip", 512, Info::STATUS_PAUSED, "", false},
  };
  mParcels->Track("file:///p/active.stub", amIParcelTrackerEntry::STATUS_ACTIVE);
  mParcels->Track("file:///p/lastday.stub", amIParcelTrackerEntry::STATUS_LAST_DAY);
  mParcels->Track("file:///p/expired.stub", amIParcelTrackerEntry::STATUS_EXPIRED);
  mParcels->Track("file:///p/unreadable.stub", amIParcelTrackerEntry::STATUS_ACTIVE)
      ->mStatusResult = NS_ERROR_FAILURE;
  // An object without the tracker entry's interface, stored under the parcel's own key: the entry
  // is found but cannot be asked for a status.
  mParcels->mStore->mEntries["file:///p/notentry.stub"] = new PlainEntry();
  std::vector<StoredTransfer> stored;
  for (const Case& c : cases) {
    stored.push_back({.mName = c.mName, .mType = c.mType, .mStatus = c.mStatus,
                      .mMetaInfoName = c.mMetaInfoName});
  }
  WriteStore(stored);
  NetworkUpAndScan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // The distance from the first element gives the index of the case; this works because stored
    // was filled in the same order and c refers into the vector itself.
    const std::string uri = UriOf(stored[&c - &cases[0]]);
    EXPECT_EQ(Manager()->IsRunning(uri), c.mStarted);
    // A started one's persist asked the servant for the file.
    const bool opened = std::any_of(
        mHandler->mRecords->begin(), mHandler->mRecords->end(),
        [&](const ChannelRecord& record) { return record.mSpec == RemoteSpec(c.mName); });
    EXPECT_EQ(opened, c.mStarted);
  }
  PRUint32 incomplete = 0;
  ASSERT_EQ(Manager()->GetIncompleteDownloadCount(&incomplete), NS_OK);
  // The first nine rows: six that were started and three held back by their parcel. The complete
  // and cancelled downloads and the upload do not count.
  EXPECT_EQ(incomplete, 9u);
  // The next ticks start nothing more.
  const std::size_t lookups = mLocator->mCalls.size();
  Advance(1000);
  EXPECT_EQ(mLocator->mCalls.size(), lookups);
}

TEST_F(TransferManagerOpsTest, WithoutAParcelManagerNoParcelCountsAsExpired) {
  // Takes away the fake that SetUp registered, before the manager is created.
  UseParcelManager(nullptr);
  WriteStore({{.mName = "alone.zip", .mStatus = Info::STATUS_INTERRUPTED,
               .mMetaInfoName = "file:///p/alone.stub"}});
  NetworkUpAndScan();
  EXPECT_TRUE(Manager()->IsRunning(LocalSpec("alone.zip")));
}

TEST_F(TransferManagerOpsTest, AParcelManagerThatFailsHoldsDownloadsBack) {
  mParcels->mStoreResult = NS_ERROR_FAILURE;
  WriteStore({{.mName = "held.zip", .mStatus = Info::STATUS_INTERRUPTED,
               .mMetaInfoName = "file:///p/held.stub"}});
  NetworkUpAndScan();
  // A parcel manager that exists but gives an error is treated more strictly than none at all: the
  // download stays where it is, as if its parcel had expired.
  EXPECT_FALSE(Manager()->IsRunning(LocalSpec("held.zip")));
}

TEST_F(TransferManagerOpsTest, ARestartResumesAtTheStoredOffsetAndCompletesTheFile) {
  std::string body;
  // The repeating alphabet makes misplaced bytes visible. Offset 1000 falls on 'm' (1000 = 38 * 26
  // + 12), so a reply written from the beginning of the body would not fit there.
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  mHandler->mScript->mBody = body;
  mHandler->mScript->mPieceSize = 700;
  WriteStore({{.mName = "resume.zip", .mStatus = Info::STATUS_DOWNLOADING, .mFileSize = 5000,
               .mTransferred = 1000}});
  // The first 1000 bytes are on disk already.
  WriteFile(mRoot / "resume.zip", body.substr(0, 1000));
  const std::string uri = LocalSpec("resume.zip");
  NetworkUpAndScan();
  ASSERT_EQ(mHandler->mRecords->size(), 1u);
  EXPECT_EQ((*mHandler->mRecords)[0].mOffset, 1000u);
  // 5000 bytes in all minus the 1000 on disk leave 4000 to ask for.
  EXPECT_EQ((*mHandler->mRecords)[0].mLength, 4000u);
  Pump();
  // Compares the whole file, so both the old first part and the point where the new data joins it
  // are covered.
  EXPECT_EQ(ReadFile(mRoot / "resume.zip"), body);
  EXPECT_EQ(StoredStatus(uri), Info::STATUS_COMPLETE);
  EXPECT_EQ(IntOf(StoreDataSource(), uri, AM_TRANSFER_TRANSFERRED_URI), 5000);
  EXPECT_EQ(IntOf(StoreDataSource(), uri, AM_TRANSFER_PERCENTCOMPLETE_URI), 100);
  // The data started before the watchdog's first look: no "restarting".
  EXPECT_EQ(Words(uri),
            (std::vector<std::string>{"started", "transferring", "progresschange", "complete"}));
  EXPECT_FALSE(Manager()->IsRunning(uri));
  nsCOMPtr<amITransfer> found;
  // Completion takes the transfer out of the live table, while its record stays in the store with
  // the final numbers.
  EXPECT_EQ(Manager()->GetTransfer(uri, getter_AddRefs(found)), NS_ERROR_FAILURE);
}

TEST_F(TransferManagerOpsTest, AResumeNeverStartsPastTheEndOfAShorterFile) {
  std::string body(5000, '\0');
  // 7 is odd, so the pattern repeats only every 256 bytes. Offsets 1000 and 3000 fall on different
  // places in it (232 and 184), and data taken from the wrong one would be seen.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  mHandler->mScript->mBody = body;
  mHandler->mScript->mPieceSize = 1024;
  // The store counted 3000 bytes, but only 1000 reached the disk.
  WriteStore({{.mName = "short.zip", .mStatus = Info::STATUS_INTERRUPTED, .mFileSize = 5000,
               .mTransferred = 3000}});
  WriteFile(mRoot / "short.zip", body.substr(0, 1000));
  NetworkUpAndScan();
  ASSERT_EQ(mHandler->mRecords->size(), 1u);
  // Starting at the stored 3000 would leave bytes 1000 to 2999 never written, in a file that has
  // the right length.
  EXPECT_EQ((*mHandler->mRecords)[0].mOffset, 1000u);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "short.zip"), body);
  EXPECT_EQ(StoredStatus(LocalSpec("short.zip")), Info::STATUS_COMPLETE);
}

TEST_F(TransferManagerOpsTest, WhileDisconnectedWaitingTransfersAreNeverRetried) {
  Network(true);
  Added added = AddDownload("offline.zip");
  Advance(200);
  Advance(90000);
  ASSERT_EQ(added.mLive->Status(), Info::STATUS_NOTFOUND);
  Network(false);
  const std::size_t lookups = mLocator->mCalls.size();
  // A minute is twice the 30 s retry delay, so without the postponement a retry would have come
  // during this loop.
  for (int tick = 0; tick < 60; ++tick) {
    Advance(1000);
    // Every tick pushes the retry 10 s ahead.
    EXPECT_EQ(added.mLive->RetryTime(), NS_Now() + 10 * kSecond);
  }
  EXPECT_EQ(mLocator->mCalls.size(), lookups);
  // Back up: no retry before 10 s have passed.
  Network(true);
  // The last tick offline set the retry 10 s ahead. Nine seconds are therefore too few, and the
  // tenth reaches it exactly.
  for (int tick = 0; tick < 9; ++tick) Advance(1000);
  EXPECT_EQ(mLocator->mCalls.size(), lookups);
  EXPECT_FALSE(Manager()->IsRunning(added.mURI));
  Advance(1000);
  EXPECT_EQ(mLocator->mCalls.size(), lookups + 1);
  EXPECT_TRUE(Manager()->IsRunning(added.mURI));
  ASSERT_FALSE(mHandler->mRecords->empty());
  EXPECT_EQ(mHandler->mRecords->back().mSpec, RemoteSpec("offline.zip"));
}

TEST_F(TransferManagerOpsTest, NetworkDownInterruptsDownloadsThatHaveNotReachedTheirServant) {
  Network(true);
  Added fresh = AddDownload("fresh.zip");           // 0
  Added resolving = AddDownload("resolving.zip");   // 1
  Added started = AddDownload("started.zip");       // 2
  Advance(200);
  ASSERT_EQ(resolving.mLive->Status(), Info::STATUS_RESOLVING);
  // The last lookup belongs to started.zip: found.
  ASSERT_EQ(mLocator->Answer(), NS_OK);
  ASSERT_EQ(started.mLive->Status(), Info::STATUS_STARTED);
  // Put back by hand, so that one network loss meets each of the three early states: new,
  // resolving and started.
  fresh.mLive->SetStatusNumber(Info::STATUS_NEW);
  Words();

  Network(false);
  EXPECT_EQ(fresh.mLive->Status(), Info::STATUS_INTERRUPTED);
  EXPECT_EQ(resolving.mLive->Status(), Info::STATUS_INTERRUPTED);
  // Its servant has already been found, so the loss of the network is left to the request itself
  // to discover.
  EXPECT_EQ(started.mLive->Status(), Info::STATUS_STARTED);
  EXPECT_FALSE(Manager()->IsRunning(fresh.mURI));
  EXPECT_FALSE(Manager()->IsRunning(resolving.mURI));
  EXPECT_TRUE(Manager()->IsRunning(started.mURI));
  EXPECT_EQ(StoredStatus(resolving.mURI), Info::STATUS_INTERRUPTED);
  // Reading the words of one transfer forgets those of all, so the later check starts from an
  // empty list.
  EXPECT_EQ(Words(resolving.mURI), std::vector<std::string>{"interrupted"});
  EXPECT_EQ(resolving.mLive->RetryTime(), NS_Now() + 10 * kSecond);
  // Their guards went with them: 90 s later they are still interrupted.
  Advance(90000);
  // Left in place, the watchdog would have changed the status to not found after this time, as it
  // does for a lookup without an answer.
  EXPECT_EQ(resolving.mLive->Status(), Info::STATUS_INTERRUPTED);
  EXPECT_TRUE(Words(resolving.mURI).empty());
}

TEST_F(TransferManagerOpsTest, CleanUpAndSaveTransferProgress) {
  WriteStore({{.mName = "finished.zip", .mStatus = Info::STATUS_COMPLETE},
              {.mName = "up.zip", .mType = 512, .mStatus = Info::STATUS_CANCELED}});
  bool canCleanUp = false;
  ASSERT_EQ(Manager()->GetCanCleanUp(&canCleanUp), NS_OK);
  // The reset cleaned up at start-up already: the upload is gone, the
  // download only unlisted (its status still counts).
  EXPECT_TRUE(canCleanUp);
  // Cleaning up treats the two kinds differently: a finished upload loses its record, while a
  // finished download keeps it and only leaves the list.
  EXPECT_EQ(StoredStatus(RemoteSpec("up.zip")), -12345);
  EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_DOWNLOADS_URI, LocalSpec("finished.zip")), -1);

  Added added = AddDownload("moving.zip");
  // The first progress report makes the transfer a downloading one and writes its count of 100 to
  // the store.
  added.mLive->OnProgressChange64(nullptr, nullptr, 100, 1000, 100, 1000);
  ASSERT_EQ(StoredStatus(added.mURI), Info::STATUS_DOWNLOADING);
  added.mLive->OnProgressChange64(nullptr, nullptr, 400, 1000, 400, 1000);
  // The second report reaches only the live transfer, so the store still says 100 until the
  // progress is saved.
  EXPECT_EQ(IntOf(StoreDataSource(), added.mURI, AM_TRANSFER_TRANSFERRED_URI), 100);
  ASSERT_EQ(Manager()->SaveTransferProgress(), NS_OK);
  EXPECT_EQ(IntOf(StoreDataSource(), added.mURI, AM_TRANSFER_TRANSFERRED_URI), 400);
  // 400 of 1000 bytes make 40 percent.
  EXPECT_EQ(IntOf(StoreDataSource(), added.mURI, AM_TRANSFER_PERCENTCOMPLETE_URI), 40);
  // Looks in the file itself, since the values read above could also come from memory alone.
  EXPECT_NE(ReadFile(Profile() / "transfers.rdf").find("400"), std::string::npos);
  ASSERT_EQ(Manager()->CleanUp(), NS_OK);
  // A clean-up leaves a transfer that is still under way in its list.
  EXPECT_EQ(IndexIn(StoreDataSource(), AM_TRANSFER_DOWNLOADS_URI, added.mURI), 1);
}

TEST_F(TransferManagerOpsTest, ShutDownStopsTheScan) {
  nsCOMPtr<TickCounter> ticks = new TickCounter();
  Manager()->SetTimerCallback(ticks);
  Network(true);
  Advance(1000);
  // Shows that the timer was running before the shut-down, without which the unchanged count below
  // would prove nothing.
  ASSERT_EQ(ticks->mTicks, 1);
  mObservers->NotifyObservers(nullptr, "urn:appshell:status:shutdown:started", nullptr);
  Pump();
  Advance(1000);
  Advance(1000);
  // Two more seconds have passed without a tick, so the timer was stopped and not just delayed
  // once.
  EXPECT_EQ(ticks->mTicks, 1);
  // The network is still heard: a new report starts a new timer.
  Network(true);
  Advance(1000);
  // Exactly one more tick: the new report made a single timer, and the callback set at the
  // beginning is still in use.
  EXPECT_EQ(ticks->mTicks, 2);
}

}  // namespace
