#include "host/session/dovraneNetworkMonitor.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <prlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

PRLogModuleInfo* NetmonLog() {
  static PRLogModuleInfo* log = PR_NewLogModule("netmon");
  return log;
}

// PR_LOG is compiled out of builds without DEBUG; the log is wanted in every
// build (NSPR_LOG_MODULES=netmon:4).
#define NETMON_LOG(severity, ...)                                      \
  do {                                                                \
    PRLogModuleInfo* netmonLog = NetmonLog();                         \
    if (netmonLog && netmonLog->level >= (severity)) PR_LogPrint(__VA_ARGS__); \
  } while (0)

// Big enough for any message of a dump or of the groups (the kernel fills
// dump messages up to 32 KiB on large-page systems).
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// A dump that a change interrupted is read again, this many times at most.
constexpr int kDumpAttempts = 5;
// After a snapshot that could not be read, the next try waits this long.
constexpr std::chrono::milliseconds kRetryDelay(1000);

struct DumpState {
  dovraneNetworkSnapshot* mSnapshot;  // where the records go
  bool mInterrupted = false;          // the kernel flagged the dump as inconsistent
};

int OnLink(const nlmsghdr* message, void* data) {
  auto* state = static_cast<DumpState*>(data);
  if (message->nlmsg_flags & NLM_F_DUMP_INTR) state->mInterrupted = true;
  if (message->nlmsg_type != RTM_NEWLINK) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) return MNL_CB_ERROR;
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  dovraneNetworkLink link;
  link.mIndex = info->ifi_index;
  link.mFlags = info->ifi_flags;
  auto onAttribute = [](const nlattr* attribute, void* target) {
    if (mnl_attr_get_type(attribute) == IFLA_IFNAME &&
        mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0) {
      static_cast<dovraneNetworkLink*>(target)->mName = mnl_attr_get_str(attribute);
    }
    return MNL_CB_OK;
  };
  if (mnl_attr_parse(message, sizeof(ifinfomsg), onAttribute, &link) < 0) return MNL_CB_ERROR;
  state->mSnapshot->mLinks.push_back(std::move(link));
  return MNL_CB_OK;
}

int OnAddress(const nlmsghdr* message, void* data) {
  auto* state = static_cast<DumpState*>(data);
  if (message->nlmsg_flags & NLM_F_DUMP_INTR) state->mInterrupted = true;
  if (message->nlmsg_type != RTM_NEWADDR) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg)) return MNL_CB_ERROR;
  const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
  dovraneNetworkAddress address;
  address.mIndex = static_cast<int>(info->ifa_index);
  address.mFamily = info->ifa_family;
  address.mScope = info->ifa_scope;
  address.mFlags = info->ifa_flags;
  // The header has room for the first 8 flags only; the full set travels
  // in IFA_FLAGS when the kernel sends it.
  // The local address is IFA_LOCAL where the kernel sends it (IPv4; on a
  // point-to-point link IFA_ADDRESS is the peer's), else IFA_ADDRESS.
  struct Parsed {
    dovraneNetworkAddress* mAddress;
    bool mHaveLocal = false;  // IFA_LOCAL came, and wins over IFA_ADDRESS
  } parsed{&address};
  auto onAttribute = [](const nlattr* attribute, void* target) {
    auto* into = static_cast<Parsed*>(target);
    const int type = mnl_attr_get_type(attribute);
    if (type == IFA_FLAGS && mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) {
      into->mAddress->mFlags = mnl_attr_get_u32(attribute);
    }
    const std::size_t size = into->mAddress->mFamily == AF_INET6 ? 16 : 4;
    if ((type == IFA_LOCAL || (type == IFA_ADDRESS && !into->mHaveLocal)) &&
        mnl_attr_get_payload_len(attribute) == size) {
      std::memcpy(into->mAddress->mAddress.data(), mnl_attr_get_payload(attribute), size);
      if (type == IFA_LOCAL) into->mHaveLocal = true;
    }
    return MNL_CB_OK;
  };
  if (mnl_attr_parse(message, sizeof(ifaddrmsg), onAttribute, &parsed) < 0) return MNL_CB_ERROR;
  state->mSnapshot->mAddresses.push_back(address);
  return MNL_CB_OK;
}

