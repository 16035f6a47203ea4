#ifndef AM_I_SERVANT_H
#define AM_I_SERVANT_H

#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

// {67d01d13-cafb-4933-92bb-d57a337858ee}
#define AM_ISERVANT_IID                                                            \
  {                                                                                \
    0x67d01d13, 0xcafb, 0x4933, { 0x92, 0xbb, 0xd5, 0x7a, 0x33, 0x78, 0x58, 0xee } \
  }

// {ecd83e8a-5b95-432f-a1e7-6f3b9c9a0837}
inline constexpr nsCID AM_SERVANT_CID = {
    0xecd83e8a, 0x5b95, 0x432f, {0xa1, 0xe7, 0x6f, 0x3b, 0x9c, 0x9a, 0x08, 0x37}};
#define AM_SERVANT_CONTRACTID AM_CONTRACTID("/network/servant;1")

// This profile's servant: the HTTPS server that hands the parcels the file
// service shares to the recipients who hold their slips, under
// https://ADDRESS:PORT/FOLDER/FILE, with the profile's key pair (so the key
// matches the digest in the servant id). GET and HEAD, a single Range
// (206, or 416 with "Content-Range: bytes */SIZE"); 404 for everything that
// is not shared. A service; its methods are called on the main thread, and
// requests are served on its own threads.
class amIServant : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANT_IID)

  // Starts listening on the servant preferences ("dovrane.servant.address"
  // and "dovrane.servant.port", as the servant locator reads them: no
  // address is every address, dual-stack; a port that is not set is chosen
  // and stored), with the limits set so far.
  //   NS_ERROR_ALREADY_INITIALIZED  it is running
  //   NS_ERROR_NOT_AVAILABLE        the address and port cannot be listened on
  //   NS_ERROR_FAILURE              the key pair cannot be read or made
  //   other                         the preferences' or file service's failure
  virtual nsresult Start() = 0;
  // Closes the listening socket and every connection (responses under way
  // end short) and waits for the servant's threads. NS_OK also when it was
  // not running.
  virtual nsresult Stop() = 0;
  virtual nsresult GetRunning(bool* running) = 0;
  // The port it listens on; 0 while it is stopped.
  virtual nsresult GetPort(PRUint16* port) = 0;
  // The limits the next Start uses. 0 keeps a limit's default:
  //  - connections served at once (256) and from one client address (32);
  //    a request on a connection above either is answered "503 Service
  //    Unavailable" with "Retry-After: 1" and the connection closed (a
  //    flood of more than twice the larger limit, or of more than twice the
  //    per-address limit from one address, is closed at accept; a
  //    connection over a limit that sends no request within 3 s is closed);
  //  - idle time (30 000 ms, counted in whole seconds, at least one) after
  //    which a connection that moves no byte either way is closed;
  //  - header time (10 000 ms): a request line and headers not complete that
  //    long after the connection opened or the last response ended (a slow
  //    or endless header) close the connection.
  //   NS_ERROR_ALREADY_INITIALIZED  it is running
  virtual nsresult SetLimits(PRUint32 maxConnections, PRUint32 maxPerClient, PRUint32 idleTimeoutMs,
                             PRUint32 headerTimeoutMs) = 0;
};

#endif
