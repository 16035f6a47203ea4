/*
 * Drives amPortMapper from the main thread against gateway protocols whose answers the tests set,
 * so no router takes part. A Script is shared by a test and the protocol objects that the mapper's
 * factory builds: the test writes the answer, and the worker reads it at each Map and counts the
 * call. Reports arrive as main-loop events, so a test has to pump the loop before
 * RecordingListener holds anything. A second fake protocol blocks inside Map on a Gate to show
 * that Stop does not wait for it. The last test checks the address classifiers on their own.
 */
#include "siblings/portmap/amPortMapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/nsThreadUtils.h"
#include "siblings/portmap/gateways/amGatewayBackends.h"
#include "tests/platform/platform_fixture.h"

namespace {

using Outcome = amPortMapReport::Outcome;
using Status = amGatewayGrant::Status;
using namespace std::chrono_literals;

// What one scripted gateway protocol answers, and what it was asked; shared
// between the test and the mapper's worker.
struct Script {
  // Guards the answer and the last request, which the test and the worker both touch. The counters
  // are atomics instead, so a wait condition can read them without the lock.
  std::mutex mLock;
  amGatewayGrant mAnswer;  // under mLock
  std::atomic<int> mMaps{0};
  std::atomic<int> mUnmaps{0};
  // Starts true and is only ever cleared, so a single Map call on the main thread is remembered.
  std::atomic<bool> mOffMainThread{true};
  std::atomic<bool> mWake{true};  // post a wake-up to the main loop at each Map
  amGatewayRequest mLastRequest;  // under mLock

  // Takes effect at the next Map call; a mapping already reported stays as it is until the mapper
  // asks again.
  void Answer(const amGatewayGrant& grant) {
    std::lock_guard<std::mutex> hold(mLock);
    mAnswer = grant;
  }
};

// Keeps no state of its own beyond the name: counts and answers live in the shared Script, so a
// test can still read them after the mapper has destroyed the protocol.
class ScriptedProtocol final : public amGatewayProtocol {
 public:
  ScriptedProtocol(const char* name, std::shared_ptr<Script> script)
      : mName(name), mScript(std::move(script)) {}
  const char* Name() const override { return mName; }
  amGatewayGrant Map(const amGatewayRequest& request) override {
    if (NS_IsMainThread()) mScript->mOffMainThread = false;
    amGatewayGrant answer;
    {
      // The request is stored and the answer copied under one hold of the lock, so Answer cannot
      // change the grant halfway through the copy.
      std::lock_guard<std::mutex> hold(mScript->mLock);
      mScript->mLastRequest = request;
      answer = mScript->mAnswer;
    }
    // Counted before the wake-up is posted. In the other order the main loop could wake, still see
    // the old count and go back to waiting.
    ++mScript->mMaps;
    // Wakes a test that pumps the main loop until the count moves.
    if (mScript->mWake) NS_DispatchToMainThread(NS_NewRunnableFunction([] {}));
    return answer;
  }
  void Unmap() override { ++mScript->mUnmaps; }

 private:
  const char* mName;
  std::shared_ptr<Script> mScript;
};

// Keeps the reports in the order they arrive. The vector has no lock because delivery and the
// tests' reads both belong on the main thread; mOffMainThread records a delivery that breaks this.
class RecordingListener final : public amIPortMapListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnPortMapChange(const amPortMapReport& report) override {
    if (!NS_IsMainThread()) mOffMainThread = true;
    mReports.push_back(report);
    return NS_OK;
  }
  std::vector<amPortMapReport> mReports;
  bool mOffMainThread = false;

 private:
  // Private because the listener is reference counted: it goes with its last reference, so tests
  // hold it in an nsCOMPtr and never on the stack.
  ~RecordingListener() override = default;
};
NS_IMPL_ISUPPORTS(RecordingListener, amIPortMapListener)

amGatewayGrant Granted(const std::string& external, std::uint32_t lease = 3600) {
  amGatewayGrant grant;
  grant.mStatus = Status::kGranted;
  grant.mGateway = "192.168.1.1";
  grant.mExternalAddress = external;
  grant.mExternalPort = 4711;
  // The default of 3600 is also the lease the mapper asks for with default timing, as the first
  // test checks. Renewal tests pass 1, 0 or the largest 32-bit value.
  grant.mLeaseSeconds = lease;
  return grant;
}

// A gateway that answers but declines. The detail has to reach the report word for word when no
// other protocol grants the mapping.
amGatewayGrant Refused(const std::string& detail) {
  amGatewayGrant grant;
  grant.mStatus = Status::kRefused;
  grant.mGateway = "192.168.1.1";
  grant.mDetail = detail;
  return grant;
}

