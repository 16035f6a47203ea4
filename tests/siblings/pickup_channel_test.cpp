/*
 * Drives pickup channels over loopback against either the real servant or a FakeServant with a
 * chosen behaviour, and compares what arrives with the bytes in mData. The fixture puts the
 * server's port and a key digest into a pickup spec, so a server has to be up before its channel
 * is built, and mData has to have its final content before the server gets it. Channels come from
 * the protocol handler, which goes by the preferences, or are built directly with small segments.
 * Most tests then open the channel through Run, which pumps the main loop while a
 * RecordingListener gathers bytes, progress and status and flags calls that come out of order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIInputStream.h"
#include "platform/net/nsNetUtil.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantReach.h"
#include "siblings/pickup/amPickupChannel.h"
#include "siblings/pickup/amPickupFailures.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "siblings/servant/amServant.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/fake_servant.h"

namespace {

namespace fs = std::filesystem;
using Behaviour = FakeServant::Behaviour;

// Hears a channel as the persist would, and checks the order of the calls.
class RecordingListener final : public nsIStreamListener,
                                public nsIInterfaceRequestor,
                                public nsIProgressEventSink {
 public:
  NS_DECL_ISUPPORTS

  nsresult OnStartRequest(nsIRequest* /*request*/, nsISupports* /*context*/) override {
    // A second start, or a start after the stop, breaks the contract. The flag is only recorded
    // here and checked by the test afterwards, so a broken order does not cut the load short.
    if (mStarts > 0 || mStops > 0) mOrderBroken = true;
    ++mStarts;
    // Suspending inside the first callback is the earliest point at which the listener can hold
    // the load back. mSuspended stays set until the test clears it, so data that slips through in
    // between is flagged in OnDataAvailable.
    if (mSuspendAtStart) {
      mChannel->Suspend();
      mSuspended = true;
    }
    return NS_OK;
  }
  nsresult OnDataAvailable(nsIRequest* /*request*/, nsISupports* /*context*/, nsIInputStream* input,
                           PRUint32 offset, PRUint32 count) override {
    if (mStarts != 1 || mStops > 0 || mSuspended) mOrderBroken = true;
    // The offset counts from the start of the requested range, not of the file: a load from byte
    // 5000 still begins with offset 0. Comparing it with what has been gathered catches gaps,
    // repeats and swapped pieces.
    if (offset != static_cast<PRUint32>(mData.size())) mOrderBroken = true;
    ++mDataCalls;
    // Read in pieces, as the persist does.
    char piece[65536];
    PRUint32 left = count;
    // Read may return less than asked, so the loop goes on until count is used up. A failure or a
    // read of 0 bytes before that means the channel announced more than its stream holds; breaking
    // out also keeps the loop from spinning.
    while (left > 0) {
      PRUint32 got = 0;
      if (NS_FAILED(input->Read(piece, std::min<PRUint32>(left, sizeof piece), &got)) || !got) {
        mOrderBroken = true;
        break;
      }
      mData.append(piece, got);
      left -= got;
    }
    // Zero means the listener does not cancel. The check comes after the piece is stored, so mData
    // holds everything delivered up to the cancel, and a test can resume from exactly that size.
    if (mCancelAfterBytes && mData.size() >= mCancelAfterBytes) {
      mChannel->Cancel(NS_BINDING_ABORTED);
    }
    return NS_OK;
  }
  nsresult OnStopRequest(nsIRequest* /*request*/, nsISupports* /*context*/,
                         nsresult status) override {
    // A stop needs a start before it even when the load fails before any data, so a refused
    // connection has to produce both calls too.
    if (mStarts != 1) mOrderBroken = true;
    ++mStops;
    mStatus = status;
    return NS_OK;
  }
  // The channel gets this object as its notification callbacks and asks it here for a progress
  // sink. Answering through QueryInterface hands out the listener itself with its own reference;
  // other interfaces are turned down.
  nsresult GetInterface(const nsIID& iid, void** result) override {
    if (iid.Equals(NS_GET_IID(nsIProgressEventSink))) {
      return QueryInterface(iid, result);
    }
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  nsresult OnProgress(nsIRequest* /*request*/, nsISupports* /*context*/, PRUint64 progress,
                      PRUint64 progressMax) override {
    // Progress has to equal the bytes already stored, so it must be reported after the data it
    // counts, and it is relative to the range like the offsets above.
    if (progress != mData.size()) mOrderBroken = true;
    mProgress = progress;
    mProgressMax = progressMax;
    return NS_OK;
  }
  nsresult OnStatus(nsIRequest*, nsISupports*, nsresult, const char16_t*) override { return NS_OK; }

  nsIChannel* mChannel = nullptr;  // not owned: the test holds it
  bool mSuspendAtStart = false;
  // Set by OnStartRequest and cleared by the test just before it calls Resume.
  bool mSuspended = false;
  std::size_t mCancelAfterBytes = 0;
  int mStarts = 0, mStops = 0, mDataCalls = 0;
  bool mOrderBroken = false;
  std::string mData;
  // Starts as an error, so that a load that never stops cannot pass for one that ended with NS_OK.
  nsresult mStatus = NS_ERROR_UNEXPECTED;
  PRUint64 mProgress = 0, mProgressMax = 0;

 private:
  // Private because the object is reference counted: Release is what destroys it, and a listener
  // on the stack or a plain delete does not compile.
  ~RecordingListener() override = default;
};

// The interface list further down has to include nsIProgressEventSink, since GetInterface answers
// by way of QueryInterface and would otherwise find no sink.
NS_IMPL_ADDREF(RecordingListener)
NS_IMPL_RELEASE(RecordingListener)
NS_IMPL_QUERY_INTERFACE(RecordingListener, nsIStreamListener, nsIRequestObserver,
                        nsIInterfaceRequestor, nsIProgressEventSink)

class PickupChannelTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    // A folder of its own gives the second key pair, so that a server can show a key other than
    // the one an id names.
    fs::create_directory(mRoot / "other");
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), mOtherKeyPair), NS_OK);
    // The fixed seed makes the bytes the same in each run, and random content makes a shifted or
    // swapped piece show up in the comparison.
    std::mt19937 random(99);
    // 717133 bytes, which is ten segments of 64 KiB and a last one of 61773 bytes, so that a split
    // of the whole file ends in a short segment.
    mData.resize(700 * 1024 + 333);
    for (char& c : mData) c = static_cast<char>(random());
    nsCOMPtr<nsIPrefService> prefService = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_EQ(prefService->GetBranch("", getter_AddRefs(mPrefs)), NS_OK);
    // Stalls are given up after a second here.
    mPrefs->SetIntPref(kPickupLowSpeedTimePref, 1);
    // Works together with the time above: a transfer that stays below 1000 bytes a second for one
    // second counts as stalled. Without the pair the stalling servant would hold its test up for
    // longer.
    mPrefs->SetIntPref(kPickupLowSpeedLimitPref, 1000);
    mHandler = new amPickupProtocolHandler();
  }
  void TearDown() override {
    // The servant is stopped while the file service and the shared file are still referenced, and
    // all platform objects are let go before the base class takes the platform down. Tests that
    // use only a FakeServant have no mServant, hence the check.
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mShared = nullptr;
    mFiles = nullptr;
    mHandler = nullptr;
    mPrefs = nullptr;
    PlatformTest::TearDown();
  }

  // The digest is what the channel will demand of whoever answers at the port. Port and key pair
  // are separate arguments so that a test can name a key the server there does not hold.
  std::string Id(std::uint16_t port, const amServantKeyPair& keyPair) {
    amServantEndpoint endpoint;
    amParseServantAddress("127.0.0.1", endpoint);
    endpoint.mPort = port;
    endpoint.mKeyDigest = keyPair.mKeyDigest;
    return amEncodeServantId(endpoint);
  }

  // The real servant, sharing mData as FOLDER/NAME.
  void StartServant(const std::string& folder, const std::string& name) {
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    // Folder and file name on disk are the unescaped forms of the two names in the URL; the spec
    // has to carry them escaped.
    fs::create_directories(mRoot / "archive" / folder);
    WriteFile(mRoot / "archive" / folder / name, mData);
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(
        NS_NewNativeLocalFile((mRoot / "archive" / folder / name).string(), getter_AddRefs(file)),
        NS_OK);
    ASSERT_EQ(mFiles->ShareFile(file, getter_AddRefs(mShared)), NS_OK);
    mServant = new amServant();
    amServantEndpoint listen;
    amParseServantAddress("127.0.0.1", listen);
    ASSERT_EQ(mServant->StartWith(listen, mKeyPair, mFiles), NS_OK);
    // Read after the start, when the servant is listening; the specs are built from this port, so
    // StartServant comes before PickupSpec in each test that uses both.
    mServant->GetPort(&mServantPort);
  }

  // Goes through the handler, so the preferences decide about stalls and streams. A length of 0
  // asks for everything from the offset to the end of the file.
  nsCOMPtr<nsIChannel> Channel(const std::string& spec, PRUint32 offset, PRUint32 length) {
    nsCOMPtr<amIPickupURL> url = URL(spec, offset, length);
    if (!url) return nullptr;
    nsCOMPtr<nsIChannel> channel;
    EXPECT_EQ(mHandler->NewChannel(url, getter_AddRefs(channel)), NS_OK);
    return channel;
  }

  // A channel that splits what is large enough for it into segments of
  // 64 KiB, fetched over three connections, in buffers of 16 KiB.
  nsCOMPtr<nsIChannel> SegmentedChannel(const std::string& spec, PRUint32 offset, PRUint32 length) {
    nsCOMPtr<amIPickupURL> url = URL(spec, offset, length);
    if (!url) return nullptr;
    // The settings are passed directly instead of coming from the preferences, so the two stall
    // limits that SetUp puts there are repeated here.
    amPickupSettings settings;
    settings.mLowSpeedLimit = 1000;
    settings.mLowSpeedTimeS = 1;
    settings.mStreams = 3;
    settings.mSegmentSize = kSegment;
    settings.mBufferSize = 16 * 1024;
    // Two buffers of 16 KiB are 32 KiB, half a segment, so a segment does not fit into them at
    // once and the buffers have to be reused as the listener takes the data.
    settings.mBuffers = 2;
    return nsCOMPtr<nsIChannel>(new amPickupChannel(url, settings));
  }

  nsCOMPtr<amIPickupURL> URL(const std::string& spec, PRUint32 offset, PRUint32 length) {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(mHandler->NewURI(spec, nullptr, nullptr, getter_AddRefs(uri)), NS_OK);
    nsCOMPtr<amIPickupURL> url = do_QueryInterface(uri);
    EXPECT_TRUE(url);
    // EXPECT_TRUE notes the failure but carries on, so the null has to be caught here before the
    // range is set; the callers pass the null on.
    if (!url) return nullptr;
    url->SetOffset(offset);
    url->SetLength(length);
    return url;
  }

  // A running total for the shared file, not a count per load: a test that loads several times
  // takes the difference before and after. It needs StartServant first, which fills mShared.
  PRUint32 ServedRequests() const {
    PRUint32 requests = 0;
    mShared->GetRequestCount(&requests);
    return requests;
  }

  static constexpr PRUint32 kSegment = 64 * 1024;

  // Opens the channel and pumps the main loop until it stopped.
  nsCOMPtr<RecordingListener> Run(nsIChannel* channel,
                                  const std::function<void(RecordingListener*)>& prepare = {}) {
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    // The listener keeps a plain pointer, which is good only while the caller holds the channel.
    // With Run(Channel(...)) that is until the end of the statement, though the returned listener
    // lives on.
    listener->mChannel = channel;
    // Runs before the channel is opened, so that switches such as mCancelAfterBytes are in place
    // for the first callback.
    if (prepare) prepare(listener);
    channel->SetNotificationCallbacks(listener);
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_EQ(listener->mStarts, 0);  // never inside AsyncOpen
    bool pending = false;
    channel->IsPending(&pending);
    EXPECT_TRUE(pending);
    // Pumping events is what lets the channel's calls reach the listener on this thread. On a
    // timeout the function goes on, and the checks below report what is missing.
    EXPECT_TRUE(
        NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(listener->mOrderBroken);
    EXPECT_EQ(listener->mStops, 1);
    channel->IsPending(&pending);
    EXPECT_FALSE(pending);
    nsresult status = NS_OK;
    // The channel itself must report the same status as the one the listener heard, for failed and
    // cancelled loads as well.
    channel->GetStatus(&status);
    EXPECT_EQ(status, listener->mStatus);
    return listener;
  }

  std::string PickupSpec(std::uint16_t port, const amServantKeyPair& keyPair,
                         const std::string& folderEscaped, const std::string& fileEscaped) {
    return "pickup://" + Id(port, keyPair) + "/" + folderEscaped +
           "/Parcel.stub?parc=" + fileEscaped;
  }

  amServantKeyPair mKeyPair, mOtherKeyPair;
  std::string mData;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<amPickupProtocolHandler> mHandler;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amISharedFile> mShared;  // mData, as the servant shares it
  nsCOMPtr<amServant> mServant;
  PRUint16 mServantPort = 0;
};

