#ifndef AM_SERVANT_ANNOUNCE_H
#define AM_SERVANT_ANNOUNCE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "siblings/locator/amServantId.h"

// Which endpoints this profile's servant id announces: where a recipient,
// on this network or another, may reach the servant. What the servant
// listens on is separate (amLocalServant.h).

// One address of a network interface, as getifaddrs reports it.
struct amSystemAddress {
  std::string mName;           // the interface ("eth0")
  unsigned mFlags = 0;         // its IFF_ flags
  amServantEndpoint mAddress;  // mFamily and mAddress only
  unsigned mAddressFlags = 0;  // its IFA_F_ flags where the system tells them (IPv6), else 0
};

// What an address is good for, in the order announced.
enum class amAddressReach {
  kGlobal6,   // a global unicast IPv6 address (2000::/3)
  kLan,       // any other IPv4 or IPv6 address that leaves the machine
  kLoopback,  // 127.0.0.0/8, ::1
  kUnusable,  // link-local, unspecified, multicast, IPv4-mapped and the like
};
amAddressReach amClassifyAddress(const amServantEndpoint& address);

// What the announcement is made of.
struct amAnnounceInputs {
  std::vector<amSystemAddress> mInterfaces;  // the system's addresses
  std::string mDefaultInterface;             // the default route's, first among the LAN ones
  amServantEndpoint mListen;                 // where the servant listens (port set)
  std::optional<amServantEndpoint> mMapped;  // a port mapping's external endpoint
  std::vector<amServantEndpoint> mManual;    // dovrane.servant.announce, in its order
};

// The announced endpoints, at most kServantIdMaxEndpoints, no two alike:
// the mapped external endpoint, then the hand-made entries (a port forwarded
// by hand, a public address), then, when the servant listens on a wildcard
// address, one global IPv6 address of each interface (a stable one rather
// than a temporary or deprecated one) and the LAN addresses (the default
// route's interface first) of every interface that is up and running, with
// the listening port; the global IPv6 ones leave room for the default
// route's IPv4 LAN address. A servant that listens on one address announces that
// address instead of the interfaces' ones. Loopback comes only when nothing
// else is left, or when the servant listens on it. A wildcard of one family
// ("0.0.0.0") announces no interface address of the other.
std::vector<amServantEndpoint> amAnnouncedEndpoints(const amAnnounceInputs& inputs);

// The external endpoint of a port mapping on the home router, which the
// announcement puts first: set by whoever keeps the mapping, cleared when it
// lapses or is removed. Any thread. It takes effect for the ids made after
// the call (ids already handed out keep what they say).
void amSetMappedServantEndpoint(const std::optional<amServantEndpoint>& external);
std::optional<amServantEndpoint> amMappedServantEndpoint();

// The system's interface addresses (getifaddrs); empty when they cannot
// be read.
std::vector<amSystemAddress> amSystemInterfaceAddresses();

// Reads a dovrane.servant.announce list: entries separated by commas or
// blanks, each ADDRESS, ADDRESS:PORT (IPv4) or [ADDRESS]:PORT (IPv6; a bare
// IPv6 address is taken whole); a missing port is `port`. Nothing when an
// entry is none of these, or a port is outside 1..65535.
std::optional<std::vector<amServantEndpoint>> amParseAnnounceList(std::string_view text,
                                                                  std::uint16_t port);

#endif