// A grant left at its defaults stands for no answer at all. If both protocols return it the
// outcome is kNoGateway, whereas one refusal beside it gives kRefused.
const amGatewayGrant kSilent{};

// What the NAT-PMP back-end makes of a success reply's mapping.
amGatewayGrant NatPmpReply(std::uint16_t mappedPort, std::uint32_t lifetime) {
  amGatewayGrant grant;
  grant.mGateway = "192.168.1.1";
  grant.mExternalAddress = "11.0.0.2";
  // The status is left to this call: port 4711 with lifetime 7200 ends as a mapping, while a 0 in
  // either place ends as a refusal with its own detail.
  amReadNatPmpMapping(mappedPort, lifetime, grant);
  return grant;
}

// Changes only the port, so with 0 the status still says kGranted and the mapper itself has to
// turn the grant down.
amGatewayGrant GrantedPort(std::uint16_t port) {
  amGatewayGrant grant = Granted("11.0.0.2");
  grant.mExternalPort = port;
  return grant;
}

class PortMapperTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mListener = new RecordingListener();
  }
  void TearDown() override {
    // Stop comes before the listener and the platform go away, because the worker posts to the
    // main loop. The null check covers a test that ended before it made a mapper.
    if (mMapper) mMapper->Stop();
    mMapper = nullptr;
    mListener = nullptr;
    PlatformTest::TearDown();
  }

  // A mapper over the two scripted protocols, UPnP-IGD first.
  void Make(amPortMapTiming timing = {}) {
    // The factory captures copies of these pointers, not the fixture. A test may therefore put new
    // Scripts into the members while an earlier mapper keeps the ones it was made with.
    auto upnp = mUpnp;
    auto natpmp = mNatPmp;
    mMapper = new amPortMapper(
        [upnp, natpmp] {
          std::vector<std::unique_ptr<amGatewayProtocol>> protocols;
          // The place in this vector is the order of asking: NAT-PMP is asked only if UPnP-IGD
          // gave no grant.
          protocols.push_back(std::make_unique<ScriptedProtocol>("UPnP-IGD", upnp));
          protocols.push_back(std::make_unique<ScriptedProtocol>("NAT-PMP", natpmp));
          return protocols;
        },
        timing);
  }

  // The count is the total since the listener was made, not the number of new reports, so
  // successive waits in one test ask for 1, then 2, then 3. Returns false if ten seconds pass
  // first.
  bool AwaitReports(std::size_t count) {
    return NS_ProcessEventsUntil([&] { return mListener->mReports.size() >= count; }, 10s);
  }

  std::shared_ptr<Script> mUpnp = std::make_shared<Script>();
  std::shared_ptr<Script> mNatPmp = std::make_shared<Script>();
  nsCOMPtr<amPortMapper> mMapper;
  nsCOMPtr<RecordingListener> mListener;
};