TEST_F(PickupChannelTest, FetchesRangesFromTheServantByteForByte) {
  // A folder and a file name that need escaping on the way.
  const std::string folder = "Sommer 2026 K\xc3\xb6ln-q7k2m4x9z3b5c8d1";
  // The & would end the parc value if it went into the query unescaped, and the spaces and the
  // two-byte letter in the folder test the path in the same way.
  const std::string name = "Fotos & mehr.parc";
  StartServant(folder, name);
  const std::string spec = PickupSpec(mServantPort, mKeyPair, NS_EscapeURL(folder, esc_Directory),
                                      NS_EscapeURL(name, esc_Query | esc_Forced));
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  struct Case {
    PRUint32 offset, length;
  };
  // The cases take in both ends of the file: {size - 1, 0} is the last byte alone, and {300000,
  // size - 300000} names by its length the same end that a length of 0 would reach.
  for (const Case c : {Case{0, 0}, Case{1000, 0}, Case{1000, 4000}, Case{0, size},
                       Case{size - 1, 0}, Case{300000, size - 300000}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    nsCOMPtr<nsIChannel> channel = Channel(spec, c.offset, c.length);
    nsCOMPtr<RecordingListener> listener = Run(channel);
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    // With a length of 0 the rest of the file is expected: offset 1000 gives 717133 - 1000 =
    // 716133 bytes. Progress and content length are held to this number too, not to the size of
    // the file.
    std::size_t expected = c.length ? c.length : size - c.offset;
    EXPECT_TRUE(listener->mData == mData.substr(c.offset, expected));
    EXPECT_EQ(listener->mProgress, expected);
    EXPECT_EQ(listener->mProgressMax, expected);
    PRInt64 length = 0;
    channel->GetContentLength(&length);
    EXPECT_EQ(length, static_cast<PRInt64>(expected));
  }
}

TEST_F(PickupChannelTest, SendsTheRangeItWantsAndKeepsTheResumeExact) {
  struct Case {
    Behaviour behaviour;
    PRUint32 offset, length;
    std::string range;  // the Range header that must go out
  };
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  // A Range header names its last byte inclusively, so 100 bytes from 5000 are 5000-5099, and
  // without a length the end stays open. A load of the whole file with no length sends no Range at
  // all.
  const std::vector<Case> cases = {
      {Behaviour::kHonest, 0, 0, ""},
      {Behaviour::kHonest, 5000, 0, "bytes=5000-"},
      {Behaviour::kHonest, 5000, 100, "bytes=5000-5099"},
      // A server that ignores the Range: the first bytes are skipped.
      {Behaviour::kIgnoreRange, 5000, 0, "bytes=5000-"},
      {Behaviour::kIgnoreRange, 5000, 100, "bytes=5000-5099"},
      {Behaviour::kIgnoreRange, 0, size, "bytes=0-" + std::to_string(size - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " behaviour " + std::to_string(static_cast<int>(c.behaviour)));
    // Each case has a server of its own, so the recorded requests belong to this case alone.
    FakeServant server(mKeyPair, mData, c.behaviour);
    nsCOMPtr<nsIChannel> channel =
        Channel(PickupSpec(server.Port(), mKeyPair, "Folder-abcdefghijklmnop", "Parcel.parc"),
                c.offset, c.length);
    nsCOMPtr<RecordingListener> listener = Run(channel);
    EXPECT_EQ(server.LastRange(), c.range);
    // rfind with position 0 finds a match only at the very start, so this is a test for a prefix.
    // The path has to name the parcel, not the stub from the spec.
    EXPECT_EQ(
        server.Requests().back().rfind("GET /Folder-abcdefghijklmnop/Parcel.parc HTTP/1.1", 0), 0u);
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    std::size_t expected = c.length ? c.length : size - c.offset;
    // This holds for the server that ignores the range as well: of its whole file only the bytes
    // from 5000 on, and at most the 100 asked for, may reach the listener.
    EXPECT_TRUE(listener->mData == mData.substr(c.offset, expected));
  }
}

TEST_F(PickupChannelTest, MisbehavingServantsFailTheLoad) {
  struct Case {
    std::string label;
    Behaviour behaviour;
    PRUint32 offset, length;
    nsresult status;
  };
  // An answer that does not fit the request has to fail with a status of its own instead of being
  // trimmed to fit. The stall ends through the low speed preferences of SetUp, about a second
  // after the bytes stop.
  const std::vector<Case> cases = {
      {"closes mid-body", Behaviour::kCloseMidBody, 1000, 0, NS_ERROR_NET_RESET},
      {"sends a wider range", Behaviour::kWiderRange, 1000, 500, AM_PICKUP_ERROR_OTHER_RANGE},
      {"sends more bytes than the range", Behaviour::kEndlessBody, 1000, 500,
       AM_PICKUP_ERROR_TOO_MUCH},
      {"sends a shorter range", Behaviour::kShortRange, 1000, 500, AM_PICKUP_ERROR_OTHER_RANGE},
      {"stalls", Behaviour::kStall, 1000, 0, NS_ERROR_NET_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeServant server(mKeyPair, mData, c.behaviour);
    nsCOMPtr<nsIChannel> channel = Channel(
        PickupSpec(server.Port(), mKeyPair, "F-abcdefghijklmnop", "P.parc"), c.offset, c.length);
    nsCOMPtr<RecordingListener> listener = Run(channel);
    EXPECT_EQ(listener->mStatus, c.status) << NS_ErrorName(listener->mStatus);
    // Whatever came is a true prefix of the range, never a wrong byte.
    EXPECT_TRUE(listener->mData == mData.substr(c.offset, listener->mData.size()));
    // For the endless body this is the real check: however much the server sends, no more than the
    // 500 bytes asked for come through. With a length of 0 the bound is the rest of the file.
    EXPECT_LE(listener->mData.size(), c.length ? c.length : mData.size() - c.offset);
  }
}

TEST_F(PickupChannelTest, AnotherKeyFailsBeforeAnyData) {
  // The server shows mOtherKeyPair while the spec below carries the digest of mKeyPair.
  FakeServant server(mOtherKeyPair, mData, Behaviour::kHonest);
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(server.Port(), mKeyPair, "F-abcdefghijklmnop", "P.parc"), 0, 0);
  nsCOMPtr<RecordingListener> listener = Run(channel);
  EXPECT_EQ(listener->mStatus, AM_ERROR_SERVANT_KEY_MISMATCH) << NS_ErrorName(listener->mStatus);
  EXPECT_EQ(listener->mDataCalls, 0);
  // The server may have noted the connection as an empty request or not at all. Either way no HTTP
  // request went out, since the key is checked before the GET is sent.
  EXPECT_TRUE(server.Requests().empty() || server.Requests().back().empty());
}

TEST_F(PickupChannelTest, AnIdWhoseEndpointsNoneAnswersIsUnreachable) {
  // Two endpoints that take the connection and never say a word of TLS,
  // as a path that swallows everything does: the race gives both up.
  std::vector<amServantEndpoint> endpoints;
  std::vector<int> silent;
  for (int i = 0; i < 2; ++i) {
    // The sockets listen but are never accepted from. The kernel still completes the TCP
    // connection for the backlog, so connecting succeeds and the silence begins with the TLS
    // handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // The bind left the port at 0, so the kernel chose one; it has to be read back before it can
    // go into the id.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    silent.push_back(fd);
    amServantEndpoint endpoint;
    amParseServantAddress("127.0.0.1", endpoint);
    endpoint.mPort = ntohs(address.sin_port);
    endpoints.push_back(endpoint);
  }
  // This form of the id holds one key digest for several endpoints, which is what makes the
  // channel race them.
  nsCOMPtr<nsIChannel> channel =
      Channel("pickup://" + amEncodeServantIdV2(mKeyPair.mKeyDigest, endpoints) +
                  "/F-abcdefghijklmnop/Parcel.stub?parc=P.parc",
              0, 0);
  nsCOMPtr<RecordingListener> listener = Run(channel);
  EXPECT_EQ(listener->mStatus, AM_PICKUP_ERROR_UNREACHABLE) << NS_ErrorName(listener->mStatus);
  EXPECT_EQ(listener->mDataCalls, 0);
  // Closed only after the load has ended: closed earlier, the endpoints would refuse or reset
  // connections, which is a different failure from silence.
  for (int fd : silent) ::close(fd);
}

TEST_F(PickupChannelTest, ARememberedWinnerThatNowShowsAnotherKeyIsRacedAfresh) {
  const std::string folder = "F-abcdefghijklmnop";
  StartServant(folder, "P.parc");
  FakeServant stranger(mOtherKeyPair, mData, Behaviour::kHonest);
  amServantEndpoint strangerAt, servantAt;
  amParseServantAddress("127.0.0.1", strangerAt);
  strangerAt.mPort = stranger.Port();
  amParseServantAddress("127.0.0.1", servantAt);
  servantAt.mPort = mServantPort;
  // The stranger stands first and the real servant second; both are listed under the real
  // servant's digest, so only the second can pass the key check.
  const std::string id = amEncodeServantIdV2(mKeyPair.mKeyDigest, {strangerAt, servantAt});
  const std::optional<amServantIdContents> contents = amDecodeServantIdContents(id);
  ASSERT_TRUE(contents);
  // The servant won at the first endpoint a moment ago; since then another
  // machine answers there.
  std::shared_ptr<amSharedReachClaim> claim = amClaimSharedReach(*contents);
  // Without a claim the test could not publish an outcome, and the load would race the endpoints
  // instead of using a remembered winner.
  ASSERT_TRUE(claim);
  amReachOutcome won;
  won.mStatus = NS_OK;
  won.mWinner = strangerAt;
  // The remembered winner carries the key the id asks for, as it would after a race truly won,
  // although the stranger at that port holds another one.
  won.mWinner.mKeyDigest = mKeyPair.mKeyDigest;
  amPublishSharedReach(claim, won);

  const std::string spec = "pickup://" + id + "/" + folder + "/Parcel.stub?parc=P.parc";
  // The first load goes straight to the remembered endpoint and fails on the key. That failure has
  // to drop the memory, so that the second load races both endpoints and finds the servant.
  nsCOMPtr<RecordingListener> first = Run(Channel(spec, 0, 0));
  EXPECT_EQ(first->mStatus, AM_ERROR_SERVANT_KEY_MISMATCH) << NS_ErrorName(first->mStatus);
  EXPECT_EQ(first->mDataCalls, 0);
  nsCOMPtr<RecordingListener> retry = Run(Channel(spec, 0, 0));
  EXPECT_EQ(retry->mStatus, NS_OK) << NS_ErrorName(retry->mStatus);
  EXPECT_TRUE(retry->mData == mData);
  // The remembered outcome is shared beyond this channel, so it is cleared here to leave nothing
  // behind for other loads.
  amForgetReachedServant(*contents);
}

TEST_F(PickupChannelTest, NothingListeningIsRefused) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  std::uint16_t port = ntohs(address.sin_port);
  ::close(probe);  // bound, never listening: the port is free and refuses
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(port, mKeyPair, "F-abcdefghijklmnop", "P.parc"), 0, 0);
  nsCOMPtr<RecordingListener> listener = Run(channel);
  // A single endpoint that refuses ends with the refusal itself, unlike the two silent endpoints
  // above, which end as unreachable.
  EXPECT_EQ(listener->mStatus, NS_ERROR_CONNECTION_REFUSED) << NS_ErrorName(listener->mStatus);
  EXPECT_EQ(listener->mDataCalls, 0);
}

