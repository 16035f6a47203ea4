/*
 * Checks that a pickup still waiting for its download outlives the end of a run, and that it ends
 * when it is cancelled, when its folder is gone or when its parcel has expired. A test starts a
 * pickup from a slip, puts some bytes where the download goes and calls RestartRun, which shuts
 * the platform down and starts a new manager on the same profile. What the new manager lists is
 * then held against the old URI and path, against pickups.rdf and against the folder on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "appcore/parcels/amParcelManager.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amTransferInfo.h"
#include "platform/fs/nsAtomicFile.h"
#include "tests/parcels/parcel_manager_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

// The location also serves as identity: a slip with this location and the file name Photos.parc is
// taken for the same pickup as long as that one is pending.
const std::string kLocation = "pickup://sender7/Holidays/Photos.stub";

// Pending pickups across restarts: their record in pickups.rdf and their
// slip beside the stub let a download resume in its own folder.
class ParcelPendingPickupsTest : public ParcelManagerTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because it starts the manager used below. RestartRun does not
    // come back here, so the download directory is set once for all runs of a test.
    ParcelManagerTest::SetUp();
    mDownloads = mRoot / "downloads";
    fs::create_directories(mDownloads);
    ASSERT_EQ(mManager->SetDownloadDirectory(LocalFile(mDownloads)), NS_OK);
  }

  // Picks up Photos.parc and writes part of its download.
  nsCOMPtr<amIParcelTrackerEntry> StartPickup() {
    nsCOMPtr<amIParcelTrackerEntry> entry;
    EXPECT_EQ(mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc", 800000, 3}}),
                                            getter_AddRefs(entry)),
              NS_OK);
    // Tracking a pickup makes its folder but not the download, so these 14 bytes are the partial
    // file that a restart must keep.
    if (entry) WriteFile(LocalPathOf(entry), "the first half");
    return entry;
  }

  static std::string UriOf(amIParcelTrackerEntry* entry) {
    nsCString uri;
    entry->GetURI(uri);
    return uri;
  }

  fs::path mDownloads;
};

TEST_F(ParcelPendingPickupsTest, APendingPickupSurvivesARestartInItsFolder) {
  nsCOMPtr<amIParcelTrackerEntry> before = StartPickup();
  ASSERT_TRUE(before);
  // URI and path are copied out because the entry belongs to the run that is about to end and is
  // released before the restart.
  const std::string uri = UriOf(before);
  const fs::path download = LocalPathOf(before);
  ASSERT_TRUE(fs::exists(Profile() / "pickups.rdf"));
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(Profile() / "pickups.rdf"));
  }
  before = nullptr;

  RestartRun();
  // The folder and the partial file stay.
  EXPECT_EQ(ReadFile(download), "the first half");
  // Waiting for one summary works although nothing is tracked: a pending pickup gets a summary
  // too, while the tracker's own list stays empty.
  CompleteStartup(1);
  auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(UriOf(pending[0]), uri);
  EXPECT_EQ(LocalPathOf(pending[0]), download.string());
  PRUint16 type = 0;
  pending[0]->GetEntryType(&type);
  EXPECT_EQ(type, amIParcelTrackerEntry::TYPE_PICKED_UP);
  // Shown with its texts in "rdf:parctrack", still not tracked.
  const std::vector<nsString> texts = SummaryOf(uri);
  EXPECT_EQ(texts[2], u"Incomplete");
  // 800000 / 1024 = 781.25, shown as 781 KB. The 0 KB in the next text goes with a file of 14
  // bytes, far below 1 KB.
  EXPECT_EQ(texts[3], u"781 KB, 3 files");
  EXPECT_EQ(texts[4], u"0 KB of 781 KB");
  nsCOMPtr<nsIRDFDataSource> list;
  ASSERT_EQ(mManager->GetTrackerDataSource(getter_AddRefs(list)), NS_OK);
  nsCOMPtr<nsIRDFNode> progress;
  ASSERT_EQ(list->GetTarget(Res(uri), Res(AM_SUMMARY_PROGRESSSUMMARY_URI), true,
                            getter_AddRefs(progress)),
            NS_OK);
  EXPECT_TRUE(progress);
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_EQ(ActiveCount(), 0u);

  // Picking the same slip up again goes on with it.
  nsCOMPtr<amIParcelTrackerEntry> again;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc", 800000, 3}}),
                                          getter_AddRefs(again)),
            NS_OK);
  // Compared by address: the manager must hand back the entry it already lists, not an equal one.
  EXPECT_EQ(again.get(), pending[0].get());
  // Counts what lies in the download directory; a second dated folder for the same slip would make
  // it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(mDownloads), fs::directory_iterator()), 1);

  ASSERT_EQ(mManager->CompletePickup(again), NS_OK);
  // Completion moves the parcel from the pending list to the tracker. The restart after it checks
  // that both changes reached the disk.
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  EXPECT_EQ(ActiveCount(), 1u);
  RestartRun();
  CompleteStartup(1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  EXPECT_EQ(ReadFile(download), "the first half");
}

TEST_F(ParcelPendingPickupsTest, APickupWhoseTrackerCannotBeWrittenStaysPending) {
  nsCOMPtr<amIParcelTrackerEntry> entry = StartPickup();
  ASSERT_TRUE(entry);
  const std::string uri = UriOf(entry);
  const fs::path folder = fs::path(LocalPathOf(entry)).parent_path();
  CompleteStartup(1);
  // A full disk refuses parctrack.rdf.
  NS_SetAtomicWriteFaultForTesting(2, ENOSPC);
  // The result is kept so that the fault can be cleared before anything is asserted. A failing
  // ASSERT_EQ leaves the test at once and would leave the fault set.
  const nsresult rv = mManager->CompletePickup(entry);
  NS_SetAtomicWriteFaultForTesting(0, 0);
  EXPECT_EQ(rv, NS_ERROR_FILE_NO_DEVICE_SPACE);
  // Still pending, in this run and in its books; not tracked, not counted.
  ASSERT_EQ(Pending().size(), 1u);
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_EQ(ActiveCount(), 0u);
  // The slip and the record in pickups.rdf serve the next run, so a completion that fails at the
  // tracker must leave both in place.
  EXPECT_TRUE(fs::exists(folder / "Photos.slip"));
  EXPECT_NE(ReadFile(Profile() / "pickups.rdf").find("Photos"), std::string::npos);
  entry = nullptr;

  RestartRun();
  CompleteStartup(1);
  auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(UriOf(pending[0]), uri);
  EXPECT_TRUE(TrackedList().empty());
  // With room again it completes.
  ASSERT_EQ(mManager->CompletePickup(pending[0]), NS_OK);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  RestartRun();
  CompleteStartup(1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  // The path dates from the first run: neither the failed try nor the restarts may move or empty
  // the download.
  EXPECT_EQ(ReadFile(folder / "Photos.parc"), "the first half");
}

TEST_F(ParcelPendingPickupsTest, ACancelAfterARestartStillDeletesTheFolder) {
  // The entry from StartPickup is a temporary, released at the end of this statement, so it is not
  // held across the restart.
  const fs::path folder = fs::path(LocalPathOf(StartPickup())).parent_path();
  RestartRun();
  // Pending pickups can be listed and cancelled before the start-up notice, hence no
  // CompleteStartup here.
  auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_EQ(mManager->CancelPickup(pending[0]), NS_OK);
  EXPECT_FALSE(fs::exists(folder));
  RestartRun();
  EXPECT_TRUE(Pending().empty());
}

TEST_F(ParcelPendingPickupsTest, WithoutItsSlipThePickupComesBackFromItsStub) {
  nsCOMPtr<amIParcelTrackerEntry> entry = StartPickup();
  const fs::path folder = fs::path(LocalPathOf(entry)).parent_path();
  // Checked first, since removing a slip that was never there would prove nothing.
  ASSERT_TRUE(fs::exists(folder / "Photos.slip"));
  fs::remove(folder / "Photos.slip");
  entry = nullptr;
  RestartRun();
  auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  // Its pointer still names the parcel: the same slip finds it.
  nsCOMPtr<amIParcelTrackerEntry> again;
  // This slip has SlipFile's defaults, 4096 bytes and 2 files, where StartPickup gave 800000 and
  // 3. Size and count therefore play no part in the match.
  ASSERT_EQ(
      mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc"}}), getter_AddRefs(again)),
      NS_OK);
  EXPECT_EQ(again.get(), pending[0].get());
}

TEST_F(ParcelPendingPickupsTest, APickupWhoseFolderIsGoneIsForgotten) {
  const fs::path folder = fs::path(LocalPathOf(StartPickup())).parent_path();
  fs::remove_all(folder);
  RestartRun();
  EXPECT_TRUE(Pending().empty());
  // A second restart and a look into the file tell a record that was dropped from one that is
  // merely skipped at each start.
  RestartRun();
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(ReadFile(Profile() / "pickups.rdf").find("Photos"), std::string::npos);
}

TEST_F(ParcelPendingPickupsTest, AnUnreadablePickupStoreIsKeptAndStartUpGoesOn) {
  StartPickup();
  RestartRun();
  // The record is readable up to here, so the empty list further down comes from the broken text
  // alone.
  ASSERT_EQ(Pending().size(), 1u);
  // The run ends and the manager is released before the file is overwritten; a save at shut-down
  // would otherwise replace the broken text.
  Announce("urn:appshell:status:shutdown:started");
  mManager = nullptr;
  const std::string broken = "<RDF:RDF what is this";
  WriteFile(Profile() / "pickups.rdf", broken);
  RestartRun();
  ASSERT_TRUE(mManager);
  EXPECT_TRUE(Pending().empty());
  // A new pickup still works; it only cannot be kept across a restart.
  nsCOMPtr<amIParcelTrackerEntry> entry;
  EXPECT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://other/G/Other.stub", {{"Other.parc"}}),
                                          getter_AddRefs(entry)),
            NS_OK);
  EXPECT_EQ(Pending().size(), 1u);
  RestartRun();
  // Compared as a whole: neither the new pickup nor the shut-down may write over a store that
  // could not be read.
  EXPECT_EQ(ReadFile(Profile() / "pickups.rdf"), broken);
}

TEST_F(ParcelPendingPickupsTest, APendingPickupIsLeftAloneUntilItsParcelExpires) {
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc"}}, kNow + kHour),
                                          getter_AddRefs(entry)),
            NS_OK);
  const fs::path download = LocalPathOf(entry);
  WriteFile(download, "part");
  CompleteStartup(1);
  // 60000000 microseconds are one minute, so the clock goes from 09:30 to 10:29 while the parcel
  // expires at 10:30. Due events and an explicit purge must both leave the pickup alone.
  NS_AdvanceClock(kHour - 60000000LL);
  NS_ProcessPendingEvents();
  ASSERT_EQ(mManager->PurgeExpiredParcels(), NS_OK);
  EXPECT_EQ(Pending().size(), 1u);
  EXPECT_EQ(ExpiredCount(), 0u);
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_TRUE(ReadFile(Profile() / "parctrack.rdf").find(UriOf(entry)) == std::string::npos);
  RestartRun();
  EXPECT_EQ(ReadFile(download), "part");
  ASSERT_EQ(Pending().size(), 1u);
}

// Each round builds the same pickup, lets its parcel expire between two runs and ends it in one of
// four ways. The checks after the switch are shared, so every way must arrive at the same clean
// state.
TEST_F(ParcelPendingPickupsTest, APendingPickupWhoseParcelExpiredIsEnded) {
  enum class Way { kExpiryPass, kPurge, kShutDown, kDownloadedWhole };
  const std::pair<const char*, Way> ways[] = {
      {"by the expiry pass", Way::kExpiryPass},
      {"by a purge", Way::kPurge},
      {"at shut-down, also when expired parcels are kept", Way::kShutDown},
      {"not when its download arrived whole: it is completed, then expires", Way::kDownloadedWhole},
  };
  nsCOMPtr<amITransferManager> transfers = do_GetService(AM_TRANSFERMANAGER_CID);
  ASSERT_TRUE(transfers);
  for (const auto& [what, way] : ways) {
    SCOPED_TRACE(what);
    // The round before moved the clock past the expiry of kNow + kHour, so it is set back for the
    // new slip.
    NS_FreezeClock(kNow);
    // Keeping expired parcels is switched on just for the shut-down round, to show that it does
    // not cover pending pickups.
    ASSERT_EQ(mManager->SetKeepExpired(way == Way::kShutDown), NS_OK);
    nsCOMPtr<amIParcelTrackerEntry> entry;
    ASSERT_EQ(mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc"}}, kNow + kHour),
                                            getter_AddRefs(entry)),
              NS_OK);
    const std::string uri = UriOf(entry);
    const fs::path download = LocalPathOf(entry);
    WriteFile(download, "part");
    // Its download, as the pickup started it.
    nsCString fileURL;
    ASSERT_EQ(mManager->GetEntryFileURLSpec(entry, fileURL), NS_OK);
    nsCOMPtr<amIMetaInfo> store;
    ASSERT_EQ(transfers->GetTransferStore(getter_AddRefs(store)), NS_OK);
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    // The download's file URL is the record's key; the final check looks the record up by it
    // again.
    record->SetURI(fileURL);
    record->SetLocalURL(MakeURL(fileURL));
    record->SetRemoteURL(MakeURL(kLocation + "?parc=Photos.parc"));
    record->SetIconURL(MakeURL("moz-icon://Photos.parc"));
    record->SetMetaInfoName(uri);
    record->SetTransferType(amITransferInfo::TYPE_DOWNLOAD);
    // The status alone sets the last way apart: the file on disk is the same "part" in all four.
    record->SetStatus(way == Way::kDownloadedWhole ? amITransferInfo::STATUS_COMPLETE
                                                   : amITransferInfo::STATUS_FAILED);
    ASSERT_EQ(store->PutEntry(static_cast<amITransferInfo*>(record.get())), NS_OK);
    entry = nullptr;
    store = nullptr;
    transfers = nullptr;

    // The run ends before the parcel's time; the next one starts after it
    // and only shows the pickup: a start-up deletes nothing.
    Announce("urn:appshell:status:shutdown:started");
    // The clock moves after the shut-down notice, from 09:30 to 11:30 with expiry at 10:30. Moved
    // earlier, it would let that first shut-down see an expired parcel and end the pickup, as the
    // kShutDown round expects.
    NS_AdvanceClock(2 * kHour);
    RestartRun();
    CompleteStartup(1);
    ASSERT_EQ(Pending().size(), 1u);
    EXPECT_EQ(ReadFile(download), "part");

    switch (way) {
      case Way::kExpiryPass:
        // The period is in milliseconds and the clock in microseconds, hence the factor 1000. The
        // pass itself runs when the pending events are processed.
        NS_AdvanceClock(amParcelManager::kExpiryPeriodMs * 1000LL);
        NS_ProcessPendingEvents();
        break;
      case Way::kPurge:
        ASSERT_EQ(mManager->PurgeExpiredParcels(), NS_OK);
        break;
      case Way::kShutDown:
        RestartRun();
        break;
      case Way::kDownloadedWhole: {
        // This purge must spare the pickup, because its download is recorded as complete.
        ASSERT_EQ(mManager->PurgeExpiredParcels(), NS_OK);
        auto pending = Pending();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(ReadFile(download), "part");
        ASSERT_EQ(mManager->CompletePickup(pending[0]), NS_OK);
        pending.clear();
        RestartRun();
        CompleteStartup(1);
        // Once completed it is a tracked parcel past its time, so it now counts as expired and the
        // next purge may delete it.
        EXPECT_EQ(ExpiredCount(), 1u);
        ASSERT_EQ(mManager->PurgeExpiredParcels(), NS_OK);
        transfers = do_GetService(AM_TRANSFERMANAGER_CID);
        ASSERT_EQ(transfers->GetTransferStore(getter_AddRefs(store)), NS_OK);
        // The test removes the transfer record itself, so that the shared check below finds none
        // in this round either.
        store->RemoveEntry(fileURL);
        break;
      }
    }
    EXPECT_TRUE(Pending().empty());
    EXPECT_FALSE(fs::exists(download.parent_path()));
    EXPECT_EQ(ReadFile(Profile() / "pickups.rdf").find("Photos"), std::string::npos);
    EXPECT_TRUE(TrackedList().empty());
    EXPECT_EQ(ExpiredCount(), 0u);
    transfers = do_GetService(AM_TRANSFERMANAGER_CID);
    ASSERT_TRUE(transfers);
    ASSERT_EQ(transfers->GetTransferStore(getter_AddRefs(store)), NS_OK);
    nsCOMPtr<nsISupports> left;
    // Either a failing lookup or a null result counts as no record.
    EXPECT_TRUE(NS_FAILED(store->GetEntry(fileURL, getter_AddRefs(left))) || !left)
        << "its download would be restarted";
    RestartRun();
    EXPECT_TRUE(Pending().empty());
    // Services are fetched anew after a restart; the next round starts with this one.
    transfers = do_GetService(AM_TRANSFERMANAGER_CID);
  }
}

}  // namespace
