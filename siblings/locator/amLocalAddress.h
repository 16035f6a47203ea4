#ifndef AM_LOCAL_ADDRESS_H
#define AM_LOCAL_ADDRESS_H

#include <optional>
#include <string>
#include <string_view>

#include "siblings/locator/amServantId.h"

// Which address other machines reach this one at, when the user has not
// said: the address of the interface that carries the default route.

// The interface of the usable default route in the text of
// /proc/net/route (IPv4) or /proc/net/ipv6_route (IPv6): an up route to
// 0.0.0.0/0 or ::/0 that is not a reject route, the lowest metric winning.
// Nothing when the table has none.
std::optional<std::string> amDefaultRouteInterface(std::string_view routeTable, int family);

// The first address of `family` on interface `name` that another machine
// could reach (IPv6 link-local addresses need a scope and are skipped).
std::optional<amServantEndpoint> amInterfaceAddress(const std::string& name, int family);

// The name of the default route's interface, IPv4's first, then IPv6's;
// empty when there is none.
std::string amDefaultRouteInterfaceName();

// The default route's interface address, IPv4 first, then IPv6; else the
// IPv4 loopback address.
amServantEndpoint amDefaultServantAddress();

#endif
