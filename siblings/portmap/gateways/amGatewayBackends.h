#ifndef AM_GATEWAY_BACKENDS_H
#define AM_GATEWAY_BACKENDS_H

#include <cstdint>
#include <memory>

#include "siblings/portmap/internal/amGatewayProtocol.h"

// UPnP-IGD (libminiupnpc), with an IGDv2 IPv6 pinhole where offered.
std::unique_ptr<amGatewayProtocol> amMakeUpnpGateway();
// NAT-PMP (libnatpmp) to the default IPv4 gateway.
std::unique_ptr<amGatewayProtocol> amMakeNatPmpGateway();

// Reads the mapping of a NAT-PMP success reply into `grant`: granted, or
// refused with a detail when it grants port 0 (nothing a recipient can
// reach) or a lifetime of 0 (NAT-PMP has no lease without end: 0 means the
// mapping was deleted).
void amReadNatPmpMapping(std::uint16_t mappedPort, std::uint32_t lifetime, amGatewayGrant& grant);

#endif
