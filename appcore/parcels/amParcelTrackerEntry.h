#ifndef AM_PARCEL_TRACKER_ENTRY_H
#define AM_PARCEL_TRACKER_ENTRY_H

#include "appcore/parcels/amIParcelPickupRecord.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "platform/net/nsIURL.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// One row of the tracker store as a detached value (no component): the
// parcel manager and the tracker store make them, the store's PutEntry
// copies them into parctrack.rdf. A new entry is all empty and zero.
class amParcelTrackerEntry final : public amIParcelTrackerEntry, public amIParcelPickupRecord {
 public:
  NS_DECL_ISUPPORTS

  amParcelTrackerEntry() = default;
  amParcelTrackerEntry(const amParcelTrackerEntry&) = delete;
  amParcelTrackerEntry& operator=(const amParcelTrackerEntry&) = delete;

  // amIMetaInfoEntry
  nsresult GetURI(nsACString& uri) override;
  nsresult SetURI(const nsACString& uri) override;
  // amIParcelTrackerEntry
  nsresult GetEntryType(PRUint16* type) override;
  nsresult SetEntryType(PRUint16 type) override;
  nsresult GetEntryStatus(PRUint16* status) override;
  nsresult SetEntryStatus(PRUint16 status) override;
  nsresult GetActivityDate(PRTime* date) override;
  nsresult SetActivityDate(PRTime date) override;
  nsresult GetActivityTarget(nsIURL** target) override;
  nsresult SetActivityTarget(nsIURL* target) override;
  nsresult GetLocalPath(nsAString& path) override;
  nsresult SetLocalPath(const nsAString& path) override;
  // amIParcelPickupRecord
  nsresult GetPickupCount(PRUint32* count) override;
  nsresult SetPickupCount(PRUint32 count) override;
  nsresult GetLastPickedUp(PRTime* when) override;
  nsresult SetLastPickedUp(PRTime when) override;

 private:
  ~amParcelTrackerEntry() override = default;

  nsCString mURI;                    // the file URL of the parcel's stub
  PRUint16 mEntryType = 0;           // TYPE_*
  PRUint16 mEntryStatus = 0;         // STATUS_*
  PRTime mActivityDate = 0;          // microseconds since 1970, UTC
  nsCOMPtr<nsIURL> mActivityTarget;  // the parcel URL, or null
  nsString mLocalPath;               // the parcel's local file
  PRUint32 mPickupCount = 0;         // whole pickups of a sent parcel
  PRTime mLastPickedUp = 0;          // the last of them, or 0
};

#endif