// One dump of the table that `type` asks for, its records added through
// `callback`. `headerSize` is the family header the request carries.
nsresult Dump(mnl_socket* socket, std::uint16_t type, std::size_t headerSize,
              mnl_cb_t callback, DumpState* state, std::vector<char>* buffer) {
  static std::atomic<unsigned> sSequence{1};
  const unsigned sequence = sSequence++;
  nlmsghdr* request = mnl_nlmsg_put_header(buffer->data());
  request->nlmsg_type = type;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request->nlmsg_seq = sequence;
  // A zeroed family header: AF_UNSPEC, every interface.
  mnl_nlmsg_put_extra_header(request, headerSize);
  if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0) {
    NETMON_LOG(PR_LOG_ERROR, "netmon: dump request %u refused: %s", type, std::strerror(errno));
    return NS_ERROR_FAILURE;
  }
  const unsigned portID = mnl_socket_get_portid(socket);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket, buffer->data(), buffer->size());
    if (received < 0) {
      if (errno == EINTR) continue;
      NETMON_LOG(PR_LOG_ERROR, "netmon: dump %u failed: %s", type, std::strerror(errno));
      return NS_ERROR_FAILURE;
    }
    const int rc = mnl_cb_run(buffer->data(), static_cast<std::size_t>(received), sequence,
                              portID, callback, state);
    if (rc == MNL_CB_STOP) return NS_OK;
    if (rc < 0) {
      NETMON_LOG(PR_LOG_ERROR, "netmon: dump %u unreadable: %s", type, std::strerror(errno));
      return NS_ERROR_FAILURE;
    }
  }
}

bool CountsAsAddress(const dovraneNetworkAddress& address) {
  if (address.mFamily != AF_INET && address.mFamily != AF_INET6) return false;
  if (address.mScope >= RT_SCOPE_LINK) return false;
  return (address.mFlags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
}

}  // namespace

