#include "siblings/servant/amServantDeliveries.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amIFileService.h"
#include "platform/threads/nsClock.h"
#include "siblings/servant/amIServantDelivery.h"

namespace {

// One announcement's snapshot.
class amServantDelivery final : public amIServantDelivery {
 public:
  NS_DECL_ISUPPORTS

  amServantDelivery(PRUint32 state, amDeliveryJoin::Event&& event)
      : mState(state), mEvent(std::move(event)) {}

  nsresult GetState(PRUint32* state) override {
    if (!state) return NS_ERROR_NULL_POINTER;
    *state = mState;
    return NS_OK;
  }
  nsresult GetId(PRUint64* id) override {
    if (!id) return NS_ERROR_NULL_POINTER;
    *id = mEvent.mId;
    return NS_OK;
  }
  nsresult GetRecipient(nsACString& address) override {
    address = mEvent.mRecipient;
    return NS_OK;
  }
  nsresult GetSharedFile(amISharedFile** shared) override {
    if (!shared) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<amISharedFile>(mEvent.mShared).forget(shared);
    return NS_OK;
  }
  nsresult GetSize(PRInt64* size) override {
    if (!size) return NS_ERROR_NULL_POINTER;
    *size = static_cast<PRInt64>(mEvent.mSize);
    return NS_OK;
  }
  nsresult GetDelivered(PRInt64* bytes) override {
    if (!bytes) return NS_ERROR_NULL_POINTER;
    *bytes = static_cast<PRInt64>(mEvent.mDelivered);
    return NS_OK;
  }
  nsresult GetBegan(PRTime* began) override {
    if (!began) return NS_ERROR_NULL_POINTER;
    *began = mEvent.mBegan;
    return NS_OK;
  }
  nsresult GetElapsed(PRInt64* microseconds) override {
    if (!microseconds) return NS_ERROR_NULL_POINTER;
    *microseconds = std::chrono::duration_cast<std::chrono::microseconds>(mEvent.mElapsed).count();
    return NS_OK;
  }

 private:
  ~amServantDelivery() = default;

  const PRUint32 mState;
  const amDeliveryJoin::Event mEvent;
};

NS_IMPL_ISUPPORTS(amServantDelivery, amIServantDelivery)

PRUint32 StateOf(amDeliveryJoin::Kind kind) {
  switch (kind) {
    case amDeliveryJoin::Kind::kStarted: return amIServantDelivery::STATE_STARTED;
    case amDeliveryJoin::Kind::kProgress: return amIServantDelivery::STATE_PROGRESS;
    case amDeliveryJoin::Kind::kComplete: return amIServantDelivery::STATE_COMPLETE;
    case amDeliveryJoin::Kind::kInterrupted: return amIServantDelivery::STATE_INTERRUPTED;
  }
  return 0;
}

std::uint64_t Unsigned(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

std::uint64_t amBytesReceived(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return 0;
  }
  return info.tcpi_bytes_received;
}

bool amClosedByClient(int fd, std::uint64_t receivedAtRequest) {
  // Linux's TCP states, as tcp_info tells them.
  constexpr std::uint8_t kEstablished = 1, kClose = 7, kCloseWait = 8, kLastAck = 9;
  tcp_info info{};
  socklen_t length = sizeof info;
  int error = 0;
  socklen_t errorLength = sizeof error;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
    return false;
  }
  switch (info.tcpi_state) {
    case kCloseWait:
    case kLastAck:
      return true;
    case kClose:
      // A reset while the connection was open is ECONNRESET, and the
      // daemon's read took that already.
      return error == EPIPE;
    case kEstablished:
      return info.tcpi_bytes_received > receivedAtRequest;
    default:
      return false;
  }
}

std::string amPrintableClientAddress(const std::string& key) {
  char text[INET6_ADDRSTRLEN] = {};
  if (key.size() == 4 && ::inet_ntop(AF_INET, key.data(), text, sizeof text)) return text;
  if (key.size() == 16 && ::inet_ntop(AF_INET6, key.data(), text, sizeof text)) return text;
  return {};
}

amServantDeliveries::amServantDeliveries() : mTails([this] { FollowTails(); }) {}

amServantDeliveries::amServantDeliveries(const amDeliveryJoin::Limits& limits)
    : mJoin(limits), mTails([this] { FollowTails(); }) {}

amServantDeliveries::~amServantDeliveries() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  if (mTails.joinable()) mTails.join();
}

std::uint64_t amServantDeliveries::Admitted(std::uint64_t connection, int fd,
                                            const std::string& address, const std::string& file,
                                            amISharedFile* shared, std::int64_t size,
                                            std::int64_t start, std::int64_t length) {
  if (address.empty() || !shared || fd < 0) return 0;
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  const std::uint64_t ticket =
      mJoin.Admit(connection, address, file, shared, Unsigned(size), Unsigned(start),
                  Unsigned(length), amDeliveryJoin::Clock::now(), NS_Now(), events);
  if (ticket) {
    Handed& handed = mHanded[ticket];
    handed.mConnection = connection;
    handed.mFd = fd;
    handed.mLength = Unsigned(length);
  }
  Announce(events);
  return ticket;
}

// Where the connection's byte stream stands: bytes the peer acknowledged,
// and bytes written but not yet acknowledged (TLS records' own bytes among
// them).
struct StreamPoint {
  bool mKnown = false;  // the socket could tell
  std::uint64_t mAcknowledged = 0;
  std::uint64_t mQueued = 0;
};