TEST_F(PickupChannelTest, AnUnsharedParcelIsNotFound) {
  StartServant("Shared-abcdefghijklmnop", "Shared.parc");
  // The file name is the shared one and only the folder differs, so this shows that the folder has
  // to match as well. The error answer must not reach the listener as data.
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(mServantPort, mKeyPair, "Other-abcdefghijklmnop", "Shared.parc"), 0, 0);
  nsCOMPtr<RecordingListener> listener = Run(channel);
  EXPECT_EQ(listener->mStatus, NS_ERROR_FILE_NOT_FOUND) << NS_ErrorName(listener->mStatus);
  EXPECT_EQ(listener->mDataCalls, 0);
}

TEST_F(PickupChannelTest, CancelStopsWithItsStatusAndNoMoreData) {
  mData.assign(16 << 20, 'a');
  // Each 4096-byte block starts with its block number modulo 256, so byte 4096 is 1 and byte 8192
  // is 2. The size of 16 MiB keeps the load far from finished when the first data arrives.
  for (std::size_t i = 0; i < mData.size(); i += 4096) mData[i] = static_cast<char>(i >> 12);
  StartServant("Big-abcdefghijklmnop", "Big.parc");
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(mServantPort, mKeyPair, "Big-abcdefghijklmnop", "Big.parc"), 0, 0);
  nsCOMPtr<RecordingListener> listener =
      Run(channel, [](RecordingListener* l) { l->mCancelAfterBytes = 1; });
  EXPECT_EQ(listener->mStatus, NS_BINDING_ABORTED);
  // The cancel happens inside the first data call, so there must be no second one, even if more
  // bytes are already waiting.
  EXPECT_EQ(listener->mDataCalls, 1);
  EXPECT_LT(listener->mData.size(), mData.size());
  EXPECT_EQ(channel->Cancel(NS_BINDING_ABORTED), NS_OK);  // ended: nothing happens
  // Cancel takes only failure codes: a success status could not be told from a load that ended
  // well.
  EXPECT_EQ(channel->Cancel(NS_OK), NS_ERROR_INVALID_ARG);
}

