#ifndef AM_GATEWAY_BACKENDS_H
#define AM_GATEWAY_BACKENDS_H

#include <memory>

#include "siblings/portmap/internal/amGatewayProtocol.h"

// UPnP-IGD (libminiupnpc), with an IGDv2 IPv6 pinhole where offered.
std::unique_ptr<amGatewayProtocol> amMakeUpnpGateway();
// NAT-PMP (libnatpmp) to the default IPv4 gateway.
std::unique_ptr<amGatewayProtocol> amMakeNatPmpGateway();

#endif
