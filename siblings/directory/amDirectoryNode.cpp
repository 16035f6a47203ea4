/*
 * Runs an OpenDHT node on a UDP socket and stores and looks up byte strings under hashed
 * locations. Start checks the options, binds the socket, wraps it so that traffic is counted, and
 * hands it to the runner; Put, CancelPut and Find work only between a successful Start and Stop.
 * Answers arrive on the runner's own thread, so a Delivery carries each one to the event target
 * the caller named. Two shared flags, one for the node and one for the request, are read just
 * before an answer runs.
 */
#include "siblings/directory/amDirectoryNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <opendht/dhtrunner.h>
#include <opendht/network_utils.h>

#include <cstring>
#include <exception>
#include <utility>

#include "platform/threads/nsIEventTarget.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amDirectoryBootstrap.h"
#include "siblings/directory/amDirectoryLog.h"

namespace {

// The runner's UDP socket, with every datagram counted on its way.
class CountingSocket final : public dht::net::DatagramSocket {
 public:
  CountingSocket(std::unique_ptr<dht::net::UdpSocket> inner,
                 std::shared_ptr<amDirectoryTraffic> traffic)
      : mInner(std::move(inner)), mTraffic(std::move(traffic)) {
    mInner->setOnReceive([this](dht::net::PacketList&& packets) {
      // Counting has to come before the move below, which gives the packets away and leaves
      // nothing here to measure.
      for (const dht::net::ReceivedPacket& packet : packets) {
        mTraffic->mReceived += packet.data.size();
        ++mTraffic->mPacketsReceived;
      }
      onReceived(std::move(packets));
      return dht::net::PacketList{};
    });
  }
  // The inner socket's receiving thread calls back into this object, so it
  // is stopped and joined before any member goes.
  ~CountingSocket() override {
    mInner->stop();
    mInner.reset();
  }

  int sendTo(const dht::SockAddr& dest, const std::uint8_t* data, std::size_t size,
             bool replied) override {
    // Counted before the send and whatever it returns, so a datagram the socket refuses is in the
    // totals too.
    mTraffic->mSent += size;
    ++mTraffic->mPacketsSent;
    return mInner->sendTo(dest, data, size, replied);
  }
  bool hasIPv4() const override { return mInner->hasIPv4(); }
  bool hasIPv6() const override { return mInner->hasIPv6(); }
  const dht::SockAddr& getBoundRef(sa_family_t family) const override {
    return mInner->getBoundRef(family);
  }
  void stop() override { mInner->stop(); }

 private:
  std::unique_ptr<dht::net::UdpSocket> mInner;   // the real socket
  std::shared_ptr<amDirectoryTraffic> mTraffic;  // outlives the node's counters' readers
};

// A numeric address and port as OpenDHT's address; false for a text that is
// not an address of that family. An empty text is the unset address.
bool BindAddress(const std::string& text, int family, std::uint16_t port, dht::SockAddr& out) {
  if (text.empty()) {
    out = dht::SockAddr();
    return true;
  }
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton takes numeric addresses only, so a host name fails here and is never looked up.
    if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return false;
    out = dht::SockAddr(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return true;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) != 1) return false;
  out = dht::SockAddr(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return true;
}

// Delivers on the caller's target until cancelled or the node stops.
class Delivery final : public amDirectoryNode::Get {
 public:
  Delivery(std::shared_ptr<std::atomic<bool>> alive, nsIEventTarget* target)
      : mAlive(std::move(alive)), mTarget(target) {}
  // Answers already queued are dropped as well, since the flag is read when the work runs; work
  // that has begun is not interrupted.
  void Cancel() override { *mLive = false; }

  // Posts `work` to the target; it runs only while nobody cancelled.
  void Post(std::function<void()> work) {
    // The runnable holds the two flags and not this object, so it can still run after the Delivery
    // itself is gone.
    auto live = mLive;
    auto alive = mAlive;
    mTarget->Dispatch(NS_NewRunnableFunction([live, alive, work = std::move(work)] {
                        if (*live && *alive) work();
                      }),
                      nsIEventTarget::DISPATCH_NORMAL);
  }

