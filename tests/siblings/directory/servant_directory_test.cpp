/*
 * Runs servant directories against a bootstrap node on this machine and checks what they publish,
 * find, refuse and renew. A publisher signs a record of its endpoints, seals it and stores it at
 * the location derived from its key fingerprint; a reader with a node of its own looks there and
 * answers a RecordingListener. Answers come as events on mQueue, so a test has to process events
 * before it can see one. The renewal tests freeze and advance the program's clock, while waits for
 * the network are bounded in real time.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amServantDirectory.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amLocalServant.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/directory/directory_test_support.h"


namespace {

using namespace std::chrono_literals;

// Keeps what a lookup reported, so that a test can look at it after the events have run. The call
// count matters as much as the status: a lookup must answer once, and a cancelled one not at all.
class RecordingListener final : public amIDirectoryLookupListener {
 public:
  NS_DECL_ISUPPORTS
  void OnDirectoryLookup(amIServantLookup*, nsresult status,
                         const amServantRecord* record) override {
    ++mCalls;
    mStatus = status;
    // Copied, so the test does not depend on how long the caller's record lives. Without a record
    // mRecord stays empty.
    if (record) mRecord = *record;
  }
  int mCalls = 0;
  // Starts as a failure, so a listener that was not called cannot pass for a successful lookup.
  nsresult mStatus = NS_ERROR_FAILURE;
  std::optional<amServantRecord> mRecord;

 private:
  // Private, because Release deletes the object; a listener on the stack would not compile.
  ~RecordingListener() override = default;
};
NS_IMPL_ISUPPORTS(RecordingListener, amIDirectoryLookupListener)

class ServantDirectoryTest : public PlatformTest {
 protected:
  // The platform has to be up before a service can be fetched. A failed ASSERT in here keeps the
  // test body from running.
  void SetUp() override {
    PlatformTest::SetUp();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(mQueue)), NS_OK);
    ASSERT_TRUE(mBootstrap.Start());
    // The second servant gets a folder of its own, and with it a key different from this
    // profile's.
    std::filesystem::create_directories(mRoot / "other");
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKey), NS_OK);
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), mOtherKey), NS_OK);
  }
  void TearDown() override {
    // The directories are stopped while the platform is still up, before the base class takes it
    // down.
    for (auto& directory : mDirectories) directory->Stop();
    mDirectories.clear();
    PlatformTest::TearDown();
  }

  nsCOMPtr<amServantDirectory> NewDirectory() {
    nsCOMPtr<amServantDirectory> directory;
    nsCOMPtr<amIServantDirectory> made;
    EXPECT_EQ(
        amServantDirectory_Create(nullptr, NS_GET_IID(amIServantDirectory), getter_AddRefs(made)),
        NS_OK);
    // The factory hands out the interface only, but the tests need StartWith, Node and Sequence of
    // the class itself. The cast holds because this factory is the class's own.
    directory = static_cast<amServantDirectory*>(made.get());
    mDirectories.push_back(directory);
    return directory;
  }

  // This profile's servant, publishing `endpoints`.
  nsCOMPtr<amServantDirectory> Publisher(const std::vector<amRecordEndpoint>& endpoints) {
    nsCOMPtr<amServantDirectory> publisher = NewDirectory();
    // The list is set before the start, so the first record already carries it and does not depend
    // on the address preferences.
    EXPECT_EQ(publisher->SetEndpoints(endpoints), NS_OK);
    EXPECT_EQ(publisher->StartWith(LoopbackNode(mBootstrap.Port()), true, Profile().string()),
              NS_OK);
    Stored(publisher);
    return publisher;
  }

  // Publishes the record anew and waits until some node stored it.
  void Stored(amServantDirectory* publisher) {
    // Three states are needed: no answer yet, stored and not stored. A plain bool could not tell
    // the first from the last.
    std::optional<bool> stored;
    ASSERT_EQ(publisher->Publish([&](bool ok) { stored = ok; }), NS_OK);
    NS_ProcessEventsUntil([&] { return stored.has_value(); }, 6s);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored);
  }

  // A lookup from a node of its own until it ends (or a deadline passes).
  nsCOMPtr<RecordingListener> LookUp(amServantDirectory* from,
                                     const amKeyFingerprint& fingerprint) {
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    nsCOMPtr<amIServantLookup> lookup;
    // The lookup's limit of 4000 ms is shorter than the 6 s of waiting below, so a fruitless
    // lookup still reports its own status before the test gives up.
    EXPECT_EQ(from->Lookup(fingerprint, 4000, listener, mQueue, getter_AddRefs(lookup)), NS_OK);
    // The listener must be called from the queue, not from within Lookup, where the caller would
    // not yet have its lookup object in hand.
    EXPECT_EQ(listener->mCalls, 0) << "answered inside the call";
    NS_ProcessEventsUntil([&] { return listener->mCalls > 0; }, 6s);
    EXPECT_EQ(listener->mCalls, 1);
    return listener;
  }

  // A directory that only looks up: it is told not to publish and so gets no profile to take a key
  // from.
  nsCOMPtr<amServantDirectory> Reader() {
    nsCOMPtr<amServantDirectory> reader = NewDirectory();
    EXPECT_EQ(reader->StartWith(LoopbackNode(mBootstrap.Port()), false, {}), NS_OK);
    return reader;
  }

  // Waits until `node` has stored `bytes`'s value somewhere.
  void PutRaw(amDirectoryNode& node, const amKeyFingerprint& fingerprint, const std::string& bytes,
              std::uint64_t id) {
    std::optional<bool> stored;
    // Goes straight to the node, past the signing and sealing of a directory, so any bytes can be
    // put at a servant's location. Callers pass a fresh id for each value.
    ASSERT_EQ(node.Put(
                  amDeriveDirectoryKeys(fingerprint).mLocation, bytes, id,
                  [&](bool ok) { stored = ok; }, mQueue),
              NS_OK);
    NS_ProcessEventsUntil([&] { return stored.has_value(); }, 6s);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored);
  }

  // What the directory holds under the fingerprint's location, as raw bytes.
  std::vector<std::string> RawValues(amDirectoryNode& node, const amKeyFingerprint& fingerprint) {
    std::vector<std::string> seen;
    bool done = false;
    std::shared_ptr<amDirectoryNode::Get> get;
    EXPECT_EQ(node.Find(
                  amDeriveDirectoryKeys(fingerprint).mLocation,
                  [&](std::vector<std::string> values) {
                    // Appends, because values may arrive in several batches; the other callback
                    // marks the end.
                    for (auto& value : values) seen.push_back(std::move(value));
                  },
                  [&] { done = true; }, mQueue, 1 << 20, 64 << 20, get),
              NS_OK);
    NS_ProcessEventsUntil([&] { return done; }, 6s);
    EXPECT_TRUE(done);
    return seen;
  }

  // Real time in seconds, the unit of mValidUntil. Freezing the program's clock does not change
  // it.
  std::uint64_t Now() const { return static_cast<std::uint64_t>(std::time(nullptr)); }

  nsCOMPtr<nsIEventQueue> mQueue;
  BootstrapNode mBootstrap;
  amServantKeyPair mKey, mOtherKey;
  std::vector<nsCOMPtr<amServantDirectory>> mDirectories;
};

TEST_F(ServantDirectoryTest, APublishedRecordIsFoundFromAnotherNodeAndFollowsItsEndpoints) {
  SCOPED_TRACE(mBootstrap.IsDhtnode() ? "through dhtnode" : "through a node of ours");
  nsCOMPtr<amServantDirectory> publisher = Publisher({Endpoint("127.0.0.1", 4711)});
  nsCOMPtr<amServantDirectory> reader = Reader();

  nsCOMPtr<RecordingListener> found = LookUp(reader, mKey.mKeyDigest);
  ASSERT_EQ(found->mStatus, NS_OK);
  ASSERT_TRUE(found->mRecord);
  EXPECT_EQ(found->mRecord->mSequence, publisher->Sequence());
  ASSERT_EQ(found->mRecord->mEndpoints.size(), 1u);
  EXPECT_EQ(found->mRecord->mEndpoints[0], Endpoint("127.0.0.1", 4711));
  EXPECT_GT(found->mRecord->mValidUntil, Now());

  // The servant moves: the new list goes out with a higher sequence, and is
  // what a lookup finds although the old record may still be stored.
  const std::uint64_t before = publisher->Sequence();
  const std::vector<amRecordEndpoint> moved = {Endpoint("127.0.0.2", 4800), Endpoint("::1", 4800)};
  ASSERT_EQ(publisher->SetEndpoints(moved), NS_OK);
  // Setting a new list on a running publisher raises the sequence at once, before the record is
  // known to be stored.
  EXPECT_GT(publisher->Sequence(), before);
  Stored(publisher);
  nsCOMPtr<RecordingListener> again = LookUp(reader, mKey.mKeyDigest);
  ASSERT_EQ(again->mStatus, NS_OK);
  ASSERT_TRUE(again->mRecord);
  EXPECT_EQ(again->mRecord->mSequence, publisher->Sequence());
  EXPECT_EQ(again->mRecord->mEndpoints, moved);

  // What the storing nodes hold shows neither the addresses nor the key.
  const std::vector<std::string> stored = RawValues(reader->Node(), mKey.mKeyDigest);
  // Without this an empty result would skip the loop and pass with nothing checked.
  ASSERT_FALSE(stored.empty());
  for (const std::string& value : stored) {
    EXPECT_LE(value.size(), kMaxSealedRecordSize);
    for (const amRecordEndpoint& endpoint : moved) {
      const std::string address(reinterpret_cast<const char*>(endpoint.mAddress.data()),
                                endpoint.mFamily == 6 ? 16 : 4);
      EXPECT_EQ(value.find(address), std::string::npos);
    }
    // A stretch of 32 bytes from within the public key stands for the whole of it.
    EXPECT_EQ(value.find(again->mRecord->mPublicKey.substr(27, 32)), std::string::npos);
  }
}

TEST_F(ServantDirectoryTest, HostileRecordsAreIgnored) {
  const std::vector<amRecordEndpoint> where = {Endpoint("127.0.0.1", 4711)};
  amServantRecord badSignature = SignedRecord(mKey, 90, Now() + 600, where);
  // One bit is flipped after signing. The length and all other fields stay right, so only checking
  // the signature can reveal it.
  badSignature.mSignature[badSignature.mSignature.size() / 2] ^= 0x20;
  // The first three are sealed correctly for this location and each fail for one reason: the wrong
  // key, a broken signature, or a validity that ended a second ago. The last two are not sealed
  // records at all, and the second of them is 61440 bytes long.
  const std::string hostile[] = {
      Sealed(SignedRecord(mOtherKey, 99, Now() + 600, where), mKey.mKeyDigest),
      Sealed(badSignature, mKey.mKeyDigest),
      Sealed(SignedRecord(mKey, 98, Now() - 1, where), mKey.mKeyDigest),
      std::string(200, '\x5a'),
      std::string(60 * 1024, '\x01'),
  };
  nsCOMPtr<amServantDirectory> attacker = Reader();
  std::uint64_t id = 1000;
  for (const std::string& value : hostile) PutRaw(attacker->Node(), mKey.mKeyDigest, value, ++id);
  nsCOMPtr<amServantDirectory> reader = Reader();
  nsCOMPtr<RecordingListener> nothing = LookUp(reader, mKey.mKeyDigest);
  // Refused records look to the caller just like an empty location: the status is that of a
  // servant not found.
  EXPECT_EQ(nothing->mStatus, NS_ERROR_UNKNOWN_HOST);
  EXPECT_FALSE(nothing->mRecord);

  // A flood of tiny junk stored first does not end the search before the
  // servant's record.
  for (std::size_t i = 0; i < kMaxOpenedValues + 8; ++i) {
    // Eight more values than kMaxOpenedValues. If junk used up that allowance, the search would be
    // over before it reached the servant's record.
    PutRaw(attacker->Node(), mKey.mKeyDigest, "junk " + std::to_string(i), ++id);
  }
  // An old record of the right key, replayed beside the servant's own: the
  // servant's sequence wins.
  PutRaw(attacker->Node(), mKey.mKeyDigest,
         Sealed(SignedRecord(mKey, 5, Now() + 600, {Endpoint("127.0.0.9", 9)}), mKey.mKeyDigest),
         ++id);
  // Starts only now, so its record is stored after the junk and the replayed one. The replayed
  // record is validly signed and has not lapsed; its low sequence of 5 is what makes it lose.
  nsCOMPtr<amServantDirectory> publisher = Publisher(where);
  nsCOMPtr<RecordingListener> found = LookUp(reader, mKey.mKeyDigest);
  ASSERT_EQ(found->mStatus, NS_OK);
  ASSERT_TRUE(found->mRecord);
  EXPECT_EQ(found->mRecord->mSequence, publisher->Sequence());
  EXPECT_EQ(found->mRecord->mEndpoints, where);
}

TEST_F(ServantDirectoryTest, RefusesEndpointListsTheRecordCannotCarry) {
  nsCOMPtr<amServantDirectory> directory = NewDirectory();
  amRecordEndpoint badFamily = Endpoint("127.0.0.1", 4711);
  // The address stays valid, so the family, neither 4 nor 6, is the only thing wrong.
  badFamily.mFamily = 5;
  // The third list has one good endpoint and one bad: the whole list is refused, not trimmed to
  // its good part.
  const std::vector<amRecordEndpoint> lists[] = {
      {},
      std::vector<amRecordEndpoint>(kMaxRecordEndpoints + 1, Endpoint("127.0.0.1", 4711)),
      {Endpoint("127.0.0.1", 4711), badFamily},
      {amRecordEndpoint{}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    EXPECT_EQ(directory->SetEndpoints(list), NS_ERROR_INVALID_ARG);
  }
  // The bound itself is allowed, and so is the same endpoint several times over.
  EXPECT_EQ(directory->SetEndpoints(
                std::vector<amRecordEndpoint>(kMaxRecordEndpoints, Endpoint("::1", 4711))),
            NS_OK);
  // Not running, it publishes nothing and looks nothing up.
  EXPECT_EQ(directory->Publish(), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  nsCOMPtr<amIServantLookup> lookup;
  EXPECT_EQ(directory->Lookup(mKey.mKeyDigest, 0, listener, mQueue, getter_AddRefs(lookup)),
            NS_ERROR_NOT_INITIALIZED);
  // The directory is still not running, yet the null listener is what gets reported, so arguments
  // are checked before the state.
  EXPECT_EQ(directory->Lookup(mKey.mKeyDigest, 0, nullptr, mQueue, getter_AddRefs(lookup)),
            NS_ERROR_NULL_POINTER);
}

// The record is signed anew before its validity runs out, on the clock
// that every timer of the program follows.
TEST_F(ServantDirectoryTest, TheRecordIsRenewedBeforeItLapses) {
  NS_FreezeClock(NS_Now());
  nsCOMPtr<amServantDirectory> publisher = Publisher({Endpoint("127.0.0.1", 4711)});
  const std::uint64_t first = publisher->Sequence();
  // Stops one second short of the renewal; the 2000 ms further down then pass it by one second.
  // The cast comes before the multiplication because in 32 bits more than 2,147,483 ms would
  // overflow as microseconds.
  NS_AdvanceClock(static_cast<PRTime>(kRepublishIntervalMs - 1000) * PR_USEC_PER_MSEC);
  // Advancing the clock only makes timers due. Their work is done when the events are processed,
  // so both checks of the sequence need this step first.
  NS_ProcessPendingEvents();
  EXPECT_EQ(publisher->Sequence(), first);
  NS_AdvanceClock(2000 * PR_USEC_PER_MSEC);
  NS_ProcessPendingEvents();
  EXPECT_GT(publisher->Sequence(), first);
  static_assert(kRepublishIntervalMs / 1000 * 2 < kRecordLifetimeSeconds,
                "a record is renewed at least twice before it lapses");

  // The renewed record's put is under way: readers find it once it landed.
  NS_ResetClock();
  // The clock runs normally again by now, which lookups need, as their deadlines are timers too.
  nsCOMPtr<amServantDirectory> reader = Reader();
  std::uint64_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // An older record may be found first, so the loop goes on until the current sequence turns up.
  // The deadline is looked at only between lookups, so a slow last one can run past it.
  while (seen != publisher->Sequence() && std::chrono::steady_clock::now() < deadline) {
    nsCOMPtr<RecordingListener> found = LookUp(reader, mKey.mKeyDigest);
    if (found->mRecord) seen = found->mRecord->mSequence;
  }
  EXPECT_EQ(seen, publisher->Sequence());
}

// Without a list of its own, the record says where the servant is now:
// an address that changes under a running servant is published anew.
TEST_F(ServantDirectoryTest, TheRecordFollowsTheServantsAddress) {
  nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIPrefBranch> prefs;
  ASSERT_EQ(service->GetBranch("", getter_AddRefs(prefs)), NS_OK);
  // The address and port must be in place before the start, because this publisher is given no
  // list and builds its first record from them.
  ASSERT_EQ(prefs->SetCharPref(kServantAddressPref, nsCString("127.0.0.1")), NS_OK);
  ASSERT_EQ(prefs->SetIntPref(kServantPortPref, 4711), NS_OK);

  NS_FreezeClock(NS_Now());
  nsCOMPtr<amServantDirectory> publisher = NewDirectory();
  ASSERT_EQ(publisher->StartWith(LoopbackNode(mBootstrap.Port()), true, Profile().string()), NS_OK);
  const std::uint64_t first = publisher->Sequence();
  const PRTime period = static_cast<PRTime>(kEndpointCheckIntervalMs) * PR_USEC_PER_MSEC;
  NS_AdvanceClock(period);
  NS_ProcessPendingEvents();
  // The check has run once by now. An unchanged address must not cost a new signature and a new
  // put.
  EXPECT_EQ(publisher->Sequence(), first) << "published again though nothing moved";

  ASSERT_EQ(prefs->SetCharPref(kServantAddressPref, nsCString("127.0.0.2")), NS_OK);
  NS_AdvanceClock(period);
  NS_ProcessPendingEvents();
  // Changing the preference and letting one check period pass is enough; nobody called Publish or
  // SetEndpoints.
  EXPECT_GT(publisher->Sequence(), first);
  NS_ResetClock();

  nsCOMPtr<amServantDirectory> reader = Reader();
  std::optional<amServantRecord> seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((!seen || seen->mSequence != publisher->Sequence()) &&
         std::chrono::steady_clock::now() < deadline) {
    // Each round replaces the last result, even with nothing, so after the loop seen holds the
    // answer of the final lookup.
    seen = LookUp(reader, mKey.mKeyDigest)->mRecord;
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->mSequence, publisher->Sequence());
  EXPECT_EQ(seen->mEndpoints, std::vector<amRecordEndpoint>{Endpoint("127.0.0.2", 4711)});

  // A list set by hand wins over the servant's address from then on.
  const std::vector<amRecordEndpoint> mapped = {Endpoint("127.0.0.3", 4800)};
  ASSERT_EQ(publisher->SetEndpoints(mapped), NS_OK);
  // Read after SetEndpoints, which raises the sequence itself.
  const std::uint64_t set = publisher->Sequence();
  ASSERT_EQ(prefs->SetCharPref(kServantAddressPref, nsCString("127.0.0.4")), NS_OK);
  // The condition is never true, so events are processed for the full 50 ms and anything the
  // changed preference set off has its chance to run.
  NS_ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  publisher->FollowServant();
  // FollowServant was called directly instead of waiting for the next check, and it left the list
  // set by hand alone.
  EXPECT_EQ(publisher->Sequence(), set);
}

TEST_F(ServantDirectoryTest, ALookupEndsOnTimeAndACancelledOneIsNeverHeard) {
  // A directory that never answers: the lookup ends at its deadline, as not
  // found.
  nsCOMPtr<amServantDirectory> lonely = NewDirectory();
  // The bootstrap port was picked because it was free, so no node is expected to answer there.
  ASSERT_EQ(lonely->StartWith(LoopbackNode(FreeUdpPort()), false, {}), NS_OK);
  nsCOMPtr<RecordingListener> late = new RecordingListener();
  nsCOMPtr<amIServantLookup> waiting;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(lonely->Lookup(mKey.mKeyDigest, 400, late, mQueue, getter_AddRefs(waiting)), NS_OK);
  NS_ProcessEventsUntil([&] { return late->mCalls > 0; }, 5s);
  EXPECT_EQ(late->mCalls, 1);
  EXPECT_EQ(late->mStatus, NS_ERROR_UNKNOWN_HOST);
  // Allows 50 ms less than the 400 asked for, as the timer and this measurement need not agree
  // exactly.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);

  nsCOMPtr<amServantDirectory> reader = Reader();
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  nsCOMPtr<amIServantLookup> lookup;
  // No test record is published under the other key, so the lookup is still open when it is
  // cancelled.
  ASSERT_EQ(reader->Lookup(mOtherKey.mKeyDigest, 3000, listener, mQueue, getter_AddRefs(lookup)),
            NS_OK);
  ASSERT_EQ(lookup->Cancel(), NS_OK);
  NS_ProcessEventsUntil([] { return false; }, 300ms);
  // Cancelling is silent: the listener does not even get a closing status.
  EXPECT_EQ(listener->mCalls, 0);

  // Stopped, the directory looks up nothing; stopping ends what runs.
  nsCOMPtr<RecordingListener> pending = new RecordingListener();
  ASSERT_EQ(reader->Lookup(mOtherKey.mKeyDigest, 3000, pending, mQueue, getter_AddRefs(lookup)),
            NS_OK);
  ASSERT_EQ(reader->Stop(), NS_OK);
  EXPECT_EQ(reader->Lookup(mOtherKey.mKeyDigest, 3000, pending, mQueue, getter_AddRefs(lookup)),
            NS_ERROR_NOT_INITIALIZED);
  NS_ProcessEventsUntil([] { return false; }, 300ms);
  // The same listener went into both lookups, so this covers the one ended by Stop and the one
  // refused after it.
  EXPECT_EQ(pending->mCalls, 0);
}

TEST(DirectoryBootstrapTest, ReadsHostPortListsOnly) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only for accepted texts; what a refused one leaves in the list is not laid down
    // here.
    std::size_t entries;
  } cases[] = {
      {"", true, 0},
      {"  ", true, 0},
      {"127.0.0.1:4222", true, 1},
      {"dht.example.org:4222, [::1]:4222 10.0.0.1:1", true, 3},
      {"127.0.0.1", false, 0},
      {"127.0.0.1:0", false, 0},
      {"127.0.0.1:65536", false, 0},
      {"::1:4222", false, 0},
      {"[::1]4222", false, 0},
      {"[nothost]:4222", false, 0},
      {"host:42a", false, 0},
      {":4222", false, 0},
  };
  // Blank text is a valid list of none, and commas and blanks both separate entries. Ports run
  // from 1 to 65535, so 0 and 65536 are refused. An IPv6 address needs brackets: in "::1:4222"
  // nothing marks where the address ends and the port begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> entries;
    EXPECT_EQ(amParseDirectoryBootstrap(c.text, entries), c.ok);
    if (c.ok) {
      EXPECT_EQ(entries.size(), c.entries);
    }
  }
  std::string many;
  // The <= makes one entry more than allowed. Each "h:1" has the accepted form of host and port,
  // so the number of entries is the reason for the refusal.
  for (int i = 0; i <= static_cast<int>(kMaxBootstrapEntries); ++i) many += "h:1 ";
  std::vector<std::string> entries;
  EXPECT_FALSE(amParseDirectoryBootstrap(many, entries));
}

}  // namespace
