#ifndef AM_I_SERVANT_DIRECTORY_H
#define AM_I_SERVANT_DIRECTORY_H

#include <prtypes.h>

#include <vector>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordSeal.h"

class amIServantLookup;
class nsIEventQueue;

// {4f0c1a9e-93d2-4b7e-8c61-2f5e0d7a3b14}
#define AM_IDIRECTORYLOOKUPLISTENER_IID                                            \
  {                                                                                \
    0x4f0c1a9e, 0x93d2, 0x4b7e, { 0x8c, 0x61, 0x2f, 0x5e, 0x0d, 0x7a, 0x3b, 0x14 } \
  }
// {b7d35e20-6a4f-4c1b-9e88-51c3a2f09d67}
#define AM_ISERVANTDIRECTORY_IID                                                   \
  {                                                                                \
    0xb7d35e20, 0x6a4f, 0x4c1b, { 0x9e, 0x88, 0x51, 0xc3, 0xa2, 0xf0, 0x9d, 0x67 } \
  }

// {d2a8c6f1-0e57-4b93-a4d0-7c19e6b25f38}
inline constexpr nsCID AM_SERVANTDIRECTORY_CID = {
    0xd2a8c6f1, 0x0e57, 0x4b93, {0xa4, 0xd0, 0x7c, 0x19, 0xe6, 0xb2, 0x5f, 0x38}};
#define AM_SERVANTDIRECTORY_CONTRACTID AM_CONTRACTID("/network/servant-directory;1")

// The preferences of the directory node.
inline constexpr char kDirectoryPortPref[] = "dovrane.directory.port";
inline constexpr char kDirectoryBootstrapPref[] = "dovrane.directory.bootstrap";

// Hears how a directory lookup ended. Main thread (the queue the lookup was
// given).
class amIDirectoryLookupListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IDIRECTORYLOOKUPLISTENER_IID)
  // NS_OK with the valid record of the highest sequence that the directory
  // held (`record` lives for the call only), or NS_ERROR_UNKNOWN_HOST with a
  // null record when nothing valid was found in time.
  virtual void OnDirectoryLookup(amIServantLookup* lookup, nsresult status,
                                 const amServantRecord* record) = 0;
};

// The servant directory: an OpenDHT node that publishes this profile's
// servant record (amServantRecord.h, sealed as amServantRecordSeal.h says)
// and finds other servants' records by their key fingerprint. No node runs,
// and no datagram is sent, while "dovrane.directory.bootstrap" names nobody.
// A service; main thread.
class amIServantDirectory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTDIRECTORY_IID)

  // Starts the node when "dovrane.directory.bootstrap" holds HOST:PORT
  // entries (separated by commas or spaces), on "dovrane.directory.port"
  // (unset or 0: a free port is taken and stored, so the node keeps its
  // place in the others' routing tables across restarts), listening where
  // the servant does ("dovrane.servant.address": a loopback or other single
  // address keeps the node there too; otherwise every address). With
  // `publish`, it also publishes this profile's servant record with the
  // endpoints set (by default the servant's announced one, read again every
  // 30 seconds and published anew when it moved) and keeps it fresh. NS_OK without starting
  // anything when the list is empty: see GetRunning.
  //   NS_ERROR_ALREADY_INITIALIZED  it runs
  //   NS_ERROR_INVALID_ARG          a preference holds a value of the wrong form
  //   NS_ERROR_NOT_AVAILABLE        the UDP port cannot be bound
  //   NS_ERROR_FAILURE              the key pair cannot be read or a record signed
  virtual nsresult Start(bool publish) = 0;
  // Withdraws the record, ends every lookup (their listeners are not called)
  // and stops the node. NS_OK also when it was not running.
  virtual nsresult Stop() = 0;
  virtual nsresult GetRunning(bool* running) = 0;
  // The node's UDP port; 0 while stopped.
  virtual nsresult GetPort(PRUint16* port) = 0;
  // What the published record says from now on (at most
  // kMaxRecordEndpoints), in place of the servant's announced endpoint; a
  // list that differs from the last is published at once with a higher
  // sequence when the node publishes.
  //   NS_ERROR_INVALID_ARG  an empty or too long list, a bad family or port 0
  virtual nsresult SetEndpoints(const std::vector<amRecordEndpoint>& endpoints) = 0;
  // Reads the servant's announced endpoints again now, as the node does
  // every 30 seconds while no list was set, and publishes them at once when
  // they moved: whoever learns first that the address or the router's
  // mapping changed calls it. NS_OK also when nothing is published or a
  // list was set (that list stays).
  virtual nsresult FollowServant() = 0;
  // Looks up the record of the servant whose key has `fingerprint`, for at
  // most `timeoutMs` (0: 10 000). The listener hears the end through `queue`,
  // never inside this call; *lookup receives a new reference, whose Cancel
  // ends it unheard.
  //   NS_ERROR_NULL_POINTER     a null listener, queue or out pointer
  //   NS_ERROR_NOT_INITIALIZED  no node runs
  virtual nsresult Lookup(const amKeyFingerprint& fingerprint, PRUint32 timeoutMs,
                          amIDirectoryLookupListener* listener, nsIEventQueue* queue,
                          amIServantLookup** lookup) = 0;
};

#endif
