#ifndef AM_PORT_MAP_REPORT_H
#define AM_PORT_MAP_REPORT_H

#include <cstdint>
#include <string>
#include <string_view>

// What the default gateway granted, as the port mapper reports it.
struct amPortMapReport {
  enum class Outcome {
    kMapped,           // reachable from outside at mExternalAddress:mExternalPort
    kNoGateway,        // no gateway answered UPnP-IGD or NAT-PMP
    kRefused,          // a gateway answered and refused; mDetail says how
    kPrivateExternal,  // mapped, but the external address is itself private
                       // or reserved (carrier-grade NAT, a double NAT): the
                       // mapping is taken back, since nobody outside reaches it
  };

  Outcome mOutcome = Outcome::kNoGateway;
  std::string mProtocol;         // "UPnP-IGD" or "NAT-PMP": who answered; empty for none
  std::string mGateway;          // the gateway's address, where known
  std::string mExternalAddress;  // the gateway's outside IPv4 address, where known
  std::uint16_t mExternalPort = 0;    // while mapped
  std::uint32_t mLeaseSeconds = 0;    // while mapped; 0 for a lease without end
  std::string mDetail;                // the gateway's reason for a refusal
  std::string mPinholeAddress;        // the global IPv6 address a pinhole was opened for

  bool operator==(const amPortMapReport&) const = default;
};

// Whether `address` (IPv4 dotted text) is one the internet can route to:
// false for the private, shared (100.64/10), loopback, link-local,
// benchmarking (198.18/15), documentation, multicast and other reserved
// blocks, and for a text that is no IPv4 address.
bool amIsPublicIPv4(std::string_view address);

// Whether `address` (IPv6 text) is a global unicast address (2000::/3, less
// the documentation block 2001:db8::/32).
bool amIsGlobalIPv6(std::string_view address);

#endif