 private:
  std::shared_ptr<std::atomic<bool>> mAlive;  // the node's: false once it stopped
  std::shared_ptr<std::atomic<bool>> mLive =
      std::make_shared<std::atomic<bool>>(true);  // false once cancelled
  nsCOMPtr<nsIEventTarget> mTarget;               // where answers run
};

}  // namespace

// Start passes this one counter object to its socket, so a node stopped and started again goes on
// with the same counters.
amDirectoryNode::amDirectoryNode() : mTraffic(std::make_shared<amDirectoryTraffic>()) {}

amDirectoryNode::~amDirectoryNode() { Stop(); }

nsresult amDirectoryNode::Start(const amDirectoryNodeOptions& options) {
  if (mRunner) return NS_ERROR_ALREADY_INITIALIZED;
  dht::SockAddr bind4, bind6;
  // At least one family must be given; the other may stay empty and is then left unset.
  if ((options.mBind4.empty() && options.mBind6.empty()) ||
      !BindAddress(options.mBind4, AF_INET, options.mPort, bind4) ||
      !BindAddress(options.mBind6, AF_INET6, options.mPort, bind6)) {
    return NS_ERROR_INVALID_ARG;
  }
  // The entries are all split before a socket is opened, so a malformed one fails with nothing
  // bound. Brackets are dropped on the way: "[::1]:4222" becomes host "::1" and port 4222.
  std::vector<std::pair<std::string, std::uint16_t>> bootstrap;
  for (const std::string& entry : options.mBootstrap) {
    std::string host;
    std::uint16_t port = 0;
    if (!amSplitHostPort(entry, host, port)) return NS_ERROR_INVALID_ARG;
    bootstrap.emplace_back(host, port);
  }
  // A fresh flag for each start: answers left over from an earlier run hold the old one, which
  // stays false, and so cannot come to life again.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  try {
    auto socket = std::make_unique<dht::net::UdpSocket>(bind4, bind6);
    // Only a family that was asked for has to be bound; a missing one fails the start instead of
    // leaving the node on the other family alone.
    if ((!options.mBind4.empty() && !socket->hasIPv4()) ||
        (!options.mBind6.empty() && !socket->hasIPv6())) {
      return NS_ERROR_NOT_AVAILABLE;
    }
    auto runner = std::make_unique<dht::DhtRunner>();
    dht::DhtRunner::Config config;
    config.threaded = true;
    // With discovery and publishing off, the node neither looks for peers on the local network nor
    // announces itself there; its first contacts are the bootstrap entries.
    config.peer_discovery = false;
    config.peer_publish = false;
    config.dht_config.node_config.max_store_size = static_cast<ssize_t>(kNodeStoreLimit);
    config.dht_config.node_config.max_store_keys = static_cast<ssize_t>(kNodeStoreKeys);
    dht::DhtRunner::Context context;
    context.sock = std::make_unique<CountingSocket>(std::move(socket), mTraffic);
    runner->run(config, std::move(context));
    for (const auto& [host, port] : bootstrap) runner->bootstrap(host, std::to_string(port));
    // Set last, so an exception above leaves mRunner null and Start can be tried again.
    mRunner = std::move(runner);
  } catch (const std::exception& error) {
    PR_LOG(amDirectoryLog(), PR_LOG_ERROR, ("the directory node cannot start: %s", error.what()));
    return NS_ERROR_NOT_AVAILABLE;
  }
  mAlive = alive;
  PR_LOG(amDirectoryLog(), PR_LOG_DEBUG,
         ("directory node on UDP port %u, %zu bootstrap entries", Port(), bootstrap.size()));
  return NS_OK;
}

void amDirectoryNode::Stop() {
  // Start sets mAlive whenever it sets mRunner, so past this check the flag exists. It is cleared
  // before the shutdown, so answers that the shutdown brings about, or that are still queued, do
  // not reach the caller.
  if (!mRunner) return;
  *mAlive = false;
  try {
    mRunner->shutdown({}, true);
    // Waits for the runner's threads, so none is still at work when the runner is destroyed below.
    mRunner->join();
  } catch (const std::exception& error) {
    PR_LOG(amDirectoryLog(), PR_LOG_WARNING,
           ("the directory node stopped badly: %s", error.what()));
  }
  mRunner.reset();
}

