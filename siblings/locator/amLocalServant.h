#ifndef AM_LOCAL_SERVANT_H
#define AM_LOCAL_SERVANT_H

#include "platform/xpcom/nsError.h"
#include "siblings/locator/amServantId.h"

// The preferences that place this profile's servant.
inline constexpr char kServantAddressPref[] = "dovrane.servant.address";
inline constexpr char kServantPortPref[] = "dovrane.servant.port";

// Where this profile's servant listens and what its id announces.
struct amLocalServant {
  amServantEndpoint mAnnounced;  // what the id encodes (no key digest filled in)
  amServantEndpoint mListen;     // what to bind: the announced address, or a wildcard
};

// Reads the servant preferences: the address (an IPv4 or IPv6 address;
// unset or empty: the default route's address; "0.0.0.0" or "::": listen on
// every address of that family and announce the default route's) and the
// port (unset or 0: a free port is chosen on the listening address and
// stored in the preferences, which are saved at once, so ids already handed
// out stay valid). Main thread.
//   NS_ERROR_INVALID_ARG   the address preference is not an address, or the
//                          port preference is outside 1..65535
//   NS_ERROR_NOT_AVAILABLE no free port could be had on that address
//   other                  the preference service cannot be had
nsresult amReadLocalServant(amLocalServant& servant);

#endif
