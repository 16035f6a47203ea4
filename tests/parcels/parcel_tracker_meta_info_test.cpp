/*
 * Puts a tracker store through its writes and checks the result in two more places: the RDF graph
 * taken from the store and the text of the file it is saved to. Each tracked parcel stands in a
 * member list and in either an active or an expired sequence, so a write has to keep properties,
 * status and sequences in step. The fixture creates a store for each test; tests of persistence
 * drop both references and open the file again. Between BeginUpdateBatch and EndUpdateBatch the
 * file is left alone, so checks of its new text come after the end.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/parcels/amIParcelPickupRecord.h"
#include "appcore/parcels/amParcelSummaryEntry.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/rdf/nsIRDFInt.h"
#include "tests/parcels/parcels_test_support.h"

namespace {

using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

namespace fs = std::filesystem;

constexpr PRUint16 kActive = amIParcelTrackerEntry::STATUS_ACTIVE;
// Still counts as active: the cases below expect such entries in the active sequence.
constexpr PRUint16 kLastDay = amIParcelTrackerEntry::STATUS_LAST_DAY;
constexpr PRUint16 kExpired = amIParcelTrackerEntry::STATUS_EXPIRED;

std::string Uri(const std::string& name) {
  return "file:///parcels/" + name + "/" + name + ".stub";
}

// Derives every value from the name, so a test can work out what must be read back, or build the
// same entry again to compare. Pickup count and last pickup stay unset, which the pickup test
// relies on.
nsCOMPtr<amIParcelTrackerEntry> Entry(const std::string& name, PRUint16 status,
                                      PRUint16 type = amIParcelTrackerEntry::TYPE_SENT) {
  nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
  entry->SetURI(Uri(name));
  entry->SetEntryType(type);
  entry->SetEntryStatus(status);
  // PRTime counts microseconds. "beach" has five characters and gets 1700000000000005. Names of
  // equal length share a date, so the dates of "a", "b" and "c" cannot explain the order in which
  // they appear.
  entry->SetActivityDate(1700000000000000 + name.size());
  entry->SetActivityTarget(
      MakeURL("pickup://s1/" + name + "/" + name + ".stub?parc=" + name + ".parc"));
  entry->SetLocalPath(u"/parcels/" + NS_ConvertUTF8toUTF16(name) + u"/" +
                      NS_ConvertUTF8toUTF16(name) + u".parc");
  return entry;
}

class ParcelTrackerMetaInfoTest : public ParcelStoresTest {
 protected:
  // The base class has to run first, because mRoot and the service used by Open come from it.
  void SetUp() override {
    ParcelStoresTest::SetUp();
    mPath = mRoot / "parctrack.rdf";
    Open(true);
  }
  void TearDown() override {
    // Both references go before the base class takes down what it set up for the test.
    mStore = nullptr;
    mData = nullptr;
    ParcelStoresTest::TearDown();
  }

  // Binds mStore and mData to the file at mPath, either as a new store or from what the file
  // already holds. A failed ASSERT_ leaves only this function; when that happens during SetUp,
  // gtest skips the test body.
  void Open(bool create) {
    nsCOMPtr<amIMetaInfo> store;
    if (create) {
      ASSERT_EQ(
          mService->CreateMetaInfo(AM_PARCTRACK_VOCABULARY_URI, MakeURL(AM_PARCTRACK_LOCATION_URI),
                                   LocalFile(mPath), getter_AddRefs(store)),
          NS_OK);
    } else {
      // Neither vocabulary nor location is passed when reopening, only the file. The query below
      // then demands that the result is a tracker store again.
      ASSERT_EQ(mService->OpenMetaInfo(LocalFile(mPath), getter_AddRefs(store)), NS_OK);
    }
    // The service hands out the general interface. The query yields null if the object is not a
    // tracker store, hence the check before use.
    mStore = do_QueryInterface(store);
    ASSERT_TRUE(mStore);
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    ASSERT_EQ(storage->GetDataSource(getter_AddRefs(mData)), NS_OK);
  }

  // These three read the graph and not the store's own enumerator, so a test sees the order as it
  // is stored, head first.
  std::vector<std::string> Members() { return Sequence(mData, AM_METAINF_RESOURCES_CONTAINER_URI); }
  std::vector<std::string> Active() { return Sequence(mData, AM_PARCTRACK_ACTIVE_CONTAINER_URI); }
  std::vector<std::string> Expired() { return Sequence(mData, AM_PARCTRACK_EXPIRED_CONTAINER_URI); }

  // Uses EXPECT_ because ASSERT_ cannot be used in a function that returns a value. After a failed
  // call the state is still reported as 0, next to the recorded failure.
  PRUint32 State(const std::string& name) {
    PRUint32 state = 0;
    EXPECT_EQ(mStore->GetEntryState(Uri(name), &state), NS_OK);
    return state;
  }

  // The result is null when nothing was found or when the object found is not a tracker entry, so
  // callers check it before they use it.
  nsCOMPtr<amIParcelTrackerEntry> Read(const std::string& name) {
    nsCOMPtr<nsISupports> found;
    EXPECT_EQ(mStore->GetEntry(Uri(name), getter_AddRefs(found)), NS_OK);
    return do_QueryInterface(found);
  }

  fs::path mPath;
  nsCOMPtr<amIParcelTrackerMetaInfo> mStore;
  // The graph behind mStore, fetched once in Open. A test that reopens the file must replace both
  // together, or it would compare the new store with the old graph.
  nsCOMPtr<nsIRDFDataSource> mData;
};

TEST_F(ParcelTrackerMetaInfoTest, AnEntryReadsBackWithEveryProperty) {
  nsCOMPtr<amIParcelTrackerEntry> written = Entry("beach", kLastDay, 32);
  ASSERT_EQ(mStore->PutEntry(written), NS_OK);
  nsCOMPtr<amIParcelTrackerEntry> read = Read("beach");
  ASSERT_TRUE(read);
  // The locals start at zero or empty, so a getter that left its argument untouched would fail the
  // comparisons below.
  PRUint16 type = 0;
  PRUint16 status = 0;
  PRTime date = 0;
  nsCOMPtr<nsIURL> target;
  nsString path;
  read->GetEntryType(&type);
  read->GetEntryStatus(&status);
  read->GetActivityDate(&date);
  read->GetActivityTarget(getter_AddRefs(target));
  read->GetLocalPath(path);
  EXPECT_EQ(type, 32);
  EXPECT_EQ(status, kLastDay);
  EXPECT_EQ(date, 1700000000000005);
  ASSERT_TRUE(target);
  nsCString spec;
  target->GetSpec(spec);
  EXPECT_EQ(spec, "pickup://s1/beach/beach.stub?parc=beach.parc");
  EXPECT_EQ(path, u"/parcels/beach/beach.parc");
}

// Each step is a PutEntry (status != 0), an ExpireEntry (expire) or an
// UpdateEntryStatus (update); after the last step the three sequences are
// as given.
struct Step {
  std::string mName;
  // Has no effect for kExpire, where the cases pass 0.
  PRUint16 mStatus;
  // Defaults to kPut, so a plain write needs only a name and a status in the tables.
  enum { kPut, kExpire, kUpdate } mKind = kPut;
};
struct MoveCase {
  const char* mWhat;
  std::vector<Step> mSteps;
  // Short names, most recent first; the test turns them into URIs before it compares.
  std::vector<std::string> mMembers;
  std::vector<std::string> mActive;
  std::vector<std::string> mExpired;
};

// Runs each case twice on the same store, first with single writes and then inside a batch,
// against the same expected lists.
TEST_F(ParcelTrackerMetaInfoTest, TheSequencesFollowTheStatus) {
  // In the third case, writing a, b and x gives the members x, b, a. Writing "a" as expired then
  // lifts it to the head, a, x, b, takes it out of the active sequence and puts it before x in the
  // expired one. In the last case UpdateEntryStatus moves "a" between the same two sequences, but
  // the members stay c, b, a.
  const std::vector<MoveCase> cases = {
      {"new entries go to the heads",
       {{"a", kActive}, {"b", kActive}, {"c", kLastDay}},
       {"c", "b", "a"},
       {"c", "b", "a"},
       {}},
      {"an active entry written again keeps its active place but heads the list",
       {{"a", kActive}, {"b", kActive}, {"c", kActive}, {"a", kLastDay}},
       {"a", "c", "b"},
       {"c", "b", "a"},
       {}},
      {"an expiring entry leaves the active sequence for the head of the expired one",
       {{"a", kActive}, {"b", kActive}, {"x", kExpired}, {"a", kExpired}},
       {"a", "x", "b"},
       {"b"},
       {"a", "x"}},
      {"expiring an expired entry keeps its place",
       {{"a", kActive},
        {"b", kActive},
        {"a", 0, Step::kExpire},
        {"b", 0, Step::kExpire},
        {"a", 0, Step::kExpire}},
       {"b", "a"},
       {},
       {"b", "a"}},
      {"a status update moves between sequences without touching the list",
       {{"a", kActive},
        {"b", kActive},
        {"c", kActive},
        {"a", kExpired, Step::kUpdate},
        {"c", kLastDay, Step::kUpdate}},
       {"c", "b", "a"},
       {"c", "b"},
       {"a"}},
  };
  // Inside an update batch the order is settled once, at its end; it must
  // come out as the moves made one by one leave it.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  for (bool batched : {false, true})
    for (const MoveCase& test : cases) {
      SCOPED_TRACE(std::string(test.mWhat) + (batched ? " (batched)" : ""));
      // Clears what the previous case left, since the store is shared. The result is ignored
      // because a name may not be there, as on the very first round. This happens before the batch
      // begins, so the batch holds only the steps of the case.
      for (const char* name : {"a", "b", "c", "x"}) mStore->RemoveEntry(Uri(name));
      if (batched) storage->BeginUpdateBatch();
      for (const Step& step : test.mSteps) {
        if (step.mKind == Step::kPut) {
          ASSERT_EQ(mStore->PutEntry(Entry(step.mName, step.mStatus)), NS_OK);
        } else if (step.mKind == Step::kExpire) {
          ASSERT_EQ(mStore->ExpireEntry(Uri(step.mName)), NS_OK);
        } else {
          ASSERT_EQ(mStore->UpdateEntryStatus(Uri(step.mName), step.mStatus), NS_OK);
        }
      }
      // Membership is right at once, also inside a batch.
      for (const Step& step : test.mSteps) {
        PRUint32 state = 0;
        ASSERT_EQ(mStore->GetEntryState(Uri(step.mName), &state), NS_OK);
        // Asks only whether the parcel is tracked, not where, because a later step may have
        // overruled this one: "a" can be written as active and expired two steps on.
        EXPECT_NE(state, amIParcelTrackerMetaInfo::STATE_UNTRACKED) << step.mName;
      }
      if (batched) {
        // Has to come before the sequences are compared, as their order is not final until the
        // batch has ended.
        ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
      }
      auto uris = [](const std::vector<std::string>& names) {
        std::vector<std::string> result;
        for (const std::string& name : names) result.push_back(Uri(name));
        return result;
      };
      EXPECT_EQ(Members(), uris(test.mMembers));
      EXPECT_EQ(Active(), uris(test.mActive));
      EXPECT_EQ(Expired(), uris(test.mExpired));
      // Standing in the expired sequence is not enough, the stored status must agree. This matters
      // most for ExpireEntry, which is given no status and has to write it itself.
      for (const std::string& name : test.mExpired) {
        PRUint16 status = 0;
        Read(name)->GetEntryStatus(&status);
        EXPECT_EQ(status, kExpired) << name;
      }
    }
}

TEST_F(ParcelTrackerMetaInfoTest, TheStateSaysWhichSequenceHoldsTheParcel) {
  EXPECT_EQ(State("nobody"), amIParcelTrackerMetaInfo::STATE_UNTRACKED);
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kExpired)), NS_OK);
  // Status 0 is accepted by PutEntry, yet the state then reads the same as for a URI that was
  // never written.
  ASSERT_EQ(mStore->PutEntry(Entry("c", 0)), NS_OK);
  EXPECT_EQ(State("a"), amIParcelTrackerMetaInfo::STATE_ACTIVE);
  EXPECT_EQ(State("b"), amIParcelTrackerMetaInfo::STATE_EXPIRED);
  EXPECT_EQ(State("c"), amIParcelTrackerMetaInfo::STATE_UNTRACKED);
  // The parcel exists, so the error can only come from the missing out pointer.
  EXPECT_EQ(mStore->GetEntryState(Uri("a"), nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ParcelTrackerMetaInfoTest, AnEntryWithoutValuesKeepsTheStoredOnes) {
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  // Only URI and type are set. PutEntry has to tell an unset value from a set one; if it wrote
  // unset values as zero or empty, the status, date, target and path of the first write would be
  // lost.
  nsCOMPtr<amIParcelTrackerEntry> bare = new amParcelTrackerEntry();
  bare->SetURI(Uri("a"));
  bare->SetEntryType(amIParcelTrackerEntry::TYPE_PICKED_UP);
  ASSERT_EQ(mStore->PutEntry(bare), NS_OK);
  nsCOMPtr<amIParcelTrackerEntry> read = Read("a");
  ASSERT_TRUE(read);
  PRUint16 type = 0;
  PRUint16 status = 0;
  PRTime date = 0;
  nsCOMPtr<nsIURL> target;
  nsString path;
  read->GetEntryType(&type);
  read->GetEntryStatus(&status);
  read->GetActivityDate(&date);
  read->GetActivityTarget(getter_AddRefs(target));
  read->GetLocalPath(path);
  // The value of TYPE_PICKED_UP, the one property besides the URI that the second write carried.
  EXPECT_EQ(type, 32);
  EXPECT_EQ(status, kActive);
  // The base date plus one for the single character of "a", as the first write left it.
  EXPECT_EQ(date, 1700000000000001);
  EXPECT_TRUE(target);
  EXPECT_EQ(path, u"/parcels/a/a.parc");
}

TEST_F(ParcelTrackerMetaInfoTest, BadEntriesAreRefused) {
  // Type 0: nothing written at all.
  nsCOMPtr<amIParcelTrackerEntry> untyped = Entry("a", kActive, 0);
  EXPECT_EQ(mStore->PutEntry(untyped), NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> arcs;
  // Asks the graph for any property of the resource. The store's own lookup would not do, since it
  // also fails for an entry that is only partly written.
  ASSERT_EQ(mData->ArcLabelsOut(Res(Uri("a")), getter_AddRefs(arcs)), NS_OK);
  // Starts as true, so a call that failed to set it could not pass for an empty result.
  bool more = true;
  arcs->HasMoreElements(&more);
  EXPECT_FALSE(more);

  // An unknown status is stored, then refused without a move.
  EXPECT_EQ(mStore->PutEntry(Entry("b", 777)), NS_ERROR_FAILURE);
  // The refused parcel must not show up in the list, although its properties are already in the
  // graph.
  EXPECT_TRUE(Members().empty());
  nsCOMPtr<nsIRDFNode> status;
  ASSERT_EQ(mData->GetTarget(Res(Uri("b")), Res(AM_PARCTRACK_ENTRYSTATUS_URI), true,
                             getter_AddRefs(status)),
            NS_OK);
  // The query gives null for a node that is not an integer, so this also checks the kind of
  // literal the status is stored as.
  nsCOMPtr<nsIRDFInt> number = do_QueryInterface(status);
  ASSERT_TRUE(number);
  std::int32_t value = 0;
  number->GetValue(&value);
  EXPECT_EQ(value, 777);
  // Unlike PutEntry, which takes an entry with status 0, a status update needs one of the known
  // values.
  EXPECT_EQ(mStore->UpdateEntryStatus(Uri("b"), 0), NS_ERROR_FAILURE);
  EXPECT_EQ(mStore->UpdateEntryStatus(Uri("b"), 777), NS_ERROR_FAILURE);

  EXPECT_EQ(mStore->PutEntry(nullptr), NS_ERROR_NULL_POINTER);
  // A real object of the wrong kind gives a general failure, not the null pointer error. The
  // temporary nsCOMPtr holds a reference for the length of the call.
  EXPECT_EQ(mStore->PutEntry(nsCOMPtr<amIParcelSummaryEntry>(new amParcelSummaryEntry())),
            NS_ERROR_FAILURE);

  // Without a parcel URL an entry cannot be read back.
  nsCOMPtr<amIParcelTrackerEntry> targetless = new amParcelTrackerEntry();
  targetless->SetURI(Uri("c"));
  targetless->SetEntryType(1);
  // The write succeeds; the missing target only matters when the entry is read.
  ASSERT_EQ(mStore->PutEntry(targetless), NS_OK);
  nsCOMPtr<nsISupports> found;
  EXPECT_EQ(mStore->GetEntry(Uri("c"), getter_AddRefs(found)), NS_ERROR_FAILURE);
  // A parcel that was never written gives the same code as one that cannot be read back, so a
  // caller cannot tell them apart by it.
  EXPECT_EQ(mStore->GetEntry(Uri("never"), getter_AddRefs(found)), NS_ERROR_FAILURE);
}

TEST_F(ParcelTrackerMetaInfoTest, ARemovedParcelIsGoneFromEverySequence) {
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kExpired)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("c", kActive)), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(Uri("a")), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(Uri("b")), NS_OK);
  EXPECT_EQ(Members(), std::vector<std::string>{Uri("c")});
  EXPECT_EQ(Active(), std::vector<std::string>{Uri("c")});
  EXPECT_TRUE(Expired().empty());
  // The properties must go as well as the places in the sequences. PutEntry keeps stored values
  // that a new entry does not set, so leftovers would turn up again in a parcel written later
  // under the same URI.
  for (const char* name : {"a", "b"}) {
    nsCOMPtr<nsISimpleEnumerator> arcs;
    ASSERT_EQ(mData->ArcLabelsOut(Res(Uri(name)), getter_AddRefs(arcs)), NS_OK);
    bool more = true;
    arcs->HasMoreElements(&more);
    EXPECT_FALSE(more) << name;
  }
}

TEST_F(ParcelTrackerMetaInfoTest, ARemovalThatCannotBeWrittenLeavesTheParcelAsItWas) {
  // A file size limit below what the list still holds stands in for a full
  // disk. Neither parcel is the newest: a parcel put back at the head would
  // show up as moved.
  for (int i = 0; i < 6; ++i) {
    // Active and expired parcels alternate, which gives twelve members with six in each of the two
    // other sequences. The two removed below therefore have neighbours on both sides.
    ASSERT_EQ(mStore->PutEntry(Entry("active" + std::to_string(i), kActive)), NS_OK);
    ASSERT_EQ(mStore->PutEntry(Entry("expired" + std::to_string(i), kExpired)), NS_OK);
  }
  // Everything is recorded before the limit is set, so that file and sequences can be compared
  // with it after each failed removal.
  const std::string file = ReadFile(mPath);
  const std::vector<std::string> members = Members();
  const std::vector<std::string> active = Active();
  const std::vector<std::string> expired = Expired();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Lowers only the soft limit. The hard one stays as it was, so the old value can be set again
  // without special rights.
  small.rlim_cur = 1024;
  // Makes sure the removal really fails: the file has over 2048 bytes, so without one of its
  // twelve parcels it should still not fit in 1024.
  ASSERT_GT(file.size() / 2, small.rlim_cur);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write returns an error that the store can handle.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  for (const char* name : {"active2", "expired3"}) {
    SCOPED_TRACE(name);
    // The limit holds for the whole process, so it is lifted right after the one call, before any
    // check can return early.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const nsresult rv = mStore->RemoveEntry(Uri(name));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(NS_FAILED(rv));
    // The old file must be untouched byte for byte, not cut short at the limit.
    EXPECT_EQ(ReadFile(mPath), file);
    // Comparing whole lists shows that the parcel is back at its old index and not merely present.
    EXPECT_EQ(Members(), members);
    EXPECT_EQ(Active(), active);
    EXPECT_EQ(Expired(), expired);
    nsCOMPtr<amIParcelTrackerEntry> read = Read(name);
    ASSERT_TRUE(read);
    // Builds the entry afresh as the loop above did, to have the expected date and path. The first
    // letter of the name tells which status it was written with.
    nsCOMPtr<amIParcelTrackerEntry> written = Entry(name, name[0] == 'a' ? kActive : kExpired);
    PRUint16 status = 0;
    PRTime date = 0;
    nsString path;
    nsCOMPtr<nsIURL> target;
    nsCString spec;
    read->GetEntryStatus(&status);
    read->GetActivityDate(&date);
    read->GetLocalPath(path);
    read->GetActivityTarget(getter_AddRefs(target));
    ASSERT_TRUE(target);
    target->GetSpec(spec);
    PRTime writtenDate = 0;
    nsString writtenPath;
    written->GetActivityDate(&writtenDate);
    written->GetLocalPath(writtenPath);
    EXPECT_EQ(status, name[0] == 'a' ? kActive : kExpired);
    EXPECT_EQ(date, writtenDate);
    EXPECT_EQ(path, writtenPath);
    EXPECT_EQ(spec,
              "pickup://s1/" + std::string(name) + "/" + name + ".stub?parc=" + name + ".parc");
  }
  std::signal(SIGXFSZ, oldHandler);
  // Written the next time, the same removal goes through.
  ASSERT_EQ(mStore->RemoveEntry(Uri("active2")), NS_OK);
  // Looks in the file's text, so a removal that happened only in memory would be noticed.
  EXPECT_EQ(ReadFile(mPath).find(Uri("active2")), std::string::npos);
  EXPECT_EQ(Members().size(), members.size() - 1);
}

TEST_F(ParcelTrackerMetaInfoTest, ABatchWritesTheFileOnceAtItsEnd) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mStore);
  // Taken before the batch begins, as the text the file must keep until the end.
  const std::string before = ReadFile(mPath);
  ASSERT_EQ(storage->BeginUpdateBatch(), NS_OK);
  // The five writes use each kind of change and leave only "a", as an expired entry; "b" is added,
  // updated and removed again within the batch.
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kActive)), NS_OK);
  ASSERT_EQ(mStore->ExpireEntry(Uri("a")), NS_OK);
  ASSERT_EQ(mStore->UpdateEntryStatus(Uri("b"), kLastDay), NS_OK);
  ASSERT_EQ(mStore->RemoveEntry(Uri("b")), NS_OK);
  // None of the writes above may have reached the file yet, though all of them reported success.
  EXPECT_EQ(ReadFile(mPath), before);
  ASSERT_EQ(storage->EndUpdateBatch(), NS_OK);
  const std::string after = ReadFile(mPath);
  EXPECT_NE(after.find(Uri("a")), std::string::npos);
  EXPECT_EQ(after.find(Uri("b")), std::string::npos);
  EXPECT_NE(after.find("xmlns:parctrack="), std::string::npos);
  // Has the file read by a separate RDF parser as well, but only where that is available, so the
  // test does not depend on it.
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(mPath));
  }
}

TEST_F(ParcelTrackerMetaInfoTest, PickupsAreKeptOnTheEntryAndSurviveOtherWrites) {
  // The pickup values sit behind a second interface of the entry object, hence the query. A pair
  // of zeros stands for a parcel that was never picked up.
  const auto pickups = [this](const std::string& name) {
    nsCOMPtr<amIParcelPickupRecord> record = do_QueryInterface(Read(name));
    std::pair<PRUint32, PRTime> kept{0, 0};
    EXPECT_TRUE(record);
    if (record) {
      record->GetPickupCount(&kept.first);
      record->GetLastPickedUp(&kept.second);
    }
    return kept;
  };
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  EXPECT_EQ(pickups("a"), (std::pair<PRUint32, PRTime>{0, 0})) << "never picked up";
  // Equal to the stored entry except for the two pickup values set below, so this write adds just
  // those.
  nsCOMPtr<amIParcelTrackerEntry> counted = Entry("a", kActive);
  nsCOMPtr<amIParcelPickupRecord> record = do_QueryInterface(counted);
  ASSERT_TRUE(record);
  record->SetPickupCount(2);
  record->SetLastPickedUp(1800000000000042);
  ASSERT_EQ(mStore->PutEntry(counted), NS_OK);
  // The expiry and any other writer know nothing of pickups: they keep.
  ASSERT_EQ(mStore->PutEntry(Entry("a", kLastDay)), NS_OK);
  ASSERT_EQ(mStore->ExpireEntry(Uri("a")), NS_OK);
  EXPECT_EQ(pickups("a"), (std::pair<PRUint32, PRTime>{2, 1800000000000042}));
  // Both references are dropped before reopening, so that the values below are read from the file
  // and not from the old graph.
  mStore = nullptr;
  mData = nullptr;
  Open(false);
  EXPECT_EQ(pickups("a"), (std::pair<PRUint32, PRTime>{2, 1800000000000042})) << "from the file";
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(mPath));
  }
  ASSERT_EQ(mStore->RemoveEntry(Uri("a")), NS_OK);
  // This entry sets no pickup values. Had the removal left the old count of 2 behind, the write
  // would have kept it.
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  EXPECT_EQ(pickups("a"), (std::pair<PRUint32, PRTime>{0, 0})) << "removed with the parcel";
}

TEST_F(ParcelTrackerMetaInfoTest, AReopenedStoreFindsItsSequences) {
  ASSERT_EQ(mStore->PutEntry(Entry("a", kActive)), NS_OK);
  ASSERT_EQ(mStore->PutEntry(Entry("b", kExpired)), NS_OK);
  mStore = nullptr;
  mData = nullptr;
  Open(false);
  EXPECT_EQ(State("a"), amIParcelTrackerMetaInfo::STATE_ACTIVE);
  EXPECT_EQ(State("b"), amIParcelTrackerMetaInfo::STATE_EXPIRED);
  ASSERT_EQ(mStore->PutEntry(Entry("c", kActive)), NS_OK);
  // The new parcel goes before the one read from the file, so the reopened store carries on the
  // old sequence and does not start another.
  EXPECT_EQ(Active(), (std::vector<std::string>{Uri("c"), Uri("a")}));
  // The entry walk hands out tracker entries, the most recent first.
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(mStore->GetEntries(getter_AddRefs(walk)), NS_OK);
  std::vector<std::string> walked;
  bool more = false;
  // Stops when the call fails as well as at the end, so a broken enumerator cannot loop for ever.
  while (NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    ASSERT_TRUE(entry);
    nsCString uri;
    entry->GetURI(uri);
    walked.push_back(uri);
  }
  // Active and expired parcels come mixed, in the order of the member list: "b" is expired and
  // stands between two active ones.
  EXPECT_EQ(walked, (std::vector<std::string>{Uri("c"), Uri("b"), Uri("a")}));
}

TEST_F(ParcelTrackerMetaInfoTest, UnboundAndMemoryStoresAnswerAsTheyShould) {
  // Made directly by contract ID and never given a file or a graph, so each call below has nothing
  // to work on and must report that.
  nsCOMPtr<amIParcelTrackerMetaInfo> unbound =
      do_CreateInstance(AM_PARCELTRACKERMETAINFO_CONTRACTID);
  ASSERT_TRUE(unbound);
  nsCOMPtr<nsISupports> entry;
  PRUint32 state = 0;
  nsCOMPtr<amIMetaInfoPointer> pointer;
  EXPECT_EQ(unbound->GetEntry(Uri("a"), getter_AddRefs(entry)), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->PutEntry(Entry("a", kActive)), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->RemoveEntry(Uri("a")), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->GetEntryState(Uri("a"), &state), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->ExpireEntry(Uri("a")), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->UpdateEntryStatus(Uri("a"), kActive), NS_ERROR_FAILURE);
  EXPECT_EQ(unbound->GetPointer(getter_AddRefs(pointer)), NS_ERROR_FAILURE);
  // A store that is bound gives a different code: pointers are not offered here, whatever its
  // condition.
  EXPECT_EQ(mStore->GetPointer(getter_AddRefs(pointer)), NS_ERROR_NOT_IMPLEMENTED);

  // A store in memory holds entries, but a write cannot reach a file.
  nsCOMPtr<amIMetaInfo> memory;
  ASSERT_EQ(mService->CreateMemoryMetaInfo(AM_PARCTRACK_VOCABULARY_URI, nullptr, "",
                                           getter_AddRefs(memory)),
            NS_OK);
  // The error is about saving. PutEntry reports failure when its change cannot be written out,
  // just as the explicit Flush below does.
  EXPECT_EQ(memory->PutEntry(Entry("a", kActive)), NS_ERROR_FAILURE);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(memory);
  EXPECT_EQ(storage->Flush(), NS_ERROR_FAILURE);
}

}  // namespace
