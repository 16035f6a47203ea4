#ifndef AM_SERVANT_LISTEN_SOCKET_H
#define AM_SERVANT_LISTEN_SOCKET_H

#include <cstdint>

#include "siblings/locator/amServantId.h"

// A non-blocking TCP socket listening on `listen` (port 0: a free one; the
// unspecified IPv6 address: every address of both families), close-on-exec;
// the port it got in `port`. -1 when the address and port cannot be had.
int amOpenServantListenSocket(const amServantEndpoint& listen, std::uint16_t& port);

#endif