std::uint16_t amDirectoryNode::Port() const {
  if (!mRunner) return 0;
  std::uint16_t port = mRunner->getBoundPort(AF_INET);
  // The IPv4 port wins when both families are bound; the IPv6 one is told only when there is no
  // IPv4 port.
  return port != 0 ? port : mRunner->getBoundPort(AF_INET6);
}

unsigned amDirectoryNode::GoodNodes() const {
  if (!mRunner) return 0;
  return mRunner->getNodesStats(AF_INET).good_nodes + mRunner->getNodesStats(AF_INET6).good_nodes;
}

nsresult amDirectoryNode::Put(const amDirectoryLocation& location, const std::string& bytes,
                              std::uint64_t id, std::function<void(bool)> done,
                              nsIEventTarget* target) {
  if (!mRunner) return NS_ERROR_NOT_INITIALIZED;
  if (!target) return NS_ERROR_NULL_POINTER;
  // The value takes its own copy of the bytes, so the caller's string need not outlive the call.
  auto value = std::make_shared<dht::Value>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
  // The caller picks the ID because CancelPut finds the value again by location and ID.
  value->id = id;
  auto delivery = std::make_shared<Delivery>(mAlive, target);
  try {
    // The last argument makes the put permanent: OpenDHT keeps announcing the value until
    // CancelPut or the end of the node.
    mRunner->put(
        dht::InfoHash(location.data(), location.size()), value,
        [delivery, done = std::move(done)](bool ok) {
          if (done) delivery->Post([done, ok] { done(ok); });
        },
        dht::time_point::max(), true);
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

void amDirectoryNode::CancelPut(const amDirectoryLocation& location, std::uint64_t id) {
  if (!mRunner) return;
  // There is no result to report a failure through, so an exception ends here.
  try {
    mRunner->cancelPut(dht::InfoHash(location.data(), location.size()), id);
  } catch (const std::exception&) {
  }
}

nsresult amDirectoryNode::Find(const amDirectoryLocation& location,
                               std::function<void(std::vector<std::string>)> values,
                               std::function<void()> done, nsIEventTarget* target,
                               std::size_t maxValueSize, std::size_t maxBytes,
                               std::shared_ptr<Get>& get) {
  if (!mRunner) return NS_ERROR_NOT_INITIALIZED;
  if (!target) return NS_ERROR_NULL_POINTER;
  auto delivery = std::make_shared<Delivery>(mAlive, target);
  // Bytes kept so far; counted on the DHT's thread only.
  auto kept = std::make_shared<std::size_t>(0);
  try {
    mRunner->get(
        dht::InfoHash(location.data(), location.size()),
        [delivery, kept, values, maxValueSize,
         maxBytes](const std::vector<std::shared_ptr<dht::Value>>& batch) {
          std::vector<std::string> batchKept;
          for (const auto& value : batch) {
            // A value that is too large is passed over without using up the budget or ending the
            // search.
            if (!value || value->data.size() > maxValueSize) continue;
            // The count never passes maxBytes, so the subtraction cannot wrap. With maxBytes 100
            // and 70 kept, a value of 40 exceeds the 30 left: the count jumps to 100, which ends
            // the search, and what this batch kept before it is still delivered.
            if (value->data.size() > maxBytes - *kept) {
              *kept = maxBytes;
              break;
            }
            *kept += value->data.size();
            batchKept.emplace_back(value->data.begin(), value->data.end());
          }
          if (!batchKept.empty()) {
            // The work is mutable so that the strings can be moved into the callback instead of
            // copied.
            delivery->Post(
                [values, batchKept = std::move(batchKept)]() mutable { values(std::move(batchKept)); });
          }
          // False tells OpenDHT to stop the search once the budget is used up.
          return *kept < maxBytes;
        },
        [delivery, done](bool) { delivery->Post(done); });
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  // Set only on success; after an error the caller's handle is as it was.
  get = delivery;
  return NS_OK;
}