TEST_F(PickupChannelTest, SuspendHoldsTheDataUntilResume) {
  StartServant("Held-abcdefghijklmnop", "Held.parc");
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(mServantPort, mKeyPair, "Held-abcdefghijklmnop", "Held.parc"), 0, 0);
  // Run is not used here, because it pumps until the stop, while this test has to act in the
  // middle of the load.
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  listener->mChannel = channel;
  listener->mSuspendAtStart = true;
  channel->SetNotificationCallbacks(listener);
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(
      NS_ProcessEventsUntil([&] { return listener->mStarts > 0; }, std::chrono::seconds(10)));
  // While suspended nothing reaches the listener, however long it waits.
  EXPECT_FALSE(
      NS_ProcessEventsUntil([&] { return listener->mDataCalls > 0 || listener->mStops > 0; },
                            std::chrono::milliseconds(500)));
  // A suspended load is still under way, so it has to count as pending.
  bool pending = false;
  channel->IsPending(&pending);
  EXPECT_TRUE(pending);
  // Cleared before Resume, since data that arrives with the flag still set would be flagged as out
  // of order.
  listener->mSuspended = false;
  ASSERT_EQ(channel->Resume(), NS_OK);
  // One Suspend allows one Resume; another without its Suspend is an error and must not disturb
  // the load.
  EXPECT_EQ(channel->Resume(), NS_ERROR_UNEXPECTED);
  ASSERT_TRUE(
      NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener->mStatus, NS_OK);
  EXPECT_FALSE(listener->mOrderBroken);
  EXPECT_TRUE(listener->mData == mData);
}

