/*
 * Keeps the values of one parcel entry in plain members. Apart from a null target, setters take
 * what they are given without checking ranges or one field against another, and getters that
 * answer through a pointer refuse a null one. Nothing here reaches the store: a changed entry
 * counts only once it is passed to the store's PutEntry.
 */
#include "appcore/parcels/amParcelTrackerEntry.h"

NS_IMPL_ISUPPORTS(amParcelTrackerEntry, amIParcelTrackerEntry, amIMetaInfoEntry,
                  amIParcelPickupRecord)

nsresult amParcelTrackerEntry::GetURI(nsACString& uri) {
  uri = mURI;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetURI(const nsACString& uri) {
  mURI = uri;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetEntryType(PRUint16* type) {
  if (!type) return NS_ERROR_NULL_POINTER;
  *type = mEntryType;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetEntryType(PRUint16 type) {
  mEntryType = type;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetEntryStatus(PRUint16* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = mEntryStatus;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetEntryStatus(PRUint16 status) {
  mEntryStatus = status;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetActivityDate(PRTime* date) {
  if (!date) return NS_ERROR_NULL_POINTER;
  *date = mActivityDate;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetActivityDate(PRTime date) {
  mActivityDate = date;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetActivityTarget(nsIURL** target) {
  if (!target) return NS_ERROR_NULL_POINTER;
  // The temporary takes a reference of its own and forget passes it to the caller, so the member
  // keeps its URL. With no target set the caller gets null and NS_OK.
  nsCOMPtr<nsIURL>(mActivityTarget).forget(target);
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetActivityTarget(nsIURL* target) {
  // Null is refused, so a target once set can be replaced but not cleared.
  if (!target) return NS_ERROR_NULL_POINTER;
  mActivityTarget = target;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetLocalPath(nsAString& path) {
  path = mLocalPath;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetLocalPath(const nsAString& path) {
  mLocalPath = path;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetPickupCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mPickupCount;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetPickupCount(PRUint32 count) {
  mPickupCount = count;
  return NS_OK;
}

nsresult amParcelTrackerEntry::GetLastPickedUp(PRTime* when) {
  if (!when) return NS_ERROR_NULL_POINTER;
  *when = mLastPickedUp;
  return NS_OK;
}

nsresult amParcelTrackerEntry::SetLastPickedUp(PRTime when) {
  mLastPickedUp = when;
  return NS_OK;
}
