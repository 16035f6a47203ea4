/*
 * Backs the attributes of a transfer record with plain member storage: a setter keeps what it is
 * given and the matching getter hands it back. URL and number attributes share three small
 * helpers, which refuse a null pointer, while strings are assigned straight across. Nothing here
 * tells the store about a change, so whoever alters a stored record has to put it back, as the
 * manager does with PutEntry.
 */
#include "appcore/transfers/amTransferInfo.h"

NS_IMPL_ISUPPORTS(amTransferInfo, amITransferInfo, amIMetaInfoEntry)

nsresult amTransferInfo::GetURI(nsACString& uri) {
  uri = mURI;
  return NS_OK;
}

nsresult amTransferInfo::SetURI(const nsACString& uri) {
  mURI = uri;
  return NS_OK;
}

namespace {

// The temporary copy takes a new reference and forget passes it to the caller, so the member keeps
// its own. A URL that was not set comes back as null with NS_OK, so callers must test the pointer
// as well as the result.
nsresult GetURL(const nsCOMPtr<nsIURL>& held, nsIURL** url) {
  if (!url) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURL>(held).forget(url);
  return NS_OK;
}

// Null is refused, not stored: a URL can be replaced through these setters but not cleared.
nsresult SetURL(nsCOMPtr<nsIURL>& held, nsIURL* url) {
  if (!url) return NS_ERROR_NULL_POINTER;
  held = url;
  return NS_OK;
}

// T is deduced from both arguments, so the member and the out parameter must have the same type; a
// mismatch does not compile.
template <typename T>
nsresult GetValue(T held, T* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  *out = held;
  return NS_OK;
}

}  // namespace

nsresult amTransferInfo::GetLocalURL(nsIURL** url) { return GetURL(mLocalURL, url); }
nsresult amTransferInfo::SetLocalURL(nsIURL* url) { return SetURL(mLocalURL, url); }
nsresult amTransferInfo::GetRemoteURL(nsIURL** url) { return GetURL(mRemoteURL, url); }
nsresult amTransferInfo::SetRemoteURL(nsIURL* url) { return SetURL(mRemoteURL, url); }
nsresult amTransferInfo::GetIconURL(nsIURL** url) { return GetURL(mIconURL, url); }
nsresult amTransferInfo::SetIconURL(nsIURL* url) { return SetURL(mIconURL, url); }

nsresult amTransferInfo::GetMetaInfoName(nsACString& name) {
  name = mMetaInfoName;
  return NS_OK;
}

nsresult amTransferInfo::SetMetaInfoName(const nsACString& name) {
  mMetaInfoName = name;
  return NS_OK;
}

nsresult amTransferInfo::GetFileName(nsAString& name) {
  name = mFileName;
  return NS_OK;
}

nsresult amTransferInfo::SetFileName(const nsAString& name) {
  mFileName = name;
  return NS_OK;
}

nsresult amTransferInfo::GetFileSize(PRUint32* size) { return GetValue(mFileSize, size); }
// The size is an unsigned 32-bit number, so 4,294,967,295 bytes is the most a record can state.
nsresult amTransferInfo::SetFileSize(PRUint32 size) {
  mFileSize = size;
  return NS_OK;
}

nsresult amTransferInfo::GetTransferred(PRUint32* bytes) { return GetValue(mTransferred, bytes); }
nsresult amTransferInfo::SetTransferred(PRUint32 bytes) {
  mTransferred = bytes;
  return NS_OK;
}

nsresult amTransferInfo::GetTransferType(PRInt32* type) { return GetValue(mTransferType, type); }
nsresult amTransferInfo::SetTransferType(PRInt32 type) {
  mTransferType = type;
  return NS_OK;
}

nsresult amTransferInfo::GetStatus(PRInt32* status) { return GetValue(mStatus, status); }
nsresult amTransferInfo::SetStatus(PRInt32 status) {
  mStatus = status;
  return NS_OK;
}

nsresult amTransferInfo::GetStarted(PRTime* started) { return GetValue(mStarted, started); }
nsresult amTransferInfo::SetStarted(PRTime started) {
  mStarted = started;
  return NS_OK;
}

nsresult amTransferInfo::GetCompleted(PRTime* completed) {
  return GetValue(mCompleted, completed);
}
nsresult amTransferInfo::SetCompleted(PRTime completed) {
  mCompleted = completed;
  return NS_OK;
}
