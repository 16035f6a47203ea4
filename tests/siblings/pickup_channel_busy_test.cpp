#include "siblings/pickup/amPickupChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/io/nsIFile.h"
#include "platform/net/nsIInputStream.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "siblings/servant/amServant.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/fake_servant.h"
#include "tests/siblings/tls_test_support.h"

// The pickup channel against the real servant when the servant is over its
// connection limits: many recipients behind one address, each asking over
// several connections.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes what a channel hands out, and the order of the calls.
class Collector final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS

  nsresult OnStartRequest(nsIRequest*, nsISupports*) override {
    if (mStarts > 0 || mStops > 0) mOrderBroken = true;
    ++mStarts;
    return NS_OK;
  }
  nsresult OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* input, PRUint32 offset,
                           PRUint32 count) override {
    if (mStarts != 1 || mStops > 0 || offset != mData.size()) mOrderBroken = true;
    std::string piece(count, '\0');
    PRUint32 got = 0;
    if (NS_FAILED(input->Read(piece.data(), count, &got)) || got != count) mOrderBroken = true;
    mData.append(piece, 0, got);
    return NS_OK;
  }
  nsresult OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    if (mStarts != 1) mOrderBroken = true;
    ++mStops;
    mStatus = status;
    return NS_OK;
  }

  int mStarts = 0, mStops = 0;
  bool mOrderBroken = false;
  std::string mData;
  nsresult mStatus = NS_ERROR_UNEXPECTED;

 private:
  ~Collector() override = default;
};

NS_IMPL_ISUPPORTS(Collector, nsIStreamListener, nsIRequestObserver)

constexpr char kFolder[] = "Crowd-abcdefghijklmnop";
constexpr char kFile[] = "Crowd.parc";

class PickupChannelBusyTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    std::mt19937 random(7);
    // Five segments of 16 KiB and a piece: small, but enough for four
    // connections.
    mData.resize(5 * kSegment + 777);
    for (char& c : mData) c = static_cast<char>(random());
    mHandler = new amPickupProtocolHandler();
  }
  void TearDown() override {
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mShared = nullptr;
    mFiles = nullptr;
    mHandler = nullptr;
    PlatformTest::TearDown();
  }

  // The real servant with its limits, sharing mData.
  void StartServant(PRUint32 maxPerClient) {
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    const fs::path archive = mRoot / "archive" / kFolder / kFile;
    fs::create_directories(archive.parent_path());
    WriteFile(archive, mData);
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(archive.string(), getter_AddRefs(file)), NS_OK);
    ASSERT_EQ(mFiles->ShareFile(file, getter_AddRefs(mShared)), NS_OK);
    mServant = new amServant();
    ASSERT_EQ(mServant->SetLimits(0, maxPerClient, 0, 0), NS_OK);
    amServantEndpoint listen;
    amParseServantAddress("127.0.0.1", listen);
    ASSERT_EQ(mServant->StartWith(listen, mKeyPair, mFiles), NS_OK);
    mServant->GetPort(&mPort);
  }

  // A channel for the whole file over four connections, a segment each.
  nsCOMPtr<nsIChannel> Channel(long patienceMs = 30000, long waitMaxMs = 10000) {
    amServantEndpoint endpoint;
    amParseServantAddress("127.0.0.1", endpoint);
    endpoint.mPort = mPort;
    endpoint.mKeyDigest = mKeyPair.mKeyDigest;
    const std::string spec = "pickup://" + amEncodeServantId(endpoint) + "/" + kFolder +
                             "/Crowd.stub?parc=" + kFile;
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(mHandler->NewURI(spec, nullptr, nullptr, getter_AddRefs(uri)), NS_OK);
    nsCOMPtr<amIPickupURL> url = do_QueryInterface(uri);
    if (!url) return nullptr;
    url->SetOffset(0);
    url->SetLength(static_cast<PRUint32>(mData.size()));
    amPickupSettings settings;
    settings.mStreams = 4;
    settings.mSegmentSize = kSegment;
    settings.mBufferSize = 8 * 1024;
    settings.mBuffers = 2;
    settings.mBusyPatienceMs = patienceMs;
    settings.mBusyWaitMaxMs = waitMaxMs;
    return nsCOMPtr<nsIChannel>(new amPickupChannel(url, settings));
  }

  nsCOMPtr<Collector> Open(nsIChannel* channel) {
    nsCOMPtr<Collector> collector = new Collector();
    EXPECT_EQ(channel->AsyncOpen(collector, nullptr), NS_OK);
    return collector;
  }

  PRUint32 ServedRequests() const {
    PRUint32 requests = 0;
    mShared->GetRequestCount(&requests);
    return requests;
  }

  static constexpr std::size_t kSegment = 16 * 1024;

  amServantKeyPair mKeyPair;
  std::string mData;
  nsCOMPtr<amPickupProtocolHandler> mHandler;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amISharedFile> mShared;
  nsCOMPtr<amServant> mServant;
  PRUint16 mPort = 0;
};

