#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amServantDirectory.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/locator/amServantReach.h"
#include "siblings/servant/amServant.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/directory/directory_test_support.h"

// The servant lookup with a directory running in the process: real OpenDHT
// nodes, a real servant and the real locator on loopback.

namespace {

using namespace std::chrono_literals;

class LookupListener final : public amIServantLookupListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnServantLookup(amIServantLookup*, nsISupports* servant, PRUint32,
                           nsresult status) override {
    ++mCalls;
    mStatus = status;
    mServant = do_QueryInterface(servant);
    return NS_OK;
  }
  int mCalls = 0;
  nsresult mStatus = NS_ERROR_FAILURE;
  nsCOMPtr<amIServantInfo> mServant;

 private:
  ~LookupListener() override = default;
};
NS_IMPL_ISUPPORTS(LookupListener, amIServantLookupListener)

// Hands out one directory object as the process's directory service.
class DirectoryFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit DirectoryFactory(amIServantDirectory* directory) : mDirectory(directory) {}
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (outer) return NS_ERROR_NO_AGGREGATION;
    return mDirectory->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~DirectoryFactory() override = default;
  nsCOMPtr<amIServantDirectory> mDirectory;
};
NS_IMPL_ISUPPORTS(DirectoryFactory, nsIFactory)

amServantEndpoint Loopback(std::uint16_t port, const amKeyFingerprint& digest) {
  amServantEndpoint endpoint;
  EXPECT_TRUE(amParseServantAddress("127.0.0.1", endpoint));
  endpoint.mPort = port;
  endpoint.mKeyDigest = digest;
  return endpoint;
}

class ServantLookupDirectoryTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(mQueue)), NS_OK);
    ASSERT_TRUE(mBootstrap.Start());
    std::filesystem::create_directories(mRoot / "other");
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKey), NS_OK);
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), mOtherKey), NS_OK);
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    mServant = new amServant();
    ASSERT_EQ(mServant->StartWith(Loopback(0, mKey.mKeyDigest), mKey, mFiles), NS_OK);
    ASSERT_EQ(mServant->GetPort(&mLivePort), NS_OK);
    // Nothing listens on a port that was just bound and closed.
    mDeadPort = FreeLoopbackPort(SOCK_STREAM);

    mReader = NewDirectory();
    ASSERT_EQ(mReader->StartWith(LoopbackNode(mBootstrap.Port()), false, {}), NS_OK);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    nsCOMPtr<nsIFactory> factory = new DirectoryFactory(mReader);
    ASSERT_EQ(registrar->RegisterFactory(AM_SERVANTDIRECTORY_CID, "ServantDirectory",
                                         AM_SERVANTDIRECTORY_CONTRACTID, factory),
              NS_OK);
    ASSERT_EQ(
        amServantLocator_Create(nullptr, NS_GET_IID(amIServantLocator), getter_AddRefs(mLocator)),
        NS_OK);
  }
  void TearDown() override {
    for (auto& directory : mDirectories) directory->Stop();
    mDirectories.clear();
    mReader = nullptr;
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mFiles = nullptr;
    mLocator = nullptr;
    mQueue = nullptr;
    PlatformTest::TearDown();
  }

  nsCOMPtr<amServantDirectory> NewDirectory() {
    nsCOMPtr<amIServantDirectory> made;
    EXPECT_EQ(
        amServantDirectory_Create(nullptr, NS_GET_IID(amIServantDirectory), getter_AddRefs(made)),
        NS_OK);
    nsCOMPtr<amServantDirectory> directory = static_cast<amServantDirectory*>(made.get());
    mDirectories.push_back(directory);
    return directory;
  }

  // Stores `sealed` under the servant's location from a node of its own.
  void Store(const std::string& sealed) {
    nsCOMPtr<amServantDirectory> node = NewDirectory();
    ASSERT_EQ(node->StartWith(LoopbackNode(mBootstrap.Port()), false, {}), NS_OK);
    std::optional<bool> stored;
    ASSERT_EQ(node->Node().Put(
                  amDeriveDirectoryKeys(mKey.mKeyDigest).mLocation, sealed, ++mValueId,
                  [&](bool ok) { stored = ok; }, mQueue),
              NS_OK);
    NS_ProcessEventsUntil([&] { return stored.has_value(); }, 6s);
    ASSERT_TRUE(stored.value_or(false));
  }

  // What the pickup channel's first connection asks, from a worker thread.
  // `answered` is set before the answer wakes the main loop, so the test's
  // pump sees it.
  struct Awaited {
    std::atomic<bool> mAnswered{false};
    std::optional<amReachOutcome> mReached;  // once answered
    std::thread mWorker;
    ~Awaited() {
      if (mWorker.joinable()) mWorker.join();
    }
  };
  std::unique_ptr<Awaited> AwaitFromWorker(const amServantIdContents& id) {
    auto awaited = std::make_unique<Awaited>();
    nsCOMPtr<nsIEventQueue> queue = mQueue;
    Awaited* shared = awaited.get();
    awaited->mWorker = std::thread([id, queue, shared] {
      shared->mReached = amAwaitSharedReach(id, {});
      shared->mAnswered.store(true);
      queue->Dispatch(NS_NewRunnableFunction([] {}), nsIEventTarget::DISPATCH_NORMAL);
    });
    return awaited;
  }

  // The id of the servant with `endpoints` (one: a version-1 id).
  std::string IdOf(const std::vector<amServantEndpoint>& endpoints) {
    return endpoints.size() == 1 ? amEncodeServantId(endpoints.front())
                                 : amEncodeServantIdV2(mKey.mKeyDigest, endpoints);
  }

  nsCOMPtr<nsIEventQueue> mQueue;
  BootstrapNode mBootstrap;
  amServantKeyPair mKey, mOtherKey;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amServant> mServant;
  PRUint16 mLivePort = 0;
  std::uint16_t mDeadPort = 0;
  nsCOMPtr<amServantDirectory> mReader;  // the recipient's directory node
  std::vector<nsCOMPtr<amServantDirectory>> mDirectories;
  nsCOMPtr<amIServantLocator> mLocator;
  std::uint64_t mValueId = 0;
};