bool dovraneIsNetworkConnected(const dovraneNetworkSnapshot& snapshot) {
  for (const dovraneNetworkLink& link : snapshot.mLinks) {
    if (link.mFlags & IFF_LOOPBACK) continue;
    if ((link.mFlags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    for (const dovraneNetworkAddress& address : snapshot.mAddresses) {
      if (address.mIndex == link.mIndex && CountsAsAddress(address)) return true;
    }
  }
  return false;
}

std::vector<std::string> dovraneReachableAddresses(const dovraneNetworkSnapshot& snapshot) {
  std::vector<std::string> found;
  for (const dovraneNetworkLink& link : snapshot.mLinks) {
    const bool loopback = (link.mFlags & IFF_LOOPBACK) != 0;
    if (!(link.mFlags & IFF_UP) || (!loopback && !(link.mFlags & IFF_RUNNING))) continue;
    for (const dovraneNetworkAddress& address : snapshot.mAddresses) {
      if (address.mIndex != link.mIndex) continue;
      if (address.mFamily != AF_INET && address.mFamily != AF_INET6) continue;
      if (!loopback && !CountsAsAddress(address)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (inet_ntop(address.mFamily, address.mAddress.data(), text, sizeof text)) {
        found.emplace_back(text);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

nsresult dovraneReadNetworkSnapshot(dovraneNetworkSnapshot* snapshot) {
  if (!snapshot) return NS_ERROR_NULL_POINTER;
  mnl_socket* socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!socket) return NS_ERROR_NOT_AVAILABLE;
  if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(socket);
    return NS_ERROR_NOT_AVAILABLE;
  }
  std::vector<char> buffer(kReceiveBufferSize);
  nsresult rv = NS_ERROR_FAILURE;
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    dovraneNetworkSnapshot fresh;
    DumpState state{&fresh};
    rv = Dump(socket, RTM_GETLINK, sizeof(ifinfomsg), OnLink, &state, &buffer);
    if (NS_SUCCEEDED(rv)) {
      rv = Dump(socket, RTM_GETADDR, sizeof(ifaddrmsg), OnAddress, &state, &buffer);
    }
    if (NS_FAILED(rv)) break;
    if (!state.mInterrupted) {
      *snapshot = std::move(fresh);
      break;
    }
    rv = NS_ERROR_FAILURE;  // read again: the tables changed under the dump
  }
  mnl_socket_close(socket);
  return rv;
}

// ---- the monitor ------------------------------------------------------------------

struct dovraneNetworkMonitor::Shared {
  std::atomic<bool> mStopped{false};  // Stop was called: announce nothing more
  // The rest belongs to the main thread.
  bool mRunning = false;         // Start succeeded
  bool mLinksKnown = false;      // the worker has reported a snapshot
  bool mLinksConnected = false;  // what the last snapshot said
  bool mLoopbackInUse = false;   // connected whatever the links say
  bool mAnnounced = false;       // something was announced
  bool mConnected = false;       // what was announced last
};

namespace {

using Shared = dovraneNetworkMonitor::Shared;

// Announces the state if it is known and differs from the last one.
void Announce(Shared* shared) {
  if (shared->mStopped || !shared->mRunning) return;
  if (!shared->mLinksKnown && !shared->mLoopbackInUse) return;
  const bool connected = shared->mLoopbackInUse || shared->mLinksConnected;
  if (shared->mAnnounced && connected == shared->mConnected) return;
  shared->mAnnounced = true;
  shared->mConnected = connected;
  NETMON_LOG(PR_LOG_NOTICE, "netmon: %s (links %s, loopback %s)",
             connected ? "connected" : "disconnected",
             shared->mLinksKnown ? (shared->mLinksConnected ? "up" : "down") : "unknown",
             shared->mLoopbackInUse ? "in use" : "unused");
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers) return;
  observers->NotifyObservers(nullptr, connected ? kNetworkConnectedTopic : kNetworkDisconnectedTopic,
                             nullptr);
}

void PostAddressChange(const std::shared_ptr<Shared>& shared) {
  NS_DispatchToMainThread(NS_NewRunnableFunction([shared] {
    if (shared->mStopped || !shared->mRunning) return;
    NETMON_LOG(PR_LOG_NOTICE, "netmon: the addresses changed");
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, kNetworkChangedTopic, nullptr);
  }));
}

void PostAnnouncement(const std::shared_ptr<Shared>& shared) {
  NS_DispatchToMainThread(NS_NewRunnableFunction([shared] { Announce(shared.get()); }));
}

void PostLinkState(const std::shared_ptr<Shared>& shared, bool connected) {
  NS_DispatchToMainThread(NS_NewRunnableFunction([shared, connected] {
    shared->mLinksKnown = true;
    shared->mLinksConnected = connected;
    Announce(shared.get());
  }));
}

// Reads the tables and posts their state when it differs from the last
// posted; answers whether the read worked.
bool ReadAndPost(const std::shared_ptr<Shared>& shared, bool* posted, bool* lastPosted,
                 std::vector<std::string>* lastAddresses) {
  dovraneNetworkSnapshot snapshot;
  nsresult rv = dovraneReadNetworkSnapshot(&snapshot);
  if (NS_FAILED(rv)) {
    NETMON_LOG(PR_LOG_ERROR, "netmon: cannot read the interfaces (%s)", NS_ErrorName(rv));
    return false;
  }
  const bool connected = dovraneIsNetworkConnected(snapshot);
  NETMON_LOG(PR_LOG_DEBUG, "netmon: %zu links, %zu addresses: links %s", snapshot.mLinks.size(),
             snapshot.mAddresses.size(), connected ? "up" : "down");
  std::vector<std::string> addresses = dovraneReachableAddresses(snapshot);
  if (*posted && addresses != *lastAddresses) PostAddressChange(shared);
  *lastAddresses = std::move(addresses);
  if (!*posted || connected != *lastPosted) {
    *posted = true;
    *lastPosted = connected;
    PostLinkState(shared, connected);
  }
  return true;
}

// Reads whatever is queued on the group socket; answers whether something
// changed (a message, or an overrun that lost some).
bool Drain(mnl_socket* events, std::vector<char>* buffer) {
  bool changed = false;
  const int fd = mnl_socket_get_fd(events);
  for (;;) {
    const ssize_t received = ::recv(fd, buffer->data(), buffer->size(), MSG_DONTWAIT);
    if (received > 0) {
      changed = true;
      continue;
    }
    if (received == 0) return changed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return changed;
    // ENOBUFS: the kernel dropped messages; the tables say what they were.
    NETMON_LOG(PR_LOG_WARNING, "netmon: group socket: %s", std::strerror(errno));
    return true;
  }
}

void Watch(std::shared_ptr<Shared> shared, mnl_socket* events, int stopEvent,
           std::chrono::milliseconds debounce) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buffer(kReceiveBufferSize);
  bool posted = false;
  bool lastPosted = false;
  std::vector<std::string> lastAddresses;  // of the last snapshot read
  // The groups were joined before this first read, so no change between the
  // two is missed.
  bool pending = !ReadAndPost(shared, &posted, &lastPosted, &lastAddresses);
  Clock::time_point deadline = Clock::now() + kRetryDelay;
  for (;;) {
    int timeout = -1;
    if (pending) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd watched[2] = {{mnl_socket_get_fd(events), POLLIN, 0}, {stopEvent, POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      NETMON_LOG(PR_LOG_ERROR, "netmon: poll: %s", std::strerror(errno));
      break;
    }
    if (ready > 0 && watched[1].revents != 0) break;
    if (ready > 0 && watched[0].revents != 0 && Drain(events, &buffer) && !pending) {
      // The first message of a burst: read the tables once it has settled.
      pending = true;
      deadline = Clock::now() + debounce;
    }
    if (pending && Clock::now() >= deadline) {
      pending = !ReadAndPost(shared, &posted, &lastPosted, &lastAddresses);
      if (pending) deadline = Clock::now() + kRetryDelay;
    }
  }
  mnl_socket_close(events);
}

}  // namespace

dovraneNetworkMonitor::dovraneNetworkMonitor(std::chrono::milliseconds debounce)
    : mDebounce(debounce), mShared(std::make_shared<Shared>()) {}

dovraneNetworkMonitor::~dovraneNetworkMonitor() { Stop(); }

nsresult dovraneNetworkMonitor::Start() {
  if (mStarted) return NS_ERROR_ALREADY_INITIALIZED;
  mnl_socket* events = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!events) {
    NETMON_LOG(PR_LOG_ERROR, "netmon: no rtnetlink socket: %s", std::strerror(errno));
    return NS_ERROR_NOT_AVAILABLE;
  }
  if (mnl_socket_bind(events, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR,
                      MNL_SOCKET_AUTOPID) < 0) {
    NETMON_LOG(PR_LOG_ERROR, "netmon: cannot join the groups: %s", std::strerror(errno));
    mnl_socket_close(events);
    return NS_ERROR_NOT_AVAILABLE;
  }
  const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent < 0) {
    mnl_socket_close(events);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  try {
    mWorker = std::thread(Watch, mShared, events, stopEvent, mDebounce);
  } catch (const std::system_error&) {
    ::close(stopEvent);
    mnl_socket_close(events);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mStopEvent = stopEvent;
  mStarted = true;
  mShared->mRunning = true;
  PostAnnouncement(mShared);  // announces at once when the loopback is in use
  return NS_OK;
}

void dovraneNetworkMonitor::Stop() {
  if (!mWorker.joinable()) return;
  mShared->mStopped = true;
  const std::uint64_t one = 1;
  while (::write(mStopEvent, &one, sizeof one) < 0 && errno == EINTR) {
  }
  mWorker.join();
  ::close(mStopEvent);
  mStopEvent = -1;
}

void dovraneNetworkMonitor::SetLoopbackInUse(bool inUse) {
  if (mShared->mLoopbackInUse == inUse) return;
  mShared->mLoopbackInUse = inUse;
  if (mStarted) PostAnnouncement(mShared);
}

bool dovraneNetworkMonitor::LoopbackInUse() const { return mShared->mLoopbackInUse; }

bool dovraneNetworkMonitor::IsConnected() const {
  return mShared->mAnnounced && mShared->mConnected;
}
