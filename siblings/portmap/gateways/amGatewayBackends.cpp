#include "siblings/portmap/gateways/amGatewayBackends.h"

// UPnP-IGD first: it can open an IPv6 pinhole too, and routers that speak
// both keep one table for both.
std::vector<std::unique_ptr<amGatewayProtocol>> amMakeGatewayProtocols() {
  std::vector<std::unique_ptr<amGatewayProtocol>> protocols;
  protocols.push_back(amMakeUpnpGateway());
  protocols.push_back(amMakeNatPmpGateway());
  return protocols;
}