TEST_F(PortMapperTest, TheFirstAnswerSaysWhoMappedWhatOrWhyNothingIs) {
  struct Case {
    const char* name;
    amGatewayGrant upnp;
    amGatewayGrant natpmp;
    Outcome outcome;
    const char* protocol;
    const char* detail;
    int natpmpAsked;  // times
    int unmapped;     // times UPnP's grant was taken back
  };
  const Case cases[] = {
      {"UPnP maps a public address", Granted("11.0.0.2"), kSilent, Outcome::kMapped, "UPnP-IGD",
       "", 0, 0},
      {"only NAT-PMP answers", kSilent, Granted("11.0.0.2"), Outcome::kMapped, "NAT-PMP", "", 1, 0},
      {"a refusal is passed over for a grant", Refused("718 ConflictInMappingEntry"),
       Granted("11.0.0.2"), Outcome::kMapped, "NAT-PMP", "", 1, 0},
      {"nobody answers", kSilent, kSilent, Outcome::kNoGateway, "", "", 1, 0},
      {"a refusal is told", Refused("606 Action not authorized"), kSilent, Outcome::kRefused,
       "UPnP-IGD", "606 Action not authorized", 1, 0},
      {"carrier-grade NAT", Granted("100.64.7.9"), kSilent, Outcome::kPrivateExternal,
       "UPnP-IGD", "", 0, 1},
      {"a second router", Granted("192.168.0.2"), kSilent, Outcome::kPrivateExternal, "UPnP-IGD",
       "", 0, 1},
      {"no external address told", Granted(""), kSilent, Outcome::kRefused, "UPnP-IGD",
       "the gateway does not tell its external address", 0, 1},
      {"a grant of port 0", GrantedPort(0), kSilent, Outcome::kRefused, "UPnP-IGD",
       "the gateway granted port 0", 0, 1},
      {"NAT-PMP maps", kSilent, NatPmpReply(4711, 7200), Outcome::kMapped, "NAT-PMP", "", 1, 0},
      {"NAT-PMP grants port 0", kSilent, NatPmpReply(0, 7200), Outcome::kRefused, "NAT-PMP",
       "the gateway granted port 0", 1, 0},
      {"NAT-PMP grants a lifetime of 0", kSilent, NatPmpReply(4711, 0), Outcome::kRefused,
       "NAT-PMP", "the gateway granted a lifetime of 0, which deletes the mapping", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New Scripts and a new listener for each row, so the counts start at 0 and mReports[0]
    // belongs to this row.
    mUpnp = std::make_shared<Script>();
    mNatPmp = std::make_shared<Script>();
    mListener = new RecordingListener();
    mUpnp->Answer(c.upnp);
    mNatPmp->Answer(c.natpmp);
    Make();
    ASSERT_EQ(mMapper->Start(4711, nsCString("192.168.1.20"), mListener), NS_OK);
    ASSERT_TRUE(AwaitReports(1));
    const amPortMapReport& report = mListener->mReports[0];
    EXPECT_EQ(report.mOutcome, c.outcome);
    EXPECT_EQ(report.mProtocol, c.protocol);
    EXPECT_EQ(report.mDetail, c.detail);
    if (c.outcome == Outcome::kMapped) {
      EXPECT_EQ(report.mExternalAddress, "11.0.0.2");
      EXPECT_EQ(report.mExternalPort, 4711);
    }
    EXPECT_EQ(mNatPmp->mMaps.load(), c.natpmpAsked);
    // Read before Stop, since stopping takes a live mapping back and would turn the 0 of the first
    // row into 1.
    EXPECT_EQ(mUpnp->mUnmaps.load(), c.unmapped);
    EXPECT_FALSE(mListener->mOffMainThread);
    // The two thread checks point opposite ways: gateways are asked off the main thread, because
    // an exchange can block, and reports are delivered on it.
    EXPECT_TRUE(mUpnp->mOffMainThread.load());
    {
      // The worker is still running here and could write the request again, hence the lock.
      std::lock_guard<std::mutex> hold(mUpnp->mLock);
      EXPECT_EQ(mUpnp->mLastRequest.mPort, 4711);
      EXPECT_EQ(mUpnp->mLastRequest.mInternalAddress, "192.168.1.20");
      EXPECT_EQ(mUpnp->mLastRequest.mLeaseSeconds, 3600u);
    }
    EXPECT_EQ(mMapper->Stop(), NS_OK);
  }
}

TEST_F(PortMapperTest, RenewalFollowsALapseAndTheReturnOfTheMapping) {
  mUpnp->Answer(Granted("11.0.0.2", 1));
  // Both intervals are one second, so that renewals and new attempts fit well within the
  // ten-second waits.
  Make({std::chrono::seconds(1), std::chrono::seconds(1)});
  ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
  ASSERT_TRUE(AwaitReports(1));
  EXPECT_EQ(mListener->mReports[0].mOutcome, Outcome::kMapped);
  // Renewed before the lease of one second ends, and an unchanged answer
  // is not told again.
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return mUpnp->mMaps.load() >= 3; }, 10s));
  EXPECT_EQ(mListener->mReports.size(), 1u);

  // The router forgets everything and answers nobody for a while.
  mUpnp->Answer(kSilent);
  // The next renewal gets no answer, which changes the outcome from kMapped to kNoGateway, and a
  // change is reported.
  ASSERT_TRUE(AwaitReports(2));
  EXPECT_EQ(mListener->mReports[1].mOutcome, Outcome::kNoGateway);
  // It comes back: the next attempt maps again.
  mUpnp->Answer(Granted("11.0.0.2", 1));
  ASSERT_TRUE(AwaitReports(3));
  EXPECT_EQ(mListener->mReports[2].mOutcome, Outcome::kMapped);
  // A lapsed mapping is not taken back; Unmap is for grants turned down and for Stop, which
  // TearDown calls only after this check.
  EXPECT_EQ(mUpnp->mUnmaps.load(), 0);
}

