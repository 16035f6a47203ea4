#ifndef AM_DIRECTORY_NODE_H
#define AM_DIRECTORY_NODE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/xpcom/nsError.h"

class nsIEventTarget;

namespace dht {
class DhtRunner;
}

// Where a node listens and whom it asks first.
struct amDirectoryNodeOptions {
  std::string mBind4 = "0.0.0.0";  // an IPv4 address to bind, or empty for none
  std::string mBind6 = "::";       // an IPv6 address to bind, or empty for none
  std::uint16_t mPort = 0;         // UDP port; 0 takes a free one
  // HOST:PORT or [IPV6]:PORT entries. The node contacts these only: it never
  // adds OpenDHT's public bootstrap hosts, and with an empty list it talks
  // to nobody until someone talks to it.
  std::vector<std::string> mBootstrap;
};

// Bytes through the node's UDP socket, counted as they pass.
struct amDirectoryTraffic {
  std::atomic<std::uint64_t> mSent{0};
  std::atomic<std::uint64_t> mReceived{0};
  std::atomic<std::uint64_t> mPacketsSent{0};
  std::atomic<std::uint64_t> mPacketsReceived{0};
};

using amDirectoryLocation = std::array<std::uint8_t, 20>;

// What a node keeps of other people's values, in place of OpenDHT's defaults
// (64 MiB under up to 2^30 keys): a node of ours is a guest in the DHT, and
// a day of a busy network must not take the memory of the program it runs
// in. A servant record is about 300 bytes.
inline constexpr std::size_t kNodeStoreLimit = 8u << 20;
inline constexpr std::size_t kNodeStoreKeys = 16384;

// One OpenDHT node (a threaded dht::DhtRunner without identity, proxy or
// peer discovery). Its methods are called on the main thread; what the DHT
// answers on its own thread is posted to the target the caller names, and
// is not delivered once the caller cancelled or the node stopped.
class amDirectoryNode {
 public:
  amDirectoryNode();
  ~amDirectoryNode();  // stops the node
  amDirectoryNode(const amDirectoryNode&) = delete;
  amDirectoryNode& operator=(const amDirectoryNode&) = delete;

  //   NS_ERROR_ALREADY_INITIALIZED  it runs
  //   NS_ERROR_INVALID_ARG          a bind address is not an address, both
  //                                 are empty, or a bootstrap entry is not
  //                                 HOST:PORT
  //   NS_ERROR_NOT_AVAILABLE        the port cannot be bound
  nsresult Start(const amDirectoryNodeOptions& options);
  // Leaves the network and joins the node's thread. Nothing more is
  // delivered afterwards.
  void Stop();
  bool Running() const { return mRunner != nullptr; }
  // The UDP port bound; 0 while stopped.
  std::uint16_t Port() const;
  const amDirectoryTraffic& Traffic() const { return *mTraffic; }
  // Nodes the routing tables hold as good, IPv4 and IPv6 together.
  unsigned GoodNodes() const;

  // Stores `bytes` under `location` as the value `id`; the node keeps it
  // stored (re-putting before the DHT's lifetime of values lapses) until
  // CancelPut or Stop. `done` hears whether some node took it, on `target`.
  //   NS_ERROR_NOT_INITIALIZED  it is not running
  nsresult Put(const amDirectoryLocation& location, const std::string& bytes, std::uint64_t id,
               std::function<void(bool)> done, nsIEventTarget* target);
  void CancelPut(const amDirectoryLocation& location, std::uint64_t id);

  // A get under way; Cancel stops deliveries (the DHT's own search runs on
  // to its end, bounded by OpenDHT).
  class Get {
   public:
    virtual ~Get() = default;
    virtual void Cancel() = 0;
  };
  // Asks for the values under `location`: `values` hears each batch (the
  // raw bytes of each value), then `done` once, both on `target`. Values
  // longer than `maxValueSize` are dropped; once the kept ones add up to
  // more than `maxBytes`, the search is ended, so a flooded location costs a
  // bounded amount of memory. A count of values would not do: a flood of
  // tiny ones would end the search before the value sought.
  //   NS_ERROR_NOT_INITIALIZED  it is not running
  nsresult Find(const amDirectoryLocation& location,
                std::function<void(std::vector<std::string>)> values, std::function<void()> done,
                nsIEventTarget* target, std::size_t maxValueSize, std::size_t maxBytes,
                std::shared_ptr<Get>& get);

 private:
  std::unique_ptr<dht::DhtRunner> mRunner;       // while running
  std::shared_ptr<amDirectoryTraffic> mTraffic;  // shared with the socket
  std::shared_ptr<std::atomic<bool>> mAlive;     // false once stopped
};

#endif
