#ifndef DOVRANE_NETWORK_MONITOR_H
#define DOVRANE_NETWORK_MONITOR_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpcom/nsError.h"

// The topics the monitor announces through the observer service (no
// subject, no data).
inline constexpr char kNetworkConnectedTopic[] = "urn:network:status:connected";
inline constexpr char kNetworkDisconnectedTopic[] = "urn:network:status:disconnected";
// Announced whenever the addresses that reach beyond their link (on
// interfaces that are up and running) changed since the last snapshot, so
// that what this machine's servant announces can be gathered again. Not
// after the first snapshot; no subject, no data.
inline constexpr char kNetworkChangedTopic[] = "urn:network:status:changed";

// One network interface as the kernel reports it.
struct dovraneNetworkLink {
  int mIndex = 0;       // the interface index
  std::string mName;    // "eth0", "lo", ...
  unsigned mFlags = 0;  // IFF_ flags (net/if.h)
};

// One address of an interface.
struct dovraneNetworkAddress {
  int mIndex = 0;       // the interface it is on
  int mFamily = 0;      // AF_INET or AF_INET6
  unsigned mScope = 0;  // RT_SCOPE_ value (linux/rtnetlink.h)
  unsigned mFlags = 0;  // IFA_F_ flags (linux/if_addr.h)
  std::array<std::uint8_t, 16> mAddress{};  // the local address (4 or 16 bytes used)
};

// The interfaces and addresses of the system at one moment.
struct dovraneNetworkSnapshot {
  std::vector<dovraneNetworkLink> mLinks;
  std::vector<dovraneNetworkAddress> mAddresses;
};

// Whether the snapshot counts as connected: some interface other than
// loopback is up and running (IFF_UP and IFF_RUNNING: enabled, with a
// carrier) and holds an address that can reach beyond its own link. An
// address with host or link scope (IPv6's fe80::/10, which every enabled
// interface gets by itself) does not count, nor one that is still being
// checked for duplicates (IFA_F_TENTATIVE) or failed that check.
bool dovraneIsNetworkConnected(const dovraneNetworkSnapshot& snapshot);

// The addresses that count for dovraneIsNetworkConnected (and loopback
// ones), each as family and bytes, sorted: two snapshots with the same
// list reach the same places.
std::vector<std::string> dovraneReachableAddresses(const dovraneNetworkSnapshot& snapshot);

// Reads the current interfaces and addresses of the calling thread's
// network namespace over rtnetlink (a dump of each table; a dump that the
// kernel marks as interrupted by a change is read again).
//   NS_ERROR_NULL_POINTER   null snapshot
//   NS_ERROR_NOT_AVAILABLE  no rtnetlink socket can be opened
//   NS_ERROR_FAILURE        the kernel refused or garbled a dump
nsresult dovraneReadNetworkSnapshot(dovraneNetworkSnapshot* snapshot);

// Watches the system's links and addresses and announces the network's
// state on the main thread: "urn:network:status:connected" or
// "urn:network:status:disconnected", once after Start with the current
// state, then at every change of that state (never the same state twice in
// a row). A worker thread listens to rtnetlink's link and address groups;
// a burst of messages (an interface coming up brings several) is read as
// one change: the tables are read again `debounce` after the first message
// of the burst, and the state is taken from that.
//
// SetLoopbackInUse(true) makes the state connected whatever the links say,
// for a pickup from (or a servant on) a loopback address, which works
// without any network.
//
// Announcements are posted to the main loop, so an observer never runs
// inside a call of the monitor. All methods on the main thread.
class dovraneNetworkMonitor {
 public:
  explicit dovraneNetworkMonitor(
      std::chrono::milliseconds debounce = std::chrono::milliseconds(250));
  ~dovraneNetworkMonitor();
  dovraneNetworkMonitor(const dovraneNetworkMonitor&) = delete;
  dovraneNetworkMonitor& operator=(const dovraneNetworkMonitor&) = delete;

  // Subscribes to the kernel's changes and starts the worker, which reads
  // the first snapshot.
  //   NS_ERROR_ALREADY_INITIALIZED  started before (also after Stop)
  //   NS_ERROR_NOT_AVAILABLE        no rtnetlink socket (a sandbox without
  //                                 netlink), or the groups cannot be joined
  //   NS_ERROR_OUT_OF_MEMORY        the worker cannot be started
  nsresult Start();
  // Stops the worker and waits for it. Nothing is announced after Stop,
  // even what was already posted. Stopping twice, or a monitor never
  // started, does nothing.
  void Stop();

  void SetLoopbackInUse(bool inUse);
  bool LoopbackInUse() const;
  // Whether the last announcement said connected (false before the first).
  bool IsConnected() const;

  // The shared state of the main thread and the worker (internal).
  struct Shared;

 private:
  std::chrono::milliseconds mDebounce;  // quiet time after a burst's first message
  std::shared_ptr<Shared> mShared;      // what posted announcements still reach
  std::thread mWorker;                  // listens to the kernel, until Stop
  int mStopEvent = -1;                  // eventfd that wakes the worker to stop
  bool mStarted = false;                // Start succeeded once
};

#endif