// A slip made before the servant moved names only endpoints where nothing
// answers now; the servant's record leads to where it is, for a version-1
// id and a version-2 one alike, and the pickup channel finds the same
// endpoint in the shared race.
TEST_F(ServantLookupDirectoryTest, AServantThatMovedIsFoundThroughItsRecord) {
  const amServantEndpoint dead = Loopback(mDeadPort, mKey.mKeyDigest);
  amServantEndpoint otherDead = dead;
  ASSERT_TRUE(amParseServantAddress("127.0.0.9", otherDead));
  otherDead.mKeyDigest = mKey.mKeyDigest;
  otherDead.mPort = mDeadPort;
  nsCOMPtr<amServantDirectory> publisher = NewDirectory();
  ASSERT_EQ(publisher->SetEndpoints({Endpoint("127.0.0.1", mLivePort)}), NS_OK);
  ASSERT_EQ(publisher->StartWith(LoopbackNode(mBootstrap.Port()), true, Profile().string()), NS_OK);
  std::optional<bool> stored;
  ASSERT_EQ(publisher->Publish([&](bool ok) { stored = ok; }), NS_OK);
  NS_ProcessEventsUntil([&] { return stored.has_value(); }, 6s);
  ASSERT_TRUE(stored.value_or(false));

  const std::vector<std::vector<amServantEndpoint>> ids = {{dead}, {dead, otherDead}};
  for (const auto& endpoints : ids) {
    SCOPED_TRACE(std::to_string(endpoints.size()) + " endpoints in the id");
    const std::string id = IdOf(endpoints);
    nsCOMPtr<LookupListener> listener = new LookupListener();
    nsCOMPtr<amIServantLookup> lookup;
    ASSERT_EQ(mLocator->LookupServant(id, 0x200, 0, listener, mQueue, getter_AddRefs(lookup)),
              NS_OK);
    EXPECT_EQ(listener->mCalls, 0);
    std::optional<amServantIdContents> contents = amDecodeServantIdContents(id);
    ASSERT_TRUE(contents);
    auto channel = AwaitFromWorker(*contents);
    NS_ProcessEventsUntil(
        [&] { return listener->mCalls > 0 && channel->mAnswered.load(); },
        20s);
    ASSERT_EQ(listener->mCalls, 1);
    EXPECT_EQ(listener->mStatus, NS_OK);
    ASSERT_TRUE(listener->mServant);
    PRUint16 port = 0;
    listener->mServant->GetPort(&port);
    EXPECT_EQ(port, mLivePort);
    ASSERT_TRUE(channel->mAnswered.load());
    const std::optional<amReachOutcome>& reached = channel->mReached;
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->mStatus, NS_OK);
    EXPECT_EQ(reached->mWinner.mPort, mLivePort);
    lookup->Cancel();
    amForgetReachedServant(*contents);
  }
}

// Anyone may store values under the servant's location: records that name
// the live servant but carry another key, a broken signature or a lapsed
// validity, and a value of junk, are all passed over, and the lookup ends
// without a servant once the directory's lookup ended.
TEST_F(ServantLookupDirectoryTest, OnlyHostileRecordsEndAsNotFound) {
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  const std::vector<amRecordEndpoint> live = {Endpoint("127.0.0.1", mLivePort)};
  amServantRecord otherKey = SignedRecord(mOtherKey, now * 1000, now + 3600, live);
  amServantRecord badSignature = SignedRecord(mKey, now * 1000, now + 3600, live);
  badSignature.mSignature[badSignature.mSignature.size() / 2] ^= 0x20;
  amServantRecord lapsed = SignedRecord(mKey, now * 1000, now - 10, live);
  Store(Sealed(otherKey, mKey.mKeyDigest));
  Store(Sealed(badSignature, mKey.mKeyDigest));
  Store(Sealed(lapsed, mKey.mKeyDigest));
  Store(std::string(900, 'x'));

  const std::string id = IdOf({Loopback(mDeadPort, mKey.mKeyDigest)});
  nsCOMPtr<LookupListener> listener = new LookupListener();
  nsCOMPtr<amIServantLookup> lookup;
  ASSERT_EQ(mLocator->LookupServant(id, 0x200, 0, listener, mQueue, getter_AddRefs(lookup)),
            NS_OK);
  std::optional<amServantIdContents> contents = amDecodeServantIdContents(id);
  ASSERT_TRUE(contents);
  // The lookup holds the process's race of the id until it ends, and a
  // winner would be kept after it: the race can be claimed anew only once
  // the lookup ended without finding the servant. The directory's lookup
  // is bounded (kDefaultLookupTimeoutMs), so is this.
  bool over = false;
  NS_ProcessEventsUntil(
      [&] {
        if (std::shared_ptr<amSharedReachClaim> claim = amClaimSharedReach(*contents)) {
          amReachOutcome released;
          released.mStatus = NS_BINDING_ABORTED;
          amPublishSharedReach(claim, released);
          over = true;
        }
        return over;
      },
      20s);
  ASSERT_TRUE(over);
  NS_ProcessPendingEvents();
  EXPECT_EQ(listener->mCalls, 0);
  lookup->Cancel();
}

}  // namespace
