#ifndef AM_I_PARCEL_TRACKER_ENTRY_H
#define AM_I_PARCEL_TRACKER_ENTRY_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/metainf/amIMetaInfoEntry.h"

class nsIURL;

// {105a3661-5007-4234-aa14-70eab45943fe}
#define AM_IPARCELTRACKERENTRY_IID \
  { 0x105a3661, 0x5007, 0x4234, { 0xaa, 0x14, 0x70, 0xea, 0xb4, 0x59, 0x43, 0xfe } }

// One tracked parcel, as parctrack.rdf keeps it; its URI (from
// amIMetaInfoEntry) is the file URL of the parcel's stub file. Slot order
// fixed. Getters with a null out pointer and SetActivityTarget with null
// answer NS_ERROR_NULL_POINTER (the previous target stays); everything else
// NS_OK. Reference counts are atomic; the attributes are for one thread at
// a time.
class amIParcelTrackerEntry : public amIMetaInfoEntry {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELTRACKERENTRY_IID)

  // Entry types.
  static constexpr PRUint16 TYPE_UNSET = 0;
  static constexpr PRUint16 TYPE_SENT = 1;
  static constexpr PRUint16 TYPE_FILE = 16;
  static constexpr PRUint16 TYPE_PICKED_UP = 32;
  static constexpr PRUint16 TYPE_HTTP = 64;
  // Entry statuses.
  static constexpr PRUint16 STATUS_UNSET = 0;
  static constexpr PRUint16 STATUS_ACTIVE = 256;
  static constexpr PRUint16 STATUS_LAST_DAY = 512;
  static constexpr PRUint16 STATUS_EXPIRED = 1024;

  virtual nsresult GetEntryType(PRUint16* type) = 0;
  virtual nsresult SetEntryType(PRUint16 type) = 0;
  virtual nsresult GetEntryStatus(PRUint16* status) = 0;
  virtual nsresult SetEntryStatus(PRUint16 status) = 0;
  // The time of the last activity.
  virtual nsresult GetActivityDate(PRTime* date) = 0;
  virtual nsresult SetActivityDate(PRTime date) = 0;
  // The parcel URL (the stub location with the query "parc=" and the
  // archive's name); a new reference, null when none is set.
  virtual nsresult GetActivityTarget(nsIURL** target) = 0;
  virtual nsresult SetActivityTarget(nsIURL* target) = 0;
  // The full path of the parcel's local file (the archive).
  virtual nsresult GetLocalPath(nsAString& path) = 0;
  virtual nsresult SetLocalPath(const nsAString& path) = 0;
};

#endif
