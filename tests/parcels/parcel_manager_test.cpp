/*
 * Follows parcels through the manager: tracking, expiry, the active and expired counts, removal,
 * and the purge at shut-down. Tests pack and send a package, then call CompleteStartup with as
 * many parcels as the store holds before they act on them. Time is a test clock: moving it fires
 * no timer until pending events are processed, so a test can choose whether the current run
 * notices an expiry. RestartRun ends the run, purge included, and starts another on the same
 * profile, which shows what reached the disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/threads/nsITimerCallback.h"
#include "tests/parcels/parcel_manager_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

// Counts one topic's notifications.
class TopicCounter final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports* subject, const char*, const char16_t*) override {
    ++mCount;
    // Holds a reference to the latest subject, so a test can ask who sent the notification after
    // the call has ended.
    mSubject = subject;
    return NS_OK;
  }
  int mCount = 0;
  nsCOMPtr<nsISupports> mSubject;

 private:
  // Private because the reference count deletes the object; a counter on the stack or a plain
  // delete won't compile.
  ~TopicCounter() override = default;
};
NS_IMPL_ISUPPORTS(TopicCounter, nsIObserver)

class ParcelManagerCoreTest : public ParcelManagerTest {
 protected:
  // Pumps the loop until the clock's due timers have fired.
  void AdvanceAndPump(PRTime delta) {
    // The order matters: events processed before the clock moves would find no timer newly due.
    NS_AdvanceClock(delta);
    NS_ProcessPendingEvents();
  }
  nsCOMPtr<TopicCounter> CountTopic(const char* topic) {
    nsCOMPtr<TopicCounter> counter = new TopicCounter();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    // The false asks the observer service for a strong reference, so notifications reach the
    // counter for as long as it is registered.
    EXPECT_EQ(observers->AddObserver(counter, topic, false), NS_OK);
    return counter;
  }
};

TEST_F(ParcelManagerCoreTest, StartingMakesATrackerFileThatRapperReads) {
  const fs::path file = Profile() / "parctrack.rdf";
  ASSERT_TRUE(fs::exists(file));
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find(AM_PARCTRACK_LOCATION_URI), std::string::npos);
  // The outside parser is used only where it is installed; the text check above holds everywhere.
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(file));
  }
  nsCOMPtr<amIMetaInfo> tracker;
  ASSERT_EQ(mManager->GetTrackerStore(getter_AddRefs(tracker)), NS_OK);
  nsString descriptor;
  ASSERT_EQ(tracker->GetDescriptor(descriptor), NS_OK);
  EXPECT_EQ(descriptor, NS_ConvertUTF8toUTF16(AM_PARCTRACK_VOCABULARY_URI));
  EXPECT_EQ(ActiveCount(), 0u);
  EXPECT_EQ(ExpiredCount(), 0u);
}

TEST_F(ParcelManagerCoreTest, TheManagerAnswersItsInterfacesFromOneIdentity) {
  constexpr nsIID alternative = AM_IPARCELMANAGER_ALT_IID;
  // By XPCOM's rule, asking any interface of an object for nsISupports must give the same pointer,
  // which is how callers tell whether two interfaces belong to one object.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(static_cast<amIParcelManager*>(mManager));
  for (const nsIID& iid : {NS_GET_IID(amIParcelManager), alternative, NS_GET_IID(nsIObserver),
                           NS_GET_IID(nsITimerCallback), NS_GET_IID(nsISupports)}) {
    void* result = nullptr;
    ASSERT_EQ(mManager->QueryInterface(iid, &result), NS_OK) << iid.ToString();
    nsCOMPtr<nsISupports> held;
    // QueryInterface has already added a reference. Adopting takes that one over, while a plain
    // assignment would add a second and leak the object.
    held.adopt(static_cast<nsISupports*>(result));
    nsCOMPtr<nsISupports> again = do_QueryInterface(held);
    EXPECT_EQ(again.get(), identity.get());
  }
  // Starts as a non-null pointer, so the null expected below shows that a failed query clears the
  // result.
  void* result = &result;
  EXPECT_EQ(mManager->QueryInterface(NS_GET_IID(nsIRDFDataSource), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
}

TEST_F(ParcelManagerCoreTest, AParcelExpiresOnceWithinAMinuteOfItsTime) {
  const std::string uri = Send(Pack("Photos", "f1"), 1);
  CompleteStartup(1);
  EXPECT_EQ(ActiveCount(), 1u);
  nsCOMPtr<TopicCounter> updates = CountTopic("urn:parcel:tracker:status:updated");

  // Leaves two minutes of the parcel's one-day life. The loop then steps from minute 1438 to 1439,
  // 1440, 1441 and 1442, so the passes after the expiry would show a second notification if there
  // were one.
  AdvanceAndPump(kDay - 2 * 60000000LL);
  EXPECT_EQ(updates->mCount, 0);
  // The pass after the expiry time expires it, and only once.
  for (int minute = 0; minute < 4; ++minute) AdvanceAndPump(60000000LL);
  EXPECT_EQ(updates->mCount, 1);
  // The notification carries the manager and not the parcel, so an observer has to read the
  // tracker to learn what changed.
  nsCOMPtr<amIParcelManager> subject = do_QueryInterface(updates->mSubject);
  EXPECT_EQ(subject.get(), static_cast<amIParcelManager*>(mManager));
  EXPECT_EQ(ActiveCount(), 0u);
  EXPECT_EQ(ExpiredCount(), 1u);
  PRUint32 state = 0;
  ASSERT_EQ(Tracker()->GetEntryState(uri, &state), NS_OK);
  EXPECT_EQ(state, amIParcelTrackerMetaInfo::STATE_EXPIRED);
  // On disk too.
  const std::string text = ReadFile(Profile() / "parctrack.rdf");
  EXPECT_NE(text.find("1024"), std::string::npos);
}

TEST_F(ParcelManagerCoreTest, AParcelFoundExpiredAtStartIsCountedExpired) {
  const std::string uri = Send(Pack("Old", "f1"), 1);
  // No events are processed after this, so the ending run still takes the parcel for active and
  // its shut-down leaves it. The next run has to find the expiry while it loads.
  NS_AdvanceClock(2 * kDay);
  RestartRun();
  CompleteStartup(1);
  EXPECT_EQ(ActiveCount(), 0u);
  EXPECT_EQ(ExpiredCount(), 1u);
  PRUint32 state = 0;
  ASSERT_EQ(Tracker()->GetEntryState(uri, &state), NS_OK);
  EXPECT_EQ(state, amIParcelTrackerMetaInfo::STATE_EXPIRED);
}

TEST_F(ParcelManagerCoreTest, RemovingAParcelStopsSharingAndDeletesItsFolderOnly) {
  // Removal deletes only folders with an accepted name, so PackageFolder supplies one. Tests that
  // delete nothing can use a plain name such as "f1".
  auto package = Pack("Photos", PackageFolder("f1"));
  const std::string uri = Send(package);
  auto other = Pack("Other", PackageFolder("f2"));
  const std::string otherUri = Send(other);
  CompleteStartup(2);
  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CID);
  nsCOMPtr<amISharedFile> shared;
  // Sharing starts before the removal so that there is something to stop. The object held here
  // still answers for its state afterwards.
  ASSERT_EQ(files->ShareFile(LocalFile(package->mArchive), getter_AddRefs(shared)), NS_OK);
  EXPECT_EQ(ActiveCount(), 2u);

  ASSERT_EQ(mManager->RemoveParcel(uri), NS_OK);
  bool stillShared = true;
  shared->GetShared(&stillShared);
  EXPECT_FALSE(stillShared);
  EXPECT_FALSE(fs::exists(SharedParcels() / PackageFolder("f1")));
  EXPECT_TRUE(fs::exists(other->mArchive));
  EXPECT_EQ(ActiveCount(), 1u);
  bool tracked = true;
  ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
  EXPECT_FALSE(tracked);
  ASSERT_EQ(mManager->IsTracked(otherUri, &tracked), NS_OK);
  EXPECT_TRUE(tracked);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{otherUri});

  // Unknown parcels are refused and delete nothing.
  EXPECT_TRUE(NS_FAILED(mManager->RemoveParcel(uri)));
  EXPECT_TRUE(NS_FAILED(mManager->RemoveParcel("file:///nowhere/x.stub")));
  EXPECT_TRUE(fs::exists(other->mArchive));
  EXPECT_EQ(ActiveCount(), 1u);
}

TEST_F(ParcelManagerCoreTest, ARemovalThatCannotBeWrittenKeepsTheParcelAndItsFolder) {
  auto package = Pack("Photos", PackageFolder("f1"));
  const std::string uri = Send(package);
  CompleteStartup(1);
  // A full disk refuses parctrack.rdf.
  NS_SetAtomicWriteFaultForTesting(2, ENOSPC);
  const nsresult rv = mManager->RemoveParcel(uri);
  // The fault is lifted before anything is checked, because the later send, restart and removal
  // all need to write the tracker file.
  NS_SetAtomicWriteFaultForTesting(0, 0);
  EXPECT_EQ(rv, NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_TRUE(fs::exists(package->mArchive));
  // This run still holds it as its file does, so a later write keeps it.
  bool tracked = false;
  ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
  EXPECT_TRUE(tracked);
  EXPECT_EQ(ActiveCount(), 1u);
  // Sending another parcel writes the tracker again. Had the failed removal dropped the first
  // parcel from memory, this write would lose it on disk as well, and the restarted run would not
  // find it.
  Send(Pack("Other", PackageFolder("f2")));
  RestartRun();
  CompleteStartup(2);
  ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
  EXPECT_TRUE(tracked);
  ASSERT_EQ(mManager->RemoveParcel(uri), NS_OK);
  EXPECT_FALSE(fs::exists(package->mArchive.parent_path()));
}

TEST_F(ParcelManagerCoreTest, CountersNeverGoBelowZero) {
  // A parcel that is in the store but was never counted (written by hand).
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  const fs::path archive = SharedParcels() / PackageFolder("hand") / "hand.parc";
  fs::create_directories(archive.parent_path());
  WriteFile(archive, "x");
  entry->SetURI(FileURL(archive.parent_path() / "hand.stub"));
  entry->SetEntryType(amIParcelTrackerEntry::TYPE_SENT);
  // Marked expired while the expired count is 0, so its removal tries to lower a count that is
  // already at the bottom. It must stay 0 and not become -1.
  entry->SetEntryStatus(amIParcelTrackerEntry::STATUS_EXPIRED);
  entry->SetActivityTarget(MakeURL("pickup://s/hand/hand.stub?parc=hand.parc"));
  entry->SetLocalPath(NS_ConvertUTF8toUTF16(archive.string()));
  ASSERT_EQ(Tracker()->PutEntry(entry), NS_OK);
  nsCString uri;
  entry->GetURI(uri);
  EXPECT_EQ(mManager->RemoveParcel(uri), NS_OK);
  EXPECT_EQ(ActiveCount(), 0u);
  EXPECT_EQ(ExpiredCount(), 0u);
}

struct PurgeCase {
  const char* mWhat;
  int mKeep;  // -1 unset, 0 false, 1 true
  // How long the parcel has been past its expiry when the deciding run starts, in the clock's
  // microseconds.
  PRTime mExpiredFor;
  bool mDeleted;
};

TEST_F(ParcelManagerCoreTest, TheShutDownPurgeKeepsExpiredParcelsForThirtyDaysOnRequest) {
  // The limit is inclusive: with keeping on, 29 days stays and exactly 30 days goes. With keeping
  // off or unset, one day is enough.
  const PurgeCase cases[] = {
      {"not kept (unset): deleted", -1, kDay, true},
      {"not kept: deleted", 0, kDay, true},
      {"kept, one day: stays", 1, kDay, false},
      {"kept, 29 days: stays", 1, 29 * kDay, false},
      {"kept, 30 days: deleted", 1, 30 * kDay, true},
      {"kept, 31 days: deleted", 1, 31 * kDay, true},
  };
  for (const PurgeCase& test : cases) {
    SCOPED_TRACE(test.mWhat);
    // Puts the clock back, since the case before moved it on by up to 32 days.
    NS_FreezeClock(kNow);
    auto package = Pack("P", PackageFolder("purge"));
    const std::string uri = Send(package, 1);
    if (test.mKeep < 0) {
      // Clearing differs from setting false: the getter then fails, and the purge must treat that
      // as "do not keep".
      Prefs()->ClearUserPref("dovrane.parcel.keep.expired");
    } else {
      ASSERT_EQ(mManager->SetKeepExpired(test.mKeep == 1), NS_OK);
    }
    // The next run finds the parcel expired; its shut-down decides.
    NS_AdvanceClock(kDay + test.mExpiredFor);
    // Ends a run that never noticed the expiry, so nothing is purged yet. The run started here
    // counts the parcel as expired, and the second restart below ends that run and purges. For 29
    // days the clock stands 30 days after the send, one of which was the parcel's life.
    RestartRun();
    CompleteStartup(1);
    ASSERT_EQ(ExpiredCount(), 1u);
    RestartRun();
    EXPECT_EQ(!fs::exists(package->mArchive), test.mDeleted);
    CompleteStartup(test.mDeleted ? 0 : 1);
    bool tracked = false;
    ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
    EXPECT_EQ(tracked, !test.mDeleted);
    if (!test.mDeleted) {
      // A kept parcel is removed by hand so that the next case can use the same folder and start
      // with an empty tracker.
      ASSERT_EQ(mManager->RemoveParcel(uri), NS_OK);
    }
  }
}

TEST_F(ParcelManagerCoreTest, AParcelThatExpiresDuringARunGoesAtItsShutDown) {
  auto expiring = Pack("Expiring", PackageFolder("a"));
  auto staying = Pack("Staying", PackageFolder("b"));
  const std::string expiringUri = Send(expiring, 1);
  const std::string stayingUri = Send(staying, 3);
  CompleteStartup(2);
  NS_AdvanceClock(kDay + 60000000LL);
  // Lets the timer mark the parcel as expired within this run, so a single restart is enough to
  // purge it.
  NS_ProcessPendingEvents();
  ASSERT_EQ(ExpiredCount(), 1u);
  RestartRun();
  EXPECT_FALSE(fs::exists(expiring->mArchive.parent_path()));
  EXPECT_TRUE(fs::exists(staying->mArchive));
  CompleteStartup(1);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{stayingUri});
  EXPECT_EQ(ActiveCount(), 1u);
  EXPECT_EQ(ExpiredCount(), 0u);
}

TEST_F(ParcelManagerCoreTest, PurgingRemovesEveryExpiredParcelAtOnce) {
  auto soon = Pack("Soon", PackageFolder("a"));
  auto later = Pack("Later", PackageFolder("b"));
  Send(soon, 1);
  const std::string laterUri = Send(later, 10);
  CompleteStartup(2);
  // Past the first parcel's one day and well within the second one's ten.
  AdvanceAndPump(2 * kDay);
  EXPECT_EQ(ExpiredCount(), 1u);
  // Works at once, with no restart, and must leave the parcel that is still active.
  ASSERT_EQ(mManager->PurgeExpiredParcels(), NS_OK);
  EXPECT_FALSE(fs::exists(soon->mArchive));
  EXPECT_TRUE(fs::exists(later->mArchive));
  EXPECT_EQ(ExpiredCount(), 0u);
  EXPECT_EQ(ActiveCount(), 1u);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{laterUri});
}

TEST_F(ParcelManagerCoreTest, APointerWithoutEntriesCountsAsExpired) {
  nsCOMPtr<amIMetaInfoPointer> empty = do_CreateInstance(AM_STUBMETAINFOPOINTER_CID);
  ASSERT_TRUE(empty);
  // Starts false, so the true expected next has to be written by the call.
  bool expired = false;
  ASSERT_EQ(mManager->IsParcelExpired(empty, &expired), NS_OK);
  EXPECT_TRUE(expired);
  EXPECT_EQ(mManager->IsParcelExpired(nullptr, &expired), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mManager->IsParcelExpired(empty, nullptr), NS_ERROR_NULL_POINTER);

  // A sent parcel's own pointer: fresh, then past its time.
  nsCOMPtr<amIMetaInfoPointer> pointer;
  auto package = Pack("P", "f");
  ASSERT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
  ASSERT_EQ(mManager->IsParcelExpired(pointer, &expired), NS_OK);
  EXPECT_FALSE(expired);
  // One microsecond past seven days, at which a slip made with the default lifetime counts as
  // expired.
  NS_AdvanceClock(7 * kDay + 1);
  ASSERT_EQ(mManager->IsParcelExpired(pointer, &expired), NS_OK);
  EXPECT_TRUE(expired);
}

TEST_F(ParcelManagerCoreTest, TrackerEntriesTakeTheirTypeFromTheScheme) {
  // Only file and http addresses get a type. For https and pickup the call still succeeds and
  // leaves the type 0, so callers can't rely on an error for other schemes.
  const std::pair<const char*, PRUint16> cases[] = {
      {"file:///tmp/x.stub", amIParcelTrackerEntry::TYPE_FILE},
      {"http://example.org/x", amIParcelTrackerEntry::TYPE_HTTP},
      {"https://example.org/x", 0},
      {"pickup://s/f/x.stub", 0},
  };
  for (const auto& [spec, type] : cases) {
    SCOPED_TRACE(spec);
    nsCOMPtr<amIParcelTrackerEntry> entry;
    ASSERT_EQ(mManager->CreateTrackerEntry(MakeURL(spec), getter_AddRefs(entry)), NS_OK);
    // A value that no case expects, so a getter that writes nothing is noticed.
    PRUint16 read = 99;
    PRTime date = 0;
    nsCString uri;
    entry->GetEntryType(&read);
    entry->GetActivityDate(&date);
    entry->GetURI(uri);
    EXPECT_EQ(read, type);
    EXPECT_EQ(date, kNow);
    EXPECT_EQ(uri, spec);
  }
}

TEST_F(ParcelManagerCoreTest, AnEntryWithoutALocalPathHasNoFile) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(mManager->GetEntryFile(entry, getter_AddRefs(file)), NS_ERROR_FAILURE);
  nsCString spec;
  EXPECT_EQ(mManager->GetEntryFileURLSpec(entry, spec), NS_ERROR_FAILURE);
  // Nothing exists at this path: the address is built from the text alone, with the space escaped
  // as %20.
  entry->SetLocalPath(u"/downloads/a b/x.parc");
  ASSERT_EQ(mManager->GetEntryFileURLSpec(entry, spec), NS_OK);
  EXPECT_EQ(spec, "file:///downloads/a%20b/x.parc");
  // Entries that are not pending cannot be completed or cancelled.
  EXPECT_EQ(mManager->CompletePickup(entry), NS_ERROR_FAILURE);
  EXPECT_EQ(mManager->CancelPickup(entry), NS_ERROR_FAILURE);
}

TEST_F(ParcelManagerCoreTest, TheDataSourceComponentIsTheManagersOne) {
  // Creating an instance would normally give a new object each time. Here both identifiers must
  // hand out the manager's one data source, as a second copy would miss its changes.
  nsCOMPtr<nsIRDFDataSource> first = do_CreateInstance(AM_PARCELTRACKERDATASOURCE_CONTRACTID);
  nsCOMPtr<nsIRDFDataSource> second = do_CreateInstance(AM_PARCELTRACKERDATASOURCE_CID);
  nsCOMPtr<nsIRDFDataSource> owned;
  ASSERT_EQ(mManager->GetTrackerDataSource(getter_AddRefs(owned)), NS_OK);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), owned.get());
  nsCOMPtr<nsIRDFDataSource> byName;
  // The RDF service must find the same object by name, so a lookup there can't load the tracker
  // file a second time.
  ASSERT_EQ(mRDF->GetDataSourceBlocking("rdf:parctrack", getter_AddRefs(byName)), NS_OK);
  EXPECT_EQ(byName.get(), owned.get());
}

TEST_F(ParcelManagerCoreTest, AnUnreadableTrackerFileIsKeptAndTheManagerStillStarts) {
  Send(Pack("P", "f"));
  Announce("urn:appshell:status:shutdown:started");
  // The run is ended and the manager let go before the file is overwritten, so no late write from
  // the old run can replace the broken text.
  mManager = nullptr;
  const fs::path file = Profile() / "parctrack.rdf";
  const std::string broken = "<?xml version=\"1.0\"?>\n<RDF:RDF xmlns:RDF=\"oops\"><unclosed>";
  WriteFile(file, broken);
  // The capture spans only the restart, as the message naming the file is due while the manager
  // starts.
  testing::internal::CaptureStderr();
  RestartRun();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(file.string()), std::string::npos) << said;
  ASSERT_TRUE(mManager);
  CompleteStartup(0);
  EXPECT_TRUE(TrackedList().empty());
  // Nothing can be tracked in this run, and the file stays as it was.
  nsCString uri;
  // Tracking has to fail here: a success would mean writing a nearly empty tracker over a file
  // that may still hold the user's parcels.
  EXPECT_TRUE(NS_FAILED(mManager->TrackSentParcel(Pack("Q", "g"), uri)));
  // Ending the run may not write the file either, so it is compared after another restart.
  RestartRun();
  EXPECT_EQ(ReadFile(file), broken);
}

}  // namespace
