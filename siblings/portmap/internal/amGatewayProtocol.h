#ifndef AM_GATEWAY_PROTOCOL_H
#define AM_GATEWAY_PROTOCOL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the port mapper asks of a gateway.
struct amGatewayRequest {
  std::uint16_t mPort = 0;          // internal and wished external TCP port
  std::string mInternalAddress;     // IPv4; empty: the one facing the gateway
  std::uint32_t mLeaseSeconds = 0;  // wished lease
  std::string mPinholeAddress;      // global IPv6 address to open a pinhole for; may be empty
  std::function<bool()> mStopping;  // true once the mapper stops: cut waits short; may be empty
};

// A gateway's answer to one request.
struct amGatewayGrant {
  enum class Status { kNoAnswer, kRefused, kGranted };
  Status mStatus = Status::kNoAnswer;
  std::string mGateway;          // where it answered from
  std::string mExternalAddress;  // its outside address, where it told it
  std::uint16_t mExternalPort = 0;
  std::uint32_t mLeaseSeconds = 0;  // granted; 0 for a lease without end
  std::string mDetail;              // the reason of a refusal
  std::string mPinholeAddress;      // set when a pinhole is open for it
};

// One way of asking the gateway (a back-end of the port mapper). Used from
// the mapper's worker thread only; every call returns within a few seconds.
class amGatewayProtocol {
 public:
  virtual ~amGatewayProtocol() = default;
  // "UPnP-IGD", "NAT-PMP".
  virtual const char* Name() const = 0;
  // Adds the mapping, or renews it when it is held (asking again is how
  // both protocols renew, and how a mapping the gateway lost comes back).
  virtual amGatewayGrant Map(const amGatewayRequest& request) = 0;
  // Takes back what Map was granted, if anything; best effort.
  virtual void Unmap() = 0;
};

// The back-ends, in the order they are tried.
std::vector<std::unique_ptr<amGatewayProtocol>> amMakeGatewayProtocols();

#endif
