#ifndef AM_I_SERVANT_LOCATOR_H
#define AM_I_SERVANT_LOCATOR_H

#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIServantLookupListener;
class nsIEventQueue;

// {0bebac7c-f65d-4bdd-abf5-43dcf66df454}
#define AM_ISERVANTLOOKUP_IID \
  { 0x0bebac7c, 0xf65d, 0x4bdd, { 0xab, 0xf5, 0x43, 0xdc, 0xf6, 0x6d, 0xf4, 0x54 } }
// {eaa3e4d0-6dc5-4fde-9346-a36a11e34f3d}
#define AM_ISERVANTINFO_IID \
  { 0xeaa3e4d0, 0x6dc5, 0x4fde, { 0x93, 0x46, 0xa3, 0x6a, 0x11, 0xe3, 0x4f, 0x3d } }
// {52c074f4-893d-43c9-a242-9298cc877551}
#define AM_ISERVANTLOCATOR_IID \
  { 0x52c074f4, 0x893d, 0x43c9, { 0xa2, 0x42, 0x92, 0x98, 0xcc, 0x87, 0x75, 0x51 } }

// {60e425e2-94aa-491b-a3ae-e8a559a3a4ae}
inline constexpr nsCID AM_SERVANTLOCATOR_CID = {
    0x60e425e2, 0x94aa, 0x491b, {0xa3, 0xae, 0xe8, 0xa5, 0x59, 0xa3, 0xa4, 0xae}};
#define AM_SERVANTLOCATOR_CONTRACTID AM_CONTRACTID("/network/servant-locator;1")

// The failure of reaching a servant in which some endpoint answered with
// another key than the one its id pins, and none with the right one:
// someone may be intercepting the connection (or another machine took over
// the address). Such a connection is never used.
inline constexpr nsresult AM_ERROR_SERVANT_KEY_MISMATCH = 0x80780001;

// A servant lookup under way. Main thread.
class amIServantLookup : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTLOOKUP_IID)
  // Ends the lookup: its listener is not called after this returns. Ending
  // an ended lookup does nothing. NS_OK.
  virtual nsresult Cancel() = 0;
};

// Where a servant is reached: what a servant id encodes. Immutable; any
// thread.
class amIServantInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTINFO_IID)
  // The endpoint to connect to: the one a lookup reached, or the id's first
  // (most preferred). The IPv4 or IPv6 address in its text form
  // ("192.0.2.7", "::1").
  virtual nsresult GetAddress(nsACString& address) = 0;
  virtual nsresult GetPort(PRUint16* port) = 0;
  // The SHA-256 of the servant's public key (its DER SubjectPublicKeyInfo)
  // in the form of libcurl's public-key pinning: "sha256//" and Base64.
  virtual nsresult GetKeyPin(nsACString& pin) = 0;
  // The same digest as people read it: "sha256:" and 64 hex digits.
  virtual nsresult GetKeyFingerprint(nsACString& fingerprint) = 0;
  // The layout version of the id (1 or 2).
  virtual nsresult GetIdVersion(PRUint32* version) = 0;
  // Every endpoint the id names, most preferred first (at least one).
  virtual nsresult GetEndpointCount(PRUint32* count) = 0;
  //   NS_ERROR_INVALID_ARG  `index` is not below the count
  virtual nsresult GetEndpointAt(PRUint32 index, nsACString& address, PRUint16* port) = 0;
};

// Names this user's own servant and finds other people's. A servant id is
// a valid URL host (labels of lower-case letters and digits, each at most 63
// characters) that encodes the servant's key fingerprint and the endpoints
// where it can be reached (amServantId.h), so no directory is needed to
// resolve it. Slot order fixed: the first two are what the application
// library calls. Main thread.
class amIServantLocator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTLOCATOR_IID)

  // Looks up the servant named by `host` (a servant id). `flags` and
  // `reserved` are 0x200 and 0 from the application library and otherwise
  // unused. The listener hears OnServantLookup(handle, servant info, 0,
  // NS_OK) through `queue`, never inside this call. An id of one endpoint
  // is answered from the id alone while no servant directory runs in the
  // process. Otherwise the id's endpoints are raced on a worker thread
  // (amServantReach.h) while the directory (amIServantDirectory.h) is asked
  // for the servant's record, whose other endpoints are raced as soon as it
  // comes; the info names the endpoint whose TLS handshake first presented
  // the id's key, and the pickup channel connects there. When none does,
  // the lookup ends once the races and the directory's lookup (10 seconds
  // at most) ended, without finding the servant: the listener is never
  // called with a servant (the caller's watchdog reports it), except that
  // a race in which an endpoint presented another key is told as
  // OnServantLookup(handle, nullptr, 0, AM_ERROR_SERVANT_KEY_MISMATCH). A
  // host that is not a servant id is not
  // found either. *lookup receives a new reference; the lookup holds the
  // listener until it answers or is cancelled.
  //   NS_ERROR_NULL_POINTER  a null listener, queue or out pointer
  //   NS_ERROR_OUT_OF_MEMORY the race's thread cannot be started
  virtual nsresult LookupServant(const nsACString& host, PRUint32 flags, PRUint32 reserved,
                                 amIServantLookupListener* listener, nsIEventQueue* queue,
                                 amIServantLookup** lookup) = 0;

  // The id (version 2) of this profile's own servant: the profile's key
  // pair (made on first use) and the endpoints it announces
  // (amLocalServant.h: the preferences "dovrane.servant.address",
  // "dovrane.servant.port" and "dovrane.servant.announce", the interfaces
  // as they are now, the port mapping). A port that is not set is chosen
  // once, free, and stored in the preferences.
  //   NS_ERROR_FAILURE      the key pair cannot be made or read
  //   NS_ERROR_INVALID_ARG  the address preference is not an IPv4 or IPv6
  //                         address, the port is outside 1..65535, or the
  //                         announce list holds an entry that is no endpoint
  virtual nsresult GetLocalServantId(nsACString& id) = 0;

  // Decodes a servant id at once, without a lookup.
  //   NS_ERROR_UNKNOWN_HOST  `id` is not a servant id
  virtual nsresult ResolveServantId(const nsACString& id, amIServantInfo** servant) = 0;

  // The external endpoint of a port mapping on the home router (the entry
  // point of whatever keeps the mapping): announced first in the ids made
  // from now on, until cleared. Any thread.
  //   NS_ERROR_INVALID_ARG  `address` is not an IPv4 or IPv6 address that
  //                         can be reached, or `port` is 0
  virtual nsresult SetMappedEndpoint(const nsACString& address, PRUint16 port) = 0;
  // The mapping lapsed or was removed. NS_OK also when none was set.
  virtual nsresult ClearMappedEndpoint() = 0;

  // The endpoints that answered with another key than the one `host` (a
  // servant id) pins, in any lookup or connection of this process since the
  // last call for that key, as "ADDRESS port PORT" separated by ", "; empty
  // when there were none. They are forgotten by this call. The pickup
  // keeper calls it once a pickup ended, to warn of a possible interception
  // even when another endpoint served the parcel. Any thread.
  //   NS_ERROR_UNKNOWN_HOST  `host` is not a servant id
  virtual nsresult GetOtherKeyEndpoints(const nsACString& host, nsACString& endpoints) = 0;
};

#endif
