#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/nsIInputStream.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/pickup/amPickupChannel.h"
#include "siblings/pickup/amPickupFailures.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/fake_servant.h"
#include "tests/siblings/scripted_servant.h"

namespace {

namespace fs = std::filesystem;

// Hears how a load stops, and how many bytes came before.
class StopListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnStartRequest(nsIRequest*, nsISupports*) override {
    ++mStarts;
    return NS_OK;
  }
  nsresult OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* input, PRUint32,
                           PRUint32 count) override {
    char piece[65536];
    PRUint32 left = count;
    while (left > 0) {
      PRUint32 got = 0;
      if (NS_FAILED(input->Read(piece, std::min<PRUint32>(left, sizeof piece), &got)) || !got) {
        break;
      }
      mBytes += got;
      left -= got;
    }
    return NS_OK;
  }
  nsresult OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    ++mStops;
    mStatus = status;
    return NS_OK;
  }
  int mStarts = 0, mStops = 0;
  std::size_t mBytes = 0;
  nsresult mStatus = NS_OK;

 private:
  ~StopListener() override = default;
};
NS_IMPL_ISUPPORTS(StopListener, nsIStreamListener, nsIRequestObserver)

class PickupFailureTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    fs::create_directory(mRoot / "other");
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "other").string(), mOtherKeyPair), NS_OK);
    mHandler = new amPickupProtocolHandler();
  }
  void TearDown() override {
    mHandler = nullptr;
    PlatformTest::TearDown();
  }

  // Loads `length` bytes (0: to the end) from a servant on `port` whose
  // key the URL pins to mKeyPair, over one connection; answers the stop.
  nsresult Load(std::uint16_t port, PRUint32 length, std::size_t* bytes = nullptr) {
    amServantEndpoint endpoint;
    amParseServantAddress("127.0.0.1", endpoint);
    endpoint.mPort = port;
    endpoint.mKeyDigest = mKeyPair.mKeyDigest;
    const std::string spec =
        "pickup://" + amEncodeServantId(endpoint) + "/F-abcdefghijklmnop/P.stub?parc=P.parc";
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(mHandler->NewURI(spec, nullptr, nullptr, getter_AddRefs(uri)), NS_OK);
    nsCOMPtr<amIPickupURL> url = do_QueryInterface(uri);
    if (!url) return NS_ERROR_UNEXPECTED;
    url->SetLength(length);
    amPickupSettings settings;
    settings.mConnectTimeoutMs = 5000;
    settings.mLowSpeedLimit = 1000;
    settings.mLowSpeedTimeS = 2;
    settings.mStreams = 1;
    // A busy servant is asked again for a short while only.
    settings.mBusyPatienceMs = 3000;
    nsCOMPtr<nsIChannel> channel = new amPickupChannel(url, settings);
    nsCOMPtr<StopListener> listener = new StopListener();
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_TRUE(
        NS_ProcessEventsUntil([&] { return listener->mStops > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(listener->mStops, 1);
    if (bytes) *bytes = listener->mBytes;
    return listener->mStatus;
  }

  static std::string PemOf(const amServantKeyPair& keyPair) {
    return keyPair.mCertificatePem + keyPair.mKeyPem;
  }

  amServantKeyPair mKeyPair, mOtherKeyPair;
  nsCOMPtr<amPickupProtocolHandler> mHandler;
};

constexpr PRUint32 kSize = 5000;  // what the load asks for

TEST_F(PickupFailureTest, EachWayAPeerAnswersWronglyIsNamed) {
  const std::string body(kSize, 'x');
  const std::string whole = "Content-Length: " + std::to_string(kSize) + "\r\n";
  struct Case {
    const char* label;
    bool tls;
    bool otherKey;
    std::string answer;
    std::size_t flood;
    nsresult status;
  };
  const std::vector<Case> cases = {
      {"another key", true, true, "HTTP/1.1 200 OK\r\n" + whole + "\r\n" + body, 0,
       AM_ERROR_SERVANT_KEY_MISMATCH},
      {"random bytes instead of TLS", false, false, "", 64 * 1024, AM_PICKUP_ERROR_NOT_TLS},
      {"random bytes inside TLS", true, false, "", 64 * 1024, AM_PICKUP_ERROR_NOT_HTTP},
      {"an endless body", true, false,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\n\r\n", 1 << 20,
       AM_PICKUP_ERROR_TOO_MUCH},
      {"an endless body of unsaid length", true, false, "HTTP/1.1 200 OK\r\n\r\n", 1 << 20,
       AM_PICKUP_ERROR_NO_LENGTH},
      {"a shifted Content-Range", true, false,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-5099/9000\r\n"
       "Content-Length: 5000\r\n\r\n" +
           body,
       0, AM_PICKUP_ERROR_OTHER_RANGE},
      {"a file shorter than the parcel", true, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 100), 0,
       AM_PICKUP_ERROR_SHORT_FILE},
      {"a redirect", true, false,
       "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n",
       0, amPickupHttpFailure(302)},
      {"a gzip body", true, false,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + whole + "\r\n" + body, 0,
       AM_PICKUP_ERROR_ENCODED},
      {"an 8 MB header line", true, false,
       "HTTP/1.1 200 OK\r\nX-Fill: " + std::string(8u << 20, 'a') + "\r\n" + whole + "\r\n" + body,
       0, AM_PICKUP_ERROR_HUGE_HEADER},
      {"8 MB of header lines", true, false,
       [] {
         std::string head = "HTTP/1.1 200 OK\r\n";
         while (head.size() < (8u << 20)) head += "X-Fill: " + std::string(1000, 'b') + "\r\n";
         return head;
       }() +
           whole + "\r\n" + body,
       0, AM_PICKUP_ERROR_HUGE_HEADER},
      {"endless interim answers", true, false,
       [] {
         std::string head;
         while (head.size() < (1u << 20)) head += "HTTP/1.1 100 Continue\r\n\r\n";
         return head;
       }(),
       0, AM_PICKUP_ERROR_HUGE_HEADER},
      // A 503 is waited out and asked again (the busy servant's own tests);
      // a 429 is not.
      {"a 429", true, false, "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n", 0,
       amPickupHttpFailure(429)},
      {"a 500", true, false, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 0,
       amPickupHttpFailure(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServant peer(PemOf(c.otherKey ? mOtherKeyPair : mKeyPair), {c.tls, c.answer, c.flood});
    ASSERT_TRUE(peer.Ready());
    std::size_t bytes = 0;
    const nsresult status = Load(peer.Port(), kSize, &bytes);
    EXPECT_EQ(status, c.status) << std::hex << status << " " << NS_ErrorName(status);
    EXPECT_LE(bytes, kSize);
    if (c.otherKey) {
      EXPECT_EQ(bytes, 0u);
    }
  }
}

TEST_F(PickupFailureTest, AnHttpStatusTravelsInItsFailure) {
  for (long status : {301L, 302L, 307L, 403L, 416L, 500L, 503L}) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(NS_FAILED(amPickupHttpFailure(status)));
    EXPECT_EQ(amPickupHttpStatusOf(amPickupHttpFailure(status)), status);
  }
  for (nsresult other : {NS_ERROR_FAILURE, NS_ERROR_FILE_NOT_FOUND, AM_ERROR_SERVANT_KEY_MISMATCH,
                         amPickupHttpFailure(0), amPickupHttpFailure(5000)}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(amPickupHttpStatusOf(other), 0);
  }
}

TEST_F(PickupFailureTest, AServantThatClosesDuringTheHandshakeIsABrokenConnection) {
  // What a servant over its connection limits does: no stranger, so it is
  // not named as one; it is asked again as a busy one is, and in the end
  // the connection counts as broken.
  int listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listen, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listen, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<int> closed{0};
  std::thread closer([listen, &closed] {
    for (;;) {
      int client = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char hello[512];
      (void)::recv(client, hello, sizeof hello, 0);  // the client's hello, then nothing
      ::close(client);
      ++closed;
    }
  });
  const auto opened = std::chrono::steady_clock::now();
  const nsresult status = Load(ntohs(address.sin_port), kSize);
  ::shutdown(listen, SHUT_RDWR);
  closer.join();
  ::close(listen);
  EXPECT_EQ(status, NS_ERROR_NET_RESET) << std::hex << status;
  EXPECT_GE(closed.load(), 2) << "asked again";
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(10));
}

}  // namespace
