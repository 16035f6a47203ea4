/*
 * Keeps one stub member's values as independent fields: the setters store what they are given
 * without comparing it with the other fields, and the getters hand it back. Getters that return
 * through a pointer refuse a null one before writing, while those that fill a string reference
 * always succeed.
 */
#include "appcore/metainf/amStubMetaInfoEntry.h"

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"

NS_IMPL_ISUPPORTS(amStubMetaInfoEntry, amIStubMetaInfoEntry, amIMetaInfoEntry)

nsresult amStubMetaInfoEntry::GetURI(nsACString& uri) {
  uri = mURI;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetURI(const nsACString& uri) {
  mURI = uri;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetFileURL(nsIURI** fileURL) {
  if (!fileURL) return NS_ERROR_NULL_POINTER;
  // The temporary nsCOMPtr takes a reference of its own and forget() passes it to the caller, who
  // must release it. An entry whose URL was never set yields null with NS_OK, so callers have to
  // test the pointer as well as the result.
  nsCOMPtr<nsIURI>(mFileURL).forget(fileURL);
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetFileURL(nsIURI* fileURL) {
  // Null is refused and the old URL stays, so a URL once set can be replaced but not cleared.
  if (!fileURL) return NS_ERROR_NULL_POINTER;
  mFileURL = fileURL;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetFilename(nsAString& fileName) {
  fileName = mFileName;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetFilename(const nsAString& fileName) {
  mFileName = fileName;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetFilesize(PRInt32* fileSize) {
  if (!fileSize) return NS_ERROR_NULL_POINTER;
  *fileSize = mFileSize;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetFilesize(PRInt32 fileSize) {
  mFileSize = fileSize;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetModified(PRTime* modified) {
  if (!modified) return NS_ERROR_NULL_POINTER;
  *modified = mModified;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetModified(PRTime modified) {
  mModified = modified;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetExpires(PRTime* expires) {
  if (!expires) return NS_ERROR_NULL_POINTER;
  *expires = mExpires;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetExpires(PRTime expires) {
  mExpires = expires;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetFingerprint(nsACString& fingerprint) {
  fingerprint = mFingerprint;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetFingerprint(const nsACString& fingerprint) {
  mFingerprint = fingerprint;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::GetFilecount(PRInt32* fileCount) {
  if (!fileCount) return NS_ERROR_NULL_POINTER;
  *fileCount = mFileCount;
  return NS_OK;
}

nsresult amStubMetaInfoEntry::SetFilecount(PRInt32 fileCount) {
  mFileCount = fileCount;
  return NS_OK;
}

// Factory function for the component; creation and the handling of `outer` and `iid` are left to
// amPlainConstructor.
nsresult amStubMetaInfoEntryConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amStubMetaInfoEntry>(outer, iid, result);
}
