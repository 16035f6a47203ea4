#ifndef AM_LOCAL_SERVANT_H
#define AM_LOCAL_SERVANT_H

#include <vector>

#include "platform/xpcom/nsError.h"
#include "siblings/locator/amServantId.h"

// The preferences that place this profile's servant.
inline constexpr char kServantAddressPref[] = "dovrane.servant.address";
inline constexpr char kServantPortPref[] = "dovrane.servant.port";
inline constexpr char kServantAnnouncePref[] = "dovrane.servant.announce";

// Where this profile's servant listens and what its id announces.
struct amLocalServant {
  amServantEndpoint mListen;  // what to bind: an address, or a wildcard
  // What the id encodes, most preferred first (no key digest filled in);
  // never empty.
  std::vector<amServantEndpoint> mAnnounced;
};

// Reads the servant preferences: the address to listen on (an IPv4 or IPv6
// address; unset or empty: every address, dual-stack "::", or "0.0.0.0"
// where the system has no IPv6), the port (unset or 0: a free port is
// chosen on the listening address and stored in the preferences, which are
// saved at once, so ids already handed out stay valid) and the announce
// list (amParseAnnounceList), and gathers what the id announces
// (amAnnouncedEndpoints) from them, the system's interfaces and the port
// mapping. Main thread.
//   NS_ERROR_INVALID_ARG   the address preference is not an address, the
//                          port preference is outside 1..65535, or the
//                          announce list holds an entry that is no endpoint
//   NS_ERROR_NOT_AVAILABLE no free port could be had on that address
//   other                  the preference service cannot be had
nsresult amReadLocalServant(amLocalServant& servant);

#endif