StreamPoint PointOf(int fd) {
  StreamPoint point;
  tcp_info info{};
  socklen_t length = sizeof info;
  int queued = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
      ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
    return point;
  }
  point.mKnown = true;
  point.mAcknowledged = info.tcpi_bytes_acked;
  point.mQueued = static_cast<std::uint64_t>(queued);
  return point;
}

amServantDeliveries::Socket amServantDeliveries::Acknowledge(
    std::uint64_t ticket, Handed& handed, std::vector<amDeliveryJoin::Event>& events) {
  const StreamPoint now = PointOf(handed.mFd);
  std::uint64_t acknowledged = 0;
  Socket socket = Socket::kCannotTell;
  if (now.mKnown) {
    std::uint64_t pending = now.mQueued;  // never less than the body bytes not acknowledged
    if (handed.mEnded) {
      // Where the stream stood when the body's last byte was written: what
      // is written after it (a closing alert) is no part of it.
      if (handed.mEnd == 0) handed.mEnd = now.mAcknowledged + now.mQueued;
      pending = handed.mEnd > now.mAcknowledged ? handed.mEnd - now.mAcknowledged : 0;
    }
    acknowledged = handed.mHanded > pending ? handed.mHanded - pending : 0;
    socket = pending == 0 ? Socket::kLetGo : Socket::kHolding;
  }
  // Acknowledged is not read: the last byte waits for the client to show it.
  if (!handed.mRead && handed.mLength > 0) {
    acknowledged = std::min(acknowledged, handed.mLength - 1);
  }
  mJoin.Sent(ticket, acknowledged, amDeliveryJoin::Clock::now(), events);
  return socket;
}

bool amServantDeliveries::Settle(std::map<std::uint64_t, Handed>::iterator it, Socket socket,
                                 std::vector<amDeliveryJoin::Event>& events) {
  const Handed& handed = it->second;
  if (!handed.mEnded || socket == Socket::kHolding) return false;
  // A whole response waits for the client to show it read it; where the
  // socket cannot tell, that alone says it had the response.
  if (handed.mWhole && !handed.mRead) return false;
  mJoin.Ended(it->first, handed.mWhole, amDeliveryJoin::Clock::now(), events);
  mHanded.erase(it);
  return true;
}

void amServantDeliveries::Sent(std::uint64_t ticket, std::int64_t handed) {
  if (ticket == 0) return;
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHanded.find(ticket);
  if (found == mHanded.end()) return;
  found->second.mHanded = std::max(found->second.mHanded, Unsigned(handed));
  Acknowledge(ticket, found->second, events);
  Announce(events);
}

void amServantDeliveries::Ended(std::uint64_t ticket, bool whole) {
  if (ticket == 0) return;
  std::vector<amDeliveryJoin::Event> events;
  std::unique_lock<std::mutex> lock(mMutex);
  auto found = mHanded.find(ticket);
  if (found == mHanded.end()) return;
  Handed& handed = found->second;
  handed.mEnded = true;
  handed.mWhole = whole;
  if (whole) handed.mHanded = handed.mLength;
  const Socket socket = Acknowledge(ticket, handed, events);
  if (!Settle(found, socket, events) && socket == Socket::kHolding) mWake.notify_all();
  Announce(events);
}

void amServantDeliveries::NextRequest(std::uint64_t connection) {
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto it = mHanded.begin(); it != mHanded.end();) {
    auto next = std::next(it);
    if (it->second.mConnection == connection && it->second.mEnded) {
      it->second.mRead = true;
      Settle(it, Acknowledge(it->first, it->second, events), events);
    }
    it = next;
  }
  Announce(events);
}

void amServantDeliveries::ConnectionClosed(std::uint64_t connection, bool byClient) {
  std::vector<amDeliveryJoin::Event> events;
  std::lock_guard<std::mutex> lock(mMutex);
  // What the socket let go of before it closes is all that counts.
  for (auto it = mHanded.begin(); it != mHanded.end();) {
    auto next = std::next(it);
    if (it->second.mConnection == connection) {
      if (byClient && it->second.mEnded) it->second.mRead = true;
      if (!Settle(it, Acknowledge(it->first, it->second, events), events)) mHanded.erase(it);
    }
    it = next;
  }
  mJoin.Closed(connection, amDeliveryJoin::Clock::now(), events);
  Announce(events);
}

void amServantDeliveries::FollowTails() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopping) {
    bool tails = false;
    std::vector<amDeliveryJoin::Event> events;
    for (auto it = mHanded.begin(); it != mHanded.end();) {
      auto next = std::next(it);
      if (it->second.mEnded) {
        const Socket socket = Acknowledge(it->first, it->second, events);
        // One the socket let go of waits for its client, with nothing to follow.
        if (!Settle(it, socket, events) && socket == Socket::kHolding) tails = true;
      }
      it = next;
    }
    Announce(events);
    // Often enough that a pickup's end is heard at once; idle otherwise.
    if (tails) {
      mWake.wait_for(lock, std::chrono::milliseconds(20));
    } else {
      mWake.wait(lock);
    }
  }
}

// Under mMutex, so that the main thread hears a delivery's events in the
// order they happened, whichever request thread saw each.
void amServantDeliveries::Announce(std::vector<amDeliveryJoin::Event>& events) {
  for (amDeliveryJoin::Event& event : events) {
    const PRUint32 state = StateOf(event.mKind);
    nsCOMPtr<amIServantDelivery> delivery =
        new (std::nothrow) amServantDelivery(state, std::move(event));
    if (!delivery) continue;
    // Dropped, not announced, once the main loop has shut down.
    NS_DispatchToMainThread(NS_NewRunnableFunction([delivery] {
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      if (observers) observers->NotifyObservers(delivery, kServantDeliveryTopic, nullptr);
    }));
  }
}
