#ifndef AM_SERVANT_DELIVERIES_H
#define AM_SERVANT_DELIVERIES_H

#include <sys/socket.h>

#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "siblings/servant/amDeliveryJoin.h"

class amISharedFile;

// The servant's side of following deliveries: its request threads report
// what they hand to each connection, and what that makes happen is
// announced on the main thread as kServantDeliveryTopic (see
// amIServantDelivery.h). A byte counts as gone out once the recipient's end
// has acknowledged it: what the connection's socket still holds unsent or
// unacknowledged (the kernel takes megabytes at once) is not counted, and
// the tail of a response is followed until the peer has acknowledged the
// stream up to the body's last byte; a socket that cannot tell counts
// nothing. The peer's kernel also acknowledges what its reader never takes
// (a client that reads a little and closes), so a response's last byte
// counts only once the client showed that it read the response: by its
// next request on the connection, or by closing the connection in order
// (amClosedByClient) rather than resetting it.
// Every method may be called on any thread; each takes one lock for a few
// map look-ups.
class amServantDeliveries {
 public:
  amServantDeliveries();
  explicit amServantDeliveries(const amDeliveryJoin::Limits& limits);
  ~amServantDeliveries();  // stops following tails
  amServantDeliveries(const amServantDeliveries&) = delete;
  amServantDeliveries& operator=(const amServantDeliveries&) = delete;

  // A response about to send [start, start + length) of the `size` bytes of
  // `shared` (served as /`file`) to the client `address` on `connection`,
  // whose socket is `fd` (open until ConnectionClosed returns). Answers the
  // ticket for Sent and Ended, 0 when it is not followed.
  std::uint64_t Admitted(std::uint64_t connection, int fd, const std::string& address,
                         const std::string& file, amISharedFile* shared, std::int64_t size,
                         std::int64_t start, std::int64_t length);
  // The first `handed` bytes of that body were handed to the connection.
  void Sent(std::uint64_t ticket, std::int64_t handed);
  // The response ended; `whole`: all of its body was handed over.
  void Ended(std::uint64_t ticket, bool whole);
  // The client sent its next request on the connection: it read every
  // response before.
  void NextRequest(std::uint64_t connection);
  // The connection closes (its socket is still open during the call);
  // `byClient`: the client closed it in order (see amClosedByClient).
  void ConnectionClosed(std::uint64_t connection, bool byClient);

 private:
  struct Handed {
    std::uint64_t mConnection = 0;
    int mFd = -1;
    std::uint64_t mLength = 0;  // bytes of the body
    std::uint64_t mHanded = 0;  // of them handed to the socket
    bool mEnded = false;        // the response is over: only its tail is followed
    bool mWhole = false;        // it ended with every byte handed over
    std::uint64_t mEnd = 0;     // the stream's byte count at the body's end, once ended
    bool mRead = false;         // the client showed it read the whole response
  };
  enum class Socket { kHolding, kLetGo, kCannotTell };
  // Counts what the socket let go of; under mMutex. Answers whether it
  // still holds some of the response.
  Socket Acknowledge(std::uint64_t ticket, Handed& handed,
                     std::vector<amDeliveryJoin::Event>& events);
  // Ends the follow of an ended response once nothing more can come of it;
  // under mMutex. Answers whether it did (`handed` is gone then).
  bool Settle(std::map<std::uint64_t, Handed>::iterator it, Socket socket,
              std::vector<amDeliveryJoin::Event>& events);
  void Announce(std::vector<amDeliveryJoin::Event>& events);
  void FollowTails();

  std::mutex mMutex;
  amDeliveryJoin mJoin;                       // under mMutex
  std::map<std::uint64_t, Handed> mHanded;    // by ticket; under mMutex
  std::condition_variable mWake;              // a tail to follow, or the end
  bool mStopping = false;                     // under mMutex
  std::thread mTails;                         // follows the ended responses' tails
};

// The printable form of a client address in the servant's form: 4 bytes of
// IPv4 or 16 of IPv6; empty for anything else.
std::string amPrintableClientAddress(const std::string& key);

// Bytes the socket `fd` has received so far (0 when it cannot tell).
std::uint64_t amBytesReceived(int fd);

// Whether the client closed the TLS connection on `fd` in order, as the
// servant's daemon is about to close it: its FIN came (once the servant's
// closing alert has met the closed socket, that reset shows as EPIPE), or
// its closing alert came (more bytes than `receivedAtRequest`, what had come
// by its last request) and no reset. A reset (the client closed with bytes
// it never read), a close of the servant's own (a timeout, a request that
// asked for it) and a socket that cannot tell are no such close.
bool amClosedByClient(int fd, std::uint64_t receivedAtRequest);

#endif