TEST_F(PortMapperTest, ALeaseWithoutEndOrLongerThanAskedIsRenewedAsTheAskedOne) {
  // A router that restarts forgets even the leases it called endless.
  for (const std::uint32_t lease : {0u, 4294967295u}) {
    SCOPED_TRACE(lease);
    mUpnp = std::make_shared<Script>();
    mUpnp->Answer(Granted("11.0.0.2", lease));
    Make({std::chrono::seconds(1), std::chrono::seconds(1)});
    ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
    // The second Map call is the proof: it can come within ten seconds only if renewal follows the
    // lease of one second that was asked for, not the one granted.
    EXPECT_TRUE(NS_ProcessEventsUntil([&] { return mUpnp->mMaps.load() >= 2; }, 10s));
    EXPECT_EQ(mMapper->Stop(), NS_OK);
  }
}

TEST_F(PortMapperTest, ARenumberedRouterIsNoticedLongBeforeTheLeaseIsHalfOver) {
  // An hour's lease, as a real gateway grants it; the outside address is
  // checked every second here (every five minutes by default).
  mUpnp->Answer(Granted("11.0.0.2", 3600));
  // Half of the 3600-second lease is 1800 seconds, far beyond the ten seconds AwaitReports allows,
  // so the second report can only come from the address check, set to one second by the third
  // value.
  Make({std::chrono::seconds(3600), std::chrono::seconds(300), std::chrono::seconds(1)});
  ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
  ASSERT_TRUE(AwaitReports(1));
  EXPECT_EQ(mListener->mReports[0].mExternalAddress, "11.0.0.2");
  mUpnp->Answer(Granted("11.0.0.77", 3600));
  ASSERT_TRUE(AwaitReports(2)) << "the new outside address was not asked for";
  EXPECT_EQ(mListener->mReports[1].mOutcome, Outcome::kMapped);
  // The outcome is kMapped both times; a new external address alone is enough for another report.
  EXPECT_EQ(mListener->mReports[1].mExternalAddress, "11.0.0.77");
}