TEST_F(PickupChannelTest, OpenRefusesWhatItCannotLoad) {
  // One listener serves all the cases, so a single stray call from any of them shows in the counts
  // below.
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  struct Case {
    std::string spec;
    nsresult status;
  };
  // Nothing needs to listen on port 4000, as these opens fail on the spec before a connection is
  // tried.
  const std::string id = Id(4000, mKeyPair);
  // Exactly one folder, a stub and a parc value are required. The escaped cases show that names
  // are judged after unescaping: a%2Fb would become a path of two parts and %2e%2e the parent
  // folder.
  const std::vector<Case> cases = {
      {"pickup://peer.example.com/F-x/P.stub?parc=P.parc", NS_ERROR_UNKNOWN_HOST},
      {"pickup://" + id + "/F-x/P.stub", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/F-x/P.stub?other=P.parc", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/P.stub?parc=P.parc", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/a/b/P.stub?parc=P.parc", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/F-x/P.stub?parc=a%2Fb", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/F-x/P.stub?parc=..", NS_ERROR_MALFORMED_URI},
      {"pickup://" + id + "/%2e%2e/P.stub?parc=P.parc", NS_ERROR_MALFORMED_URI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    nsCOMPtr<nsIChannel> channel = Channel(c.spec, 0, 0);
    // The channel itself can be made from such a spec; it is AsyncOpen that refuses, with the
    // status returned directly instead of through the listener.
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), c.status);
  }
  // Lets calls that were queued by mistake arrive before the counts are checked.
  NS_ProcessPendingEvents();
  EXPECT_EQ(listener->mStarts, 0);
  EXPECT_EQ(listener->mStops, 0);

  // What the servant is asked for.
  std::string https, pin;
  nsCOMPtr<nsIURI> uri;
  // The escapes have to reach the https address unchanged: %23 turned back into # would start a
  // fragment and cut the name off.
  ASSERT_EQ(mHandler->NewURI("pickup://" + id + "/A%20b%C3%A4-x/P.stub?parc=C%20d%23.parc", nullptr,
                             nullptr, getter_AddRefs(uri)),
            NS_OK);
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  ASSERT_EQ(amPickupChannel::ServantURL(url, https, pin), NS_OK);
  EXPECT_EQ(https, "https://127.0.0.1:4000/A%20b%C3%A4-x/C%20d%23.parc");
  EXPECT_EQ(pin, amServantKeyPin(mKeyPair.mKeyDigest));

  // An IPv6 address has to go into brackets in the https address, or its colons would run into the
  // one before the port.
  amServantEndpoint six;
  amParseServantAddress("::1", six);
  six.mPort = 4001;
  ASSERT_EQ(mHandler->NewURI("pickup://" + amEncodeServantId(six) + "/F-x/P.stub?parc=P.parc",
                             nullptr, nullptr, getter_AddRefs(uri)),
            NS_OK);
  url = do_QueryInterface(uri);
  ASSERT_EQ(amPickupChannel::ServantURL(url, https, pin), NS_OK);
  EXPECT_EQ(https, "https://[::1]:4001/F-x/P.parc");
}

