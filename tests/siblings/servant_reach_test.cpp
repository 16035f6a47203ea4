#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/locator/amServantReach.h"
#include "siblings/servant/amServant.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

amServantEndpoint At(const std::string& address, std::uint16_t port) {
  amServantEndpoint endpoint;
  EXPECT_TRUE(amParseServantAddress(address, endpoint)) << address;
  endpoint.mPort = port;
  return endpoint;
}

// A socket bound to `address` (port 0: a free one), listening or not. A
// listener that never accepts lets the kernel complete TCP set-up and then
// never answers the TLS hello: a peer that stalls. One that is only bound
// is a port nobody listens on: refused.
class Socket {
 public:
  Socket(const std::string& address, bool listen) {
    amServantEndpoint endpoint = At(address, 0);
    const int family = endpoint.mFamily == 6 ? AF_INET6 : AF_INET;
    mFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
      in4->sin_family = AF_INET;
      std::memcpy(&in4->sin_addr, endpoint.mAddress.data(), 4);
      length = sizeof *in4;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, endpoint.mAddress.data(), 16);
      length = sizeof *in6;
    }
    mBound = mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
             ::getsockname(mFd, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
             (!listen || ::listen(mFd, 8) == 0);
    mPort = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Socket() {
    if (mFd >= 0) ::close(mFd);
  }
  bool mBound = false;
  std::uint16_t mPort = 0;

 private:
  int mFd = -1;
};

bool HaveIPv6Loopback() { return Socket("::1", false).mBound; }

// Real servants on loopback: one with the key the ids pin, one with another
// key (another profile's), as an interceptor would present.
class ServantReachTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    fs::create_directories(mRoot / "other");
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), mOtherKeyPair), NS_OK);
    ASSERT_NE(mKeyPair.mKeyDigest, mOtherKeyPair.mKeyDigest);
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    mRight = new amServant();
    mWrong = new amServant();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(mQueue)), NS_OK);
  }
  void TearDown() override {
    mRight->Stop();
    mWrong->Stop();
    mRight = nullptr;
    mWrong = nullptr;
    mFiles = nullptr;
    mQueue = nullptr;
    PlatformTest::TearDown();
  }

  std::uint16_t Start(amServant* servant, const amServantKeyPair& keyPair,
                      const std::string& address) {
    EXPECT_EQ(servant->StartWith(At(address, 0), keyPair, mFiles), NS_OK);
    PRUint16 port = 0;
    servant->GetPort(&port);
    EXPECT_NE(port, 0);
    return port;
  }

  amReachOutcome Race(const std::vector<amServantEndpoint>& endpoints, amReachTiming timing = {}) {
    return amRaceServantEndpoints(endpoints, mKeyPair.mKeyDigest, {}, timing);
  }

  amServantKeyPair mKeyPair;
  amServantKeyPair mOtherKeyPair;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amServant> mRight;
  nsCOMPtr<amServant> mWrong;
  nsCOMPtr<nsIEventQueue> mQueue;
};

std::string Shown(const amServantEndpoint& endpoint) {
  return amServantAddressText(endpoint) + "/" + std::to_string(endpoint.mPort);
}

