#ifndef AM_SERVANT_DELIVERIES_H
#define AM_SERVANT_DELIVERIES_H

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "siblings/servant/amDeliveryJoin.h"

class amISharedFile;

// The servant's side of following deliveries: its request threads report
// what they send, and what that makes happen is announced on the main
// thread as kServantDeliveryTopic (see amIServantDelivery.h). Every method
// may be called on any thread; each takes one lock for a few map look-ups.
class amServantDeliveries {
 public:
  amServantDeliveries() = default;
  explicit amServantDeliveries(const amDeliveryJoin::Limits& limits) : mJoin(limits) {}
  amServantDeliveries(const amServantDeliveries&) = delete;
  amServantDeliveries& operator=(const amServantDeliveries&) = delete;

  // A response about to send [start, start + length) of the `size` bytes of
  // `shared` (served as /`file`) to the client `address` on `connection`.
  // Answers the ticket for Sent and Ended, 0 when it is not followed.
  std::uint64_t Admitted(std::uint64_t connection, const std::string& address,
                         const std::string& file, amISharedFile* shared, std::int64_t size,
                         std::int64_t start, std::int64_t length);
  // The first `sent` bytes of that body were handed to the connection.
  void Sent(std::uint64_t ticket, std::int64_t sent);
  // The response ended; `whole`: all of its body was handed over.
  void Ended(std::uint64_t ticket, bool whole);
  // The connection closed.
  void ConnectionClosed(std::uint64_t connection);

 private:
  void Announce(std::vector<amDeliveryJoin::Event>& events);

  std::mutex mMutex;
  amDeliveryJoin mJoin;  // under mMutex
};

// The printable form of a client address in the servant's form: 4 bytes of
// IPv4 or 16 of IPv6; empty for anything else.
std::string amPrintableClientAddress(const std::string& key);

#endif
