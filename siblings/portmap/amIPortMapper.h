#ifndef AM_I_PORT_MAPPER_H
#define AM_I_PORT_MAPPER_H

#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/portmap/amPortMapReport.h"

// {0d7c11b1-9368-4912-a735-271b8fd9f8b0}
#define AM_IPORTMAPPER_IID                                                         \
  {                                                                                \
    0x0d7c11b1, 0x9368, 0x4912, { 0xa7, 0x35, 0x27, 0x1b, 0x8f, 0xd9, 0xf8, 0xb0 } \
  }

// {49815993-8f69-4c89-a60d-2034f5cc2e36}
#define AM_IPORTMAPLISTENER_IID                                                    \
  {                                                                                \
    0x49815993, 0x8f69, 0x4c89, { 0xa6, 0x0d, 0x20, 0x34, 0xf5, 0xcc, 0x2e, 0x36 } \
  }

// {230e4526-aacc-461a-85d3-d0188992e1d4}
inline constexpr nsCID AM_PORTMAPPER_CID = {
    0x230e4526, 0xaacc, 0x461a, {0x85, 0xd3, 0xd0, 0x18, 0x89, 0x92, 0xe1, 0xd4}};
#define AM_PORTMAPPER_CONTRACTID AM_CONTRACTID("/network/port-mapper;1")

// Hears what the home router grants. Called on the main thread only, once
// for the first answer and again each time it changes (a lease that could
// not be renewed, a new external address, a mapping that came back); never
// after amIPortMapper::Stop returned. Its result is not looked at.
class amIPortMapListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPORTMAPLISTENER_IID)

  virtual nsresult OnPortMapChange(const amPortMapReport& report) = 0;
};

// Maps a TCP port on the default gateway, so that the servant behind a home
// router can be reached from outside: UPnP-IGD first, then NAT-PMP; keeps
// the lease renewed (renewal also brings back a mapping the router lost),
// opens an IPv6 pinhole where an IGDv2 gateway offers one, and removes all
// of it on Stop. The gateway is talked to on a worker thread of its own
// (both libraries block); every exchange there is bounded in time, so a LAN
// without a gateway costs nothing but a late "no gateway answered" report.
// A service; its methods are called on the main thread.
class amIPortMapper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPORTMAPPER_IID)

  // Starts mapping `port` (the same number outside, where the gateway
  // allows) to `internalAddress` (an IPv4 address of this machine; empty:
  // the address this machine reaches the gateway from). Holds `listener`
  // until Stop.
  //   NS_ERROR_NULL_POINTER         no listener
  //   NS_ERROR_INVALID_ARG          port 0, or an address that is not IPv4
  //   NS_ERROR_ALREADY_INITIALIZED  it is mapping already
  //   NS_ERROR_OUT_OF_MEMORY        the worker cannot be started
  virtual nsresult Start(PRUint16 port, const nsACString& internalAddress,
                         amIPortMapListener* listener) = 0;
  // Removes the mapping and the pinhole from the gateway (bounded by the
  // exchanges' timeouts), ends the worker and drops the listener. NS_OK also
  // when it was not mapping.
  virtual nsresult Stop() = 0;
};

#endif