TEST_F(PortMapperTest, StopTakesTheMappingBackAndNothingIsToldAfterIt) {
  mNatPmp->Answer(Granted("11.0.0.2"));
  // With the wake-ups off Map posts nothing to the main loop, so the event the test waits for
  // below is the report itself.
  mUpnp->mWake = false;
  mNatPmp->mWake = false;
  Make();
  ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
  // The report is posted but not yet delivered when the mapper stops.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Only looks for pending events and runs none. NS_ProcessEventsUntil would deliver the report
  // and lose the moment between posting and delivery.
  while (!NS_HasPendingEvents() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(NS_HasPendingEvents());
  EXPECT_EQ(mMapper->Stop(), NS_OK);
  // Checked straight after Stop, without pumping the loop: the mapping has been taken back by the
  // time Stop returns. UPnP granted nothing, so it has nothing to give back.
  EXPECT_EQ(mNatPmp->mUnmaps.load(), 1);
  EXPECT_EQ(mUpnp->mUnmaps.load(), 0);
  // The posted report runs now, after Stop, and must not reach the listener.
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_TRUE(mListener->mReports.empty());
  // Stopping again, or a mapper that never ran, is fine.
  EXPECT_EQ(mMapper->Stop(), NS_OK);
}

TEST_F(PortMapperTest, StartRefusesWhatItCannotMap) {
  Make();
  EXPECT_EQ(mMapper->Start(4711, nsCString(), nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mMapper->Start(0, nsCString(), mListener), NS_ERROR_INVALID_ARG);
  // A valid IPv6 address is refused like plain nonsense, while an empty address is accepted, as
  // the successful Start below shows.
  EXPECT_EQ(mMapper->Start(4711, nsCString("fe80::1"), mListener), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mMapper->Start(4711, nsCString("not an address"), mListener), NS_ERROR_INVALID_ARG);
  // The same mapper starts after four refused calls, so a refused Start must leave no trace
  // behind.
  ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
  EXPECT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_ERROR_ALREADY_INITIALIZED);
}

// A gateway that holds its exchange until let go, deaf to the mapper's
// stopping, as libminiupnpc is while a gateway trickles its description.
struct Gate {
  // Guards the three flags, which only ever go from false to true.
  std::mutex mLock;
  std::condition_variable mChange;
  bool mOpen = false;      // under mLock
  bool mEntered = false;   // under mLock: Map is held
  bool mGone = false;      // under mLock: the protocol was destroyed

  // The pointer to member picks the flag to raise. All waiters are woken because the worker and
  // the watchdog may both be waiting for mOpen.
  void Set(bool Gate::*flag) {
    {
      std::lock_guard<std::mutex> hold(mLock);
      this->*flag = true;
    }
    mChange.notify_all();
  }
  // Returns at once if the flag is already set, so it does not matter whether Set or Await comes
  // first. False means the limit ran out with the flag still down.
  bool Await(bool Gate::*flag, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChange.wait_for(hold, limit, [&] { return this->*flag; });
  }
};

class HeldProtocol final : public amGatewayProtocol {
 public:
  explicit HeldProtocol(std::shared_ptr<Gate> gate) : mGate(std::move(gate)) {}
  // Runs when the mapper's side lets go of the protocol, which is how the test learns that the
  // abandoned worker has finished.
  ~HeldProtocol() override { mGate->Set(&Gate::mGone); }
  const char* Name() const override { return "UPnP-IGD"; }
  amGatewayGrant Map(const amGatewayRequest&) override {
    mGate->Set(&Gate::mEntered);
    mGate->Await(&Gate::mOpen, 1h);
    // A good grant that comes too late: the mapper is already stopped and must not report it.
    return Granted("11.0.0.2");
  }
  void Unmap() override {}

 private:
  std::shared_ptr<Gate> mGate;
};

TEST_F(PortMapperTest, AGatewayThatHoldsItsExchangeDoesNotHoldStop) {
  auto gate = std::make_shared<Gate>();
  amPortMapTiming timing;
  // Far below the watchdog's 20 seconds, so a Stop that gives up on the worker is easy to tell
  // from one that waits for the gateway.
  timing.mStopWait = 200ms;
  mMapper = new amPortMapper(
      [gate] {
        std::vector<std::unique_ptr<amGatewayProtocol>> protocols;
        protocols.push_back(std::make_unique<HeldProtocol>(gate));
        return protocols;
      },
      timing);
  ASSERT_EQ(mMapper->Start(4711, nsCString(), mListener), NS_OK);
  ASSERT_TRUE(gate->Await(&Gate::mEntered, 10s));
  // Should Stop wait for the gateway, this lets it go so the test ends.
  std::atomic<bool> forced{false};
  // Borrows a local variable and must be joined before the test returns. Keep fatal assertions out
  // from here to the join: leaving early would destroy a running std::thread and end the program.
  std::thread watchdog([gate, &forced] {
    if (!gate->Await(&Gate::mOpen, 20s)) {
      forced = true;
      gate->Set(&Gate::mOpen);
    }
  });
  EXPECT_EQ(mMapper->Stop(), NS_OK);
  // Taken before the gate is opened below, so it tells whether Stop returned while the gateway was
  // still held.
  const bool stoppedAlone = !forced;
  gate->Set(&Gate::mOpen);
  watchdog.join();
  EXPECT_TRUE(stoppedAlone) << "Stop waited for the gateway";
  // The worker left alone ends once the gateway answers, telling nothing.
  ASSERT_TRUE(gate->Await(&Gate::mGone, 10s));
  // Runs whatever the late worker might have posted, so that an unwanted report would show up in
  // the list.
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_TRUE(mListener->mReports.empty());
}

TEST(PortMapReportTest, OnlyAddressesTheInternetRoutesArePublic) {
  const std::pair<const char*, bool> cases[] = {
      {"11.0.0.2", true},        {"8.8.8.8", true},         {"100.63.255.255", true},
      {"100.128.0.1", true},     {"172.32.0.1", true},      {"198.20.0.1", true},
      {"10.1.2.3", false},       {"172.16.0.1", false},     {"172.31.255.254", false},
      {"192.168.1.1", false},    {"100.64.0.1", false},     {"100.127.255.254", false},
      {"127.0.0.1", false},      {"169.254.1.1", false},    {"0.0.0.0", false},
      {"192.0.2.5", false},      {"198.51.100.7", false},   {"203.0.113.9", false},
      {"198.18.0.1", false},     {"198.19.255.255", false}, {"224.0.0.1", false},
      {"240.0.0.1", false},      {"255.255.255.255", false}, {"", false},
      {"2001:db8::1", false},    {"11.0.0", false},         {"11.0.0.2 ", false},
      {"111111111111111111.1", false},
  };
  for (const auto& [address, isPublic] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(amIsPublicIPv4(address), isPublic);
  }
  // An IPv4 address is not global here even if it is public, and neither is the documentation
  // prefix 2001:db8.
  const std::pair<const char*, bool> six[] = {
      {"2a01:4f8::1", true}, {"2001:db8::1", false}, {"fe80::1", false},
      {"fd00::1", false},    {"::1", false},         {"11.0.0.2", false},
  };
  for (const auto& [address, global] : six) {
    SCOPED_TRACE(address);
    EXPECT_EQ(amIsGlobalIPv6(address), global);
  }
}

}  // namespace