TEST_F(PickupChannelBusyTest, FurtherConnectionsTurnedAwayLeaveTheLoadToTheOneThatIsServed) {
  // One connection per client address: every further one hears 503.
  StartServant(1);
  nsCOMPtr<nsIChannel> channel = Channel();
  nsCOMPtr<Collector> load = Open(channel);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return load->mStops > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(load->mStatus, NS_OK) << NS_ErrorName(load->mStatus);
  EXPECT_FALSE(load->mOrderBroken);
  EXPECT_TRUE(load->mData == mData);
  // Every segment was served once, over the one connection.
  EXPECT_EQ(ServedRequests(), (mData.size() + kSegment - 1) / kSegment);
}

TEST_F(PickupChannelBusyTest, TheOnlyConnectionWaitsOutABusyServantBoundedly) {
  struct Case {
    const char* name;
    bool freed;         // the place that was taken comes free while the load waits
    long patienceMs;    // how long the load may wait on the busy servant
    nsresult expected;  // how the load ends
  };
  const Case cases[] = {
      {"the servant has room again", true, 20000, NS_OK},
      {"the servant stays busy", false, 2000, NS_ERROR_SERVANT_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A servant of its own for each case, so that nothing of the last one
    // still holds the one place.
    StartServant(1);
    // Another recipient behind the same address holds the one place.
    RawTlsClient other;
    ASSERT_TRUE(other.Connect(mPort));
    const auto opened = Clock::now();
    nsCOMPtr<nsIChannel> channel = Channel(c.patienceMs);
    nsCOMPtr<Collector> load = Open(channel);
    // A busy servant is no reason to fail at once.
    EXPECT_FALSE(
        NS_ProcessEventsUntil([&] { return load->mStops > 0; }, std::chrono::milliseconds(700)));
    if (c.freed) other.Close();
    ASSERT_TRUE(NS_ProcessEventsUntil([&] { return load->mStops > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(load->mStatus, c.expected) << NS_ErrorName(load->mStatus);
    EXPECT_FALSE(load->mOrderBroken);
    if (c.expected == NS_OK) {
      EXPECT_TRUE(load->mData == mData);
    } else {
      EXPECT_TRUE(load->mData.empty());
      // It gave up after its patience, not much later.
      EXPECT_LT(Clock::now() - opened, std::chrono::seconds(10));
    }
    other.Close();
    mServant->Stop();
  }
}

TEST_F(PickupChannelBusyTest, AServantThatSaysComeBackInAnHourIsAskedAgainSoonerAndGivenUp) {
  FakeServant servant(mKeyPair, mData, FakeServant::Behaviour::kBusyForAnHour);
  mPort = servant.Port();
  const auto opened = Clock::now();
  nsCOMPtr<nsIChannel> channel = Channel(3000, 1000);
  nsCOMPtr<Collector> load = Open(channel);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return load->mStops > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(load->mStatus, NS_ERROR_SERVANT_BUSY) << NS_ErrorName(load->mStatus);
  EXPECT_FALSE(load->mOrderBroken);
  EXPECT_TRUE(load->mData.empty());
  // A wait of at most a second at a time, three seconds in all: the first
  // request and three more.
  EXPECT_EQ(servant.Requests().size(), 4u);
  EXPECT_LT(Clock::now() - opened, std::chrono::seconds(10));
}

TEST_F(PickupChannelBusyTest, FiftyRecipientsBehindOneAddressAllGetTheParcel) {
  // The servant's own limits: 32 connections from one address, while 50
  // recipients ask over four connections each.
  StartServant(0);
  constexpr int kRecipients = 50;
  std::vector<nsCOMPtr<nsIChannel>> channels;
  std::vector<nsCOMPtr<Collector>> loads;
  for (int i = 0; i < kRecipients; ++i) {
    channels.push_back(Channel());
    ASSERT_TRUE(channels.back());
    loads.push_back(Open(channels.back()));
  }
  const auto allStopped = [&] {
    for (const auto& load : loads) {
      if (load->mStops == 0) return false;
    }
    return true;
  };
  ASSERT_TRUE(NS_ProcessEventsUntil(allStopped, std::chrono::seconds(60)));
  for (int i = 0; i < kRecipients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loads[i]->mStatus, NS_OK) << NS_ErrorName(loads[i]->mStatus);
    EXPECT_FALSE(loads[i]->mOrderBroken);
    EXPECT_TRUE(loads[i]->mData == mData);
  }
}

}  // namespace
