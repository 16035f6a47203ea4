#ifndef AM_I_PARCEL_PICKUP_RECORD_H
#define AM_I_PARCEL_PICKUP_RECORD_H

#include <prtime.h>
#include <prtypes.h>

#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"

// {93d0b8fd-6336-4cd7-813b-7409212362ab}
#define AM_IPARCELPICKUPRECORD_IID \
  { 0x93d0b8fd, 0x6336, 0x4cd7, { 0x81, 0x3b, 0x74, 0x09, 0x21, 0x23, 0x62, 0xab } }

// The pickups of a parcel this user sent, as its tracker entry keeps them
// (tracker entries answer it beside amIParcelTrackerEntry): how many times
// a recipient had the whole archive from this machine's servant, and when
// the last one did. The tracker store writes them when they are not 0 and
// leaves the stored ones otherwise, so an entry that never heard of them
// keeps what is counted. Kept in parctrack.rdf under
// /parctrack/deliveries?version=1 (prefix "deliveries"): #pickupCount, an
// integer, and #lastPickedUp, a date. Same threading as the entry.
class amIParcelPickupRecord : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELPICKUPRECORD_IID)

  virtual nsresult GetPickupCount(PRUint32* count) = 0;
  virtual nsresult SetPickupCount(PRUint32 count) = 0;
  // Microseconds since 1970, UTC; 0 when never.
  virtual nsresult GetLastPickedUp(PRTime* when) = 0;
  virtual nsresult SetLastPickedUp(PRTime when) = 0;
};

#endif