TEST_F(ServantReachTest, TheLiveEndpointWinsOverDeadOnes) {
  const std::uint16_t live = Start(mRight, mKeyPair, "127.0.0.1");
  Socket refused("127.0.0.2", false);
  Socket stalled("127.0.0.3", true);
  ASSERT_TRUE(refused.mBound && stalled.mBound);
  struct Case {
    std::string label;
    std::vector<amServantEndpoint> endpoints;
  };
  const std::vector<Case> cases = {
      {"a refused endpoint first", {At("127.0.0.2", refused.mPort), At("127.0.0.1", live)}},
      {"a stalled endpoint first", {At("127.0.0.3", stalled.mPort), At("127.0.0.1", live)}},
      {"the live one among three dead",
       {At("127.0.0.3", stalled.mPort), At("127.0.0.2", refused.mPort),
        At("127.0.0.3", stalled.mPort == 65535 ? 1 : stalled.mPort), At("127.0.0.1", live)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const amReachOutcome outcome = Race(c.endpoints);
    ASSERT_EQ(outcome.mStatus, NS_OK) << NS_ErrorName(outcome.mStatus);
    EXPECT_EQ(Shown(outcome.mWinner), "127.0.0.1/" + std::to_string(live));
    EXPECT_EQ(outcome.mWinner.mKeyDigest, mKeyPair.mKeyDigest);
    EXPECT_TRUE(outcome.mOtherKey.empty());
  }
}

TEST_F(ServantReachTest, IPv6IsPreferredWhenBothAreLive) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  // Dual-stack: the same servant on 127.0.0.1 and ::1.
  const std::uint16_t port = Start(mRight, mKeyPair, "::");
  // Given in the id's order IPv4 first, IPv6 still starts first and wins;
  // a long stagger keeps a slow handshake on a loaded machine from letting
  // IPv4 start before it ends.
  amReachTiming timing;
  timing.mStagger = std::chrono::milliseconds(3000);
  const amReachOutcome outcome = Race({At("127.0.0.1", port), At("::1", port)}, timing);
  ASSERT_EQ(outcome.mStatus, NS_OK) << NS_ErrorName(outcome.mStatus);
  EXPECT_EQ(Shown(outcome.mWinner), "::1/" + std::to_string(port));
}

TEST_F(ServantReachTest, AnotherKeyIsNeverUsedAndIsReported) {
  const std::uint16_t wrong = Start(mWrong, mOtherKeyPair, "127.0.0.1");
  const std::uint16_t right = Start(mRight, mKeyPair, "127.0.0.1");
  amTakeOtherKeyEndpoints(mKeyPair.mKeyDigest);  // whatever earlier cases met
  // The wrong key answers first; the right one a stagger later still wins.
  amReachOutcome outcome = Race({At("127.0.0.1", wrong), At("127.0.0.1", right)});
  ASSERT_EQ(outcome.mStatus, NS_OK) << NS_ErrorName(outcome.mStatus);
  EXPECT_EQ(outcome.mWinner.mPort, right);
  ASSERT_EQ(outcome.mOtherKey.size(), 1u);
  EXPECT_EQ(outcome.mOtherKey[0].mPort, wrong);

  // Only the wrong key answers: a possible interception, never a winner.
  Socket refused("127.0.0.2", false);
  outcome = Race({At("127.0.0.1", wrong), At("127.0.0.2", refused.mPort)});
  EXPECT_EQ(outcome.mStatus, AM_ERROR_SERVANT_KEY_MISMATCH) << NS_ErrorName(outcome.mStatus);
  ASSERT_EQ(outcome.mOtherKey.size(), 1u);
  EXPECT_EQ(outcome.mOtherKey[0].mPort, wrong);

  // Both races are remembered for whoever ends the pickup, the endpoint
  // once, until they are taken.
  const std::vector<amServantEndpoint> met = amTakeOtherKeyEndpoints(mKeyPair.mKeyDigest);
  ASSERT_EQ(met.size(), 1u);
  EXPECT_EQ(Shown(met[0]), "127.0.0.1/" + std::to_string(wrong));
  EXPECT_TRUE(amTakeOtherKeyEndpoints(mKeyPair.mKeyDigest).empty());
  EXPECT_TRUE(amTakeOtherKeyEndpoints(mOtherKeyPair.mKeyDigest).empty());
}

TEST_F(ServantReachTest, NothingAliveEndsInBoundedTime) {
  Socket refused("127.0.0.2", false);
  Socket stalled("127.0.0.3", true);
  ASSERT_TRUE(refused.mBound && stalled.mBound);
  amReachTiming timing;
  timing.mAttemptTimeout = std::chrono::milliseconds(600);
  struct Case {
    std::string label;
    std::vector<amServantEndpoint> endpoints;
    nsresult status;
  };
  const std::vector<Case> cases = {
      {"every endpoint refuses",
       {At("127.0.0.2", refused.mPort), At("127.0.0.4", refused.mPort)},
       NS_ERROR_CONNECTION_REFUSED},
      {"one stalls",
       {At("127.0.0.2", refused.mPort), At("127.0.0.3", stalled.mPort)},
       NS_ERROR_NET_TIMEOUT},
      {"four stall",
       {At("127.0.0.3", stalled.mPort), At("127.0.0.3", stalled.mPort),
        At("127.0.0.3", stalled.mPort), At("127.0.0.3", stalled.mPort)},
       NS_ERROR_NET_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Clock::time_point start = Clock::now();
    const amReachOutcome outcome = Race(c.endpoints, timing);
    EXPECT_EQ(outcome.mStatus, c.status) << NS_ErrorName(outcome.mStatus);
    // The bound: the last start plus one attempt's time, with a wide margin
    // for a loaded machine; an endless race would not end at all.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  }
  // A stop ends a race at once, whatever is still pending.
  const amReachOutcome stopped = amRaceServantEndpoints({At("127.0.0.3", stalled.mPort)},
                                                        mKeyPair.mKeyDigest, [] { return true; });
  EXPECT_EQ(stopped.mStatus, NS_BINDING_ABORTED);
}

TEST_F(ServantReachTest, TheSharedRaceRemembersItsWinner) {
  const std::uint16_t live = Start(mRight, mKeyPair, "127.0.0.1");
  Socket refused("127.0.0.2", false);
  amServantIdContents id;
  id.mKeyDigest = mKeyPair.mKeyDigest;
  id.mEndpoints = {At("127.0.0.2", refused.mPort), At("127.0.0.1", live)};
  amReachOutcome first = amReachServant(id, {});
  ASSERT_EQ(first.mStatus, NS_OK);
  // With the servant gone, the remembered winner still answers at once ...
  mRight->Stop();
  amReachOutcome remembered = amReachServant(id, {});
  ASSERT_EQ(remembered.mStatus, NS_OK);
  EXPECT_EQ(remembered.mWinner, first.mWinner);
  // ... until it is forgotten after a failed connection.
  amForgetReachedServant(id);
  EXPECT_EQ(amReachServant(id, {}).mStatus, NS_ERROR_CONNECTION_REFUSED);
}

class RecordingListener final : public amIServantLookupListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnServantLookup(amIServantLookup*, nsISupports* servant, PRUint32,
                           nsresult status) override {
    ++mCalls;
    mServant = do_QueryInterface(servant);
    mStatus = status;
    return NS_OK;
  }
  int mCalls = 0;
  nsCOMPtr<amIServantInfo> mServant;
  nsresult mStatus = NS_ERROR_UNEXPECTED;

 private:
  ~RecordingListener() override = default;
};
NS_IMPL_ISUPPORTS(RecordingListener, amIServantLookupListener)

TEST_F(ServantReachTest, TheLocatorsLookupAnswersTheReachedEndpoint) {
  const std::uint16_t wrong = Start(mWrong, mOtherKeyPair, "127.0.0.1");
  const std::uint16_t live = Start(mRight, mKeyPair, "127.0.0.1");
  Socket refused("127.0.0.2", false);
  nsCOMPtr<amIServantLocator> locator;
  ASSERT_EQ(
      amServantLocator_Create(nullptr, NS_GET_IID(amIServantLocator), getter_AddRefs(locator)),
      NS_OK);
  const auto lookUp = [&](const std::vector<amServantEndpoint>& endpoints,
                          nsCOMPtr<RecordingListener>& listener) {
    listener = new RecordingListener();
    nsCOMPtr<amIServantLookup> lookup;
    EXPECT_EQ(locator->LookupServant(amEncodeServantIdV2(mKeyPair.mKeyDigest, endpoints), 0x200, 0,
                                     listener, mQueue, getter_AddRefs(lookup)),
              NS_OK);
    EXPECT_EQ(listener->mCalls, 0);
    return lookup;
  };

  nsCOMPtr<RecordingListener> found;
  nsCOMPtr<amIServantLookup> lookup =
      lookUp({At("127.0.0.2", refused.mPort), At("127.0.0.1", live)}, found);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return found->mCalls > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(found->mStatus, NS_OK);
  ASSERT_TRUE(found->mServant);
  nsCString address, fingerprint;
  PRUint16 port = 0;
  PRUint32 count = 0;
  found->mServant->GetAddress(address);
  found->mServant->GetPort(&port);
  found->mServant->GetKeyFingerprint(fingerprint);
  found->mServant->GetEndpointCount(&count);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, live);
  EXPECT_EQ(fingerprint, amServantKeyFingerprint(mKeyPair.mKeyDigest));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(lookup->Cancel(), NS_OK);

  // Only another key: told as such, with no servant.
  nsCOMPtr<RecordingListener> intercepted;
  lookup = lookUp({At("127.0.0.1", wrong), At("127.0.0.2", refused.mPort)}, intercepted);
  ASSERT_TRUE(
      NS_ProcessEventsUntil([&] { return intercepted->mCalls > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(intercepted->mStatus, AM_ERROR_SERVANT_KEY_MISMATCH);
  EXPECT_FALSE(intercepted->mServant);

  // Nothing alive: never answered; a lookup cancelled while it races is not
  // answered either, and its worker ends with it.
  nsCOMPtr<RecordingListener> none;
  lookup = lookUp({At("127.0.0.2", refused.mPort), At("127.0.0.4", refused.mPort)}, none);
  nsCOMPtr<RecordingListener> cancelled;
  Socket stalled("127.0.0.3", true);
  nsCOMPtr<amIServantLookup> racing =
      lookUp({At("127.0.0.3", stalled.mPort), At("127.0.0.5", refused.mPort)}, cancelled);
  EXPECT_EQ(racing->Cancel(), NS_OK);
  // One let go of while it races: it ends with its worker, never answered.
  nsCOMPtr<RecordingListener> dropped;
  lookUp({At("127.0.0.3", stalled.mPort), At("127.0.0.6", refused.mPort)}, dropped);
  // Posted after both: once it is answered, the others had their turn.
  nsCOMPtr<RecordingListener> last;
  nsCOMPtr<amIServantLookup> after =
      lookUp({At("127.0.0.2", refused.mPort), At("127.0.0.1", live)}, last);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return last->mCalls > 0; }, std::chrono::seconds(20)));
  NS_ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(none->mCalls, 0);
  EXPECT_EQ(cancelled->mCalls, 0);
  EXPECT_EQ(dropped->mCalls, 0);
}

}  // namespace
