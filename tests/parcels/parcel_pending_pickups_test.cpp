#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "appcore/parcels/amParcelManager.h"
#include "tests/parcels/parcel_manager_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;

const std::string kLocation = "pickup://sender7/Holidays/Photos.stub";

// Pending pickups across restarts: their record in pickups.rdf and their
// slip beside the stub let a download resume in its own folder.
class ParcelPendingPickupsTest : public ParcelManagerTest {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(again.get(), pending[0].get());
  EXPECT_EQ(std::distance(fs::directory_iterator(mDownloads), fs::directory_iterator()), 1);

  ASSERT_EQ(mManager->CompletePickup(again), NS_OK);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  EXPECT_EQ(ActiveCount(), 1u);
  RestartRun();
  CompleteStartup(1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  EXPECT_EQ(ReadFile(download), "the first half");
}

TEST_F(ParcelPendingPickupsTest, ACancelAfterARestartStillDeletesTheFolder) {
  const fs::path folder = fs::path(LocalPathOf(StartPickup())).parent_path();
  RestartRun();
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
  ASSERT_TRUE(fs::exists(folder / "Photos.slip"));
  fs::remove(folder / "Photos.slip");
  entry = nullptr;
  RestartRun();
  auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  // Its pointer still names the parcel: the same slip finds it.
  nsCOMPtr<amIParcelTrackerEntry> again;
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
  RestartRun();
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(ReadFile(Profile() / "pickups.rdf").find("Photos"), std::string::npos);
}

TEST_F(ParcelPendingPickupsTest, AnUnreadablePickupStoreIsKeptAndStartUpGoesOn) {
  StartPickup();
  RestartRun();
  ASSERT_EQ(Pending().size(), 1u);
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
  EXPECT_EQ(ReadFile(Profile() / "pickups.rdf"), broken);
}

TEST_F(ParcelPendingPickupsTest, PendingPickupsAreNeitherExpiredNorPurged) {
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip(kLocation, {{"Photos.parc"}}, kNow + kHour),
                                          getter_AddRefs(entry)),
            NS_OK);
  const fs::path download = LocalPathOf(entry);
  WriteFile(download, "part");
  CompleteStartup(1);
  // Its time passes while it downloads; the timer leaves it alone.
  NS_AdvanceClock(2 * kHour);
  NS_ProcessPendingEvents();
  EXPECT_EQ(ExpiredCount(), 0u);
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_TRUE(ReadFile(Profile() / "parctrack.rdf").find(UriOf(entry)) == std::string::npos);
  RestartRun();
  EXPECT_EQ(ReadFile(download), "part");
  ASSERT_EQ(Pending().size(), 1u);
}

}  // namespace