TEST_F(PickupChannelTest, OpensOnce) {
  StartServant("Once-abcdefghijklmnop", "Once.parc");
  nsCOMPtr<nsIChannel> channel =
      Channel(PickupSpec(mServantPort, mKeyPair, "Once-abcdefghijklmnop", "Once.parc"), 0, 0);
  nsCOMPtr<RecordingListener> listener = Run(channel);
  EXPECT_EQ(listener->mStatus, NS_OK);
  // The load has already ended, yet a second open is still refused: a channel is good for one
  // load.
  EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_ERROR_IN_PROGRESS);
  // The missing listener is reported ahead of the channel having been opened already, so the
  // argument check comes first.
  EXPECT_EQ(channel->AsyncOpen(nullptr, nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(channel->GetURI(getter_AddRefs(uri)), NS_OK);
  nsCOMPtr<amIPickupURL> pickup = do_QueryInterface(uri);
  EXPECT_TRUE(pickup);
}

TEST_F(PickupChannelTest, SegmentsOverSeveralConnectionsArriveInOrderByteForByte) {
  StartServant("Split-abcdefghijklmnop", "Split.parc");
  const std::string spec =
      PickupSpec(mServantPort, mKeyPair, "Split-abcdefghijklmnop", "Split.parc");
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  struct Case {
    PRUint32 offset, length;
    PRUint32 requests;  // the segments the range is asked for in
  };
  // The whole 717133 bytes take 11 segments of 65536, and so do the 716133 from offset 1000. 2 *
  // 65536 + 1 bytes need a third segment for a single byte, while 2 * 65536 - 1 stay in one
  // request. With a length of 0 the size is not known beforehand, so nothing is split.
  for (const Case c : {Case{0, size, (size + kSegment - 1) / kSegment},
                       Case{1000, size - 1000, (size - 1000 + kSegment - 1) / kSegment},
                       Case{5000, 2 * kSegment, 2}, Case{300000, 2 * kSegment + 1, 3},
                       // Below two segments: one request.
                       Case{7, 2 * kSegment - 1, 1}, Case{0, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    const PRUint32 before = ServedRequests();
    nsCOMPtr<nsIChannel> channel = SegmentedChannel(spec, c.offset, c.length);
    nsCOMPtr<RecordingListener> listener = Run(channel);
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    std::size_t expected = c.length ? c.length : size - c.offset;
    EXPECT_TRUE(listener->mData == mData.substr(c.offset, expected));
    EXPECT_EQ(listener->mProgress, expected);
    EXPECT_EQ(listener->mProgressMax, expected);
    PRInt64 length = 0;
    channel->GetContentLength(&length);
    EXPECT_EQ(length, static_cast<PRInt64>(expected));
    EXPECT_EQ(ServedRequests() - before, c.requests);
  }
}

TEST_F(PickupChannelTest, SegmentsAskForTheirRangesAndAServantThatIgnoresThemIsReadOnce) {
  struct Case {
    Behaviour behaviour;
    PRUint32 offset, length;
    std::vector<std::string> ranges;  // the Range headers that must go out, in any order
  };
  // Both ends are inclusive, as in the header itself, so a segment that starts at 5000 ends at
  // 5000 + 65536 - 1 = 70535.
  auto range = [](PRUint32 first, PRUint32 last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  };
  // The honest case splits 131172 bytes into 5000-70535, 70536-136071 and 136072-136171. Segments
  // are counted from the start of the range, not from multiples of 64 KiB in the file.
  const std::vector<Case> cases = {
      {Behaviour::kHonest,
       5000,
       2 * kSegment + 100,
       {range(5000, 5000 + kSegment - 1), range(5000 + kSegment, 5000 + 2 * kSegment - 1),
        range(5000 + 2 * kSegment, 5000 + 2 * kSegment + 99)}},
      // The whole file answers the first segment: no further request.
      {Behaviour::kIgnoreRange, 5000, 3 * kSegment, {range(5000, 5000 + kSegment - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("behaviour " + std::to_string(static_cast<int>(c.behaviour)));
    FakeServant server(mKeyPair, mData, c.behaviour);
    nsCOMPtr<nsIChannel> channel = SegmentedChannel(
        PickupSpec(server.Port(), mKeyPair, "Folder-abcdefghijklmnop", "Parcel.parc"), c.offset,
        c.length);
    nsCOMPtr<RecordingListener> listener = Run(channel);
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    EXPECT_TRUE(listener->mData == mData.substr(c.offset, c.length));
    std::vector<std::string> sent;
    for (const std::string& request : server.Requests()) {
      // The search text is 9 characters long, line break included, so at + 9 is where the value
      // starts; it runs to the next line break. A request without the header counts as an empty
      // string.
      std::size_t at = request.find("\r\nRange: ");
      sent.push_back(at == std::string::npos
                         ? ""
                         : request.substr(at + 9, request.find("\r\n", at + 9) - at - 9));
    }
    std::vector<std::string> wanted = c.ranges;
    // The connections run side by side and their requests reach the server in no fixed order, so
    // both lists are sorted before they are compared.
    std::sort(sent.begin(), sent.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sent, wanted);
  }
}

TEST_F(PickupChannelTest, AFailingSegmentLeavesTheRangesPrefixAndTheRestResumes) {
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  // Byte 196608, where the fourth segment starts: the servant behaves well for the three before
  // it.
  const PRUint32 failing = 3 * kSegment;  // the first segment that goes wrong
  struct Case {
    std::string label;
    Behaviour behaviour;
    nsresult status;
    bool partOfTheFailingSegment;  // some of its bytes may come before the failure
  };
  const std::vector<Case> cases = {
      {"connection closed mid-body", Behaviour::kCloseMidBodyFrom, NS_ERROR_NET_RESET, true},
      {"a file of another size", Behaviour::kOtherSizeFrom, AM_PICKUP_ERROR_FILE_CHANGED, false},
      {"a file with another entity tag", Behaviour::kOtherTagFrom, AM_PICKUP_ERROR_FILE_CHANGED,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string received;
    {
      FakeServant server(mKeyPair, mData, c.behaviour, failing);
      nsCOMPtr<nsIChannel> channel = SegmentedChannel(
          PickupSpec(server.Port(), mKeyPair, "F-abcdefghijklmnop", "P.parc"), 0, size);
      nsCOMPtr<RecordingListener> listener = Run(channel);
      // Segments after the failing one may already have been fetched by other connections. They
      // must be dropped, since handing them out would leave a hole in what a resume builds on.
      EXPECT_EQ(listener->mStatus, c.status) << NS_ErrorName(listener->mStatus);
      received = listener->mData;
      // Everything before the failing segment, nothing after it, never a
      // wrong byte.
      EXPECT_TRUE(received == mData.substr(0, received.size()));
      // A connection cut in the body may leave 196608 to 262143 bytes, that is part of the fourth
      // segment but not all of it. A changed size or entity tag is noticed before its body is
      // used, so there the count is exactly 196608.
      if (c.partOfTheFailingSegment) {
        EXPECT_GE(received.size(), failing);
        EXPECT_LT(received.size(), failing + kSegment);
      } else {
        EXPECT_EQ(received.size(), failing);
      }
      EXPECT_EQ(listener->mProgress, received.size());
    }
    // A resume from what arrived completes the file exactly.
    FakeServant honest(mKeyPair, mData, Behaviour::kHonest);
    // The resume starts at the count of bytes received, which is right only because they form an
    // unbroken prefix. From 196608 there are 520525 bytes left.
    const PRUint32 from = static_cast<PRUint32>(received.size());
    nsCOMPtr<nsIChannel> resumed = SegmentedChannel(
        PickupSpec(honest.Port(), mKeyPair, "F-abcdefghijklmnop", "P.parc"), from, size - from);
    nsCOMPtr<RecordingListener> rest = Run(resumed);
    EXPECT_EQ(rest->mStatus, NS_OK) << NS_ErrorName(rest->mStatus);
    EXPECT_TRUE(received + rest->mData == mData);
  }
}

TEST_F(PickupChannelTest, ACancelledSegmentedLoadResumesByteForByte) {
  mData.resize(2 << 20);
  // The i * 7 part repeats every 256 bytes, and the added block number makes neighbouring
  // 4096-byte blocks differ: byte 0 is 0 and byte 4096 is 1.
  for (std::size_t i = 0; i < mData.size(); ++i) mData[i] = static_cast<char>(i * 7 + (i >> 12));
  StartServant("Cut-abcdefghijklmnop", "Cut.parc");
  const std::string spec = PickupSpec(mServantPort, mKeyPair, "Cut-abcdefghijklmnop", "Cut.parc");
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  nsCOMPtr<nsIChannel> channel = SegmentedChannel(spec, 0, size);
  // The cancel comes at the first delivery that brings the total to 327681 bytes or more, one byte
  // past five segments, so segments after the cut can be in flight on other connections.
  nsCOMPtr<RecordingListener> listener =
      Run(channel, [](RecordingListener* l) { l->mCancelAfterBytes = 5 * kSegment + 1; });
  EXPECT_EQ(listener->mStatus, NS_BINDING_ABORTED);
  // At least, not exactly: the delivery that crosses the mark is stored whole before the cancel.
  ASSERT_GE(listener->mData.size(), 5u * kSegment + 1);
  ASSERT_LT(listener->mData.size(), mData.size());
  EXPECT_TRUE(listener->mData == mData.substr(0, listener->mData.size()));

  const PRUint32 from = static_cast<PRUint32>(listener->mData.size());
  nsCOMPtr<nsIChannel> resumed = SegmentedChannel(spec, from, size - from);
  nsCOMPtr<RecordingListener> rest = Run(resumed);
  EXPECT_EQ(rest->mStatus, NS_OK) << NS_ErrorName(rest->mStatus);
  EXPECT_TRUE(listener->mData + rest->mData == mData);
}

TEST_F(PickupChannelTest, ASuspendedSegmentedLoadHoldsEveryConnectionUntilResume) {
  StartServant("Held-abcdefghijklmnop", "Held.parc");
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  nsCOMPtr<nsIChannel> channel = SegmentedChannel(
      PickupSpec(mServantPort, mKeyPair, "Held-abcdefghijklmnop", "Held.parc"), 0, size);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  listener->mChannel = channel;
  listener->mSuspendAtStart = true;
  channel->SetNotificationCallbacks(listener);
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(
      NS_ProcessEventsUntil([&] { return listener->mStarts > 0; }, std::chrono::seconds(10)));
  // The half second gives all connections time to fetch. None of them may deliver, whether it has
  // the first segment or a later one.
  EXPECT_FALSE(
      NS_ProcessEventsUntil([&] { return listener->mDataCalls > 0 || listener->mStops > 0; },
                            std::chrono::milliseconds(500)));
  listener->mSuspended = false;
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(
      NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
  EXPECT_FALSE(listener->mOrderBroken);
  EXPECT_TRUE(listener->mData == mData);
}

TEST_F(PickupChannelTest, AnAnswerThatArrivesWhileSuspendedIsReadWhole) {
  // Suspended before the servant answers: the answer waits in libcurl and
  // the socket, nothing reaches the listener, and after Resume the whole
  // range does.
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  for (bool segmented : {false, true}) {
    SCOPED_TRACE(segmented ? "in segments" : "in one request");
    FakeServant server(mKeyPair, mData, Behaviour::kHonest);
    const std::string spec = PickupSpec(server.Port(), mKeyPair, "F-abcdefghijklmnop", "P.parc");
    nsCOMPtr<nsIChannel> channel =
        segmented ? SegmentedChannel(spec, 1000, size - 1000) : Channel(spec, 1000, size - 1000);
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    listener->mChannel = channel;
    channel->SetNotificationCallbacks(listener);
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    // Suspended before any event was processed, so even the start has not been heard; in the tests
    // above the listener suspends within OnStartRequest. mSuspended is not set here, so the count
    // of data calls does the checking.
    ASSERT_EQ(channel->Suspend(), NS_OK);
    // Waits until the server has answered at least one request; without this the check below could
    // pass merely because there was nothing to deliver yet.
    ASSERT_TRUE(
        NS_ProcessEventsUntil([&] { return server.Answered() >= 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(listener->mDataCalls, 0);
    ASSERT_EQ(channel->Resume(), NS_OK);
    ASSERT_TRUE(
        NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    EXPECT_FALSE(listener->mOrderBroken);
    EXPECT_TRUE(listener->mData == mData.substr(1000));
  }
}

TEST_F(PickupChannelTest, TheStreamsPreferenceSetsHowARangeIsAskedFor) {
  // Three segments of the default size.
  mData.assign((16 << 20) + 1, 'p');
  // Every 999th byte gets its position divided by 1024, so byte 1998 becomes 1 and byte 2997
  // becomes 2. Since 999 divides no power of two, segments that swapped places would have their
  // marks at other positions.
  for (std::size_t i = 0; i < mData.size(); i += 999) mData[i] = static_cast<char>(i >> 10);
  StartServant("Pref-abcdefghijklmnop", "Pref.parc");
  const std::string spec = PickupSpec(mServantPort, mKeyPair, "Pref-abcdefghijklmnop", "Pref.parc");
  const PRUint32 size = static_cast<PRUint32>(mData.size());
  struct Case {
    int streams;  // 0: not set
    PRUint32 requests;
  };
  // The unset case has to come first, because a preference set by one case stays set for the next.
  // One stream means one request for everything, while two streams still fetch all three segments:
  // the number of segments depends on the size, not on the streams.
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{2, 3}}) {
    SCOPED_TRACE(c.streams);
    if (c.streams) {
      // The handler exists since SetUp and the channel is made below, so the test relies on the
      // preference being read no earlier than for the channel.
      mPrefs->SetIntPref(kPickupStreamsPref, c.streams);
    }
    // The servant and its count are shared by the three cases, so each one is judged by the
    // difference.
    const PRUint32 before = ServedRequests();
    nsCOMPtr<RecordingListener> listener = Run(Channel(spec, 0, size));
    EXPECT_EQ(listener->mStatus, NS_OK) << NS_ErrorName(listener->mStatus);
    EXPECT_TRUE(listener->mData == mData);
    EXPECT_EQ(ServedRequests() - before, c.requests);
  }
}

}  // namespace
