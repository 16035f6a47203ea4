/*
 * Hands out the values of one pointer entry, filled beforehand through the header's setters. A
 * null out pointer gives NS_ERROR_NULL_POINTER before anything is written.
 */
#include "appcore/metainf/amMetaInfoPointerEntry.h"

NS_IMPL_ISUPPORTS(amMetaInfoPointerEntry, amIMetaInfoPointerEntry)

nsresult amMetaInfoPointerEntry::GetFilename(nsACString& fileName) {
  fileName = mFileName;
  return NS_OK;
}

nsresult amMetaInfoPointerEntry::GetFilesize(PRUint32* fileSize) {
  if (!fileSize) return NS_ERROR_NULL_POINTER;
  *fileSize = mFileSize;
  return NS_OK;
}

nsresult amMetaInfoPointerEntry::GetFilecount(PRUint32* fileCount) {
  if (!fileCount) return NS_ERROR_NULL_POINTER;
  *fileCount = mFileCount;
  return NS_OK;
}

nsresult amMetaInfoPointerEntry::GetModified(PRTime* modified) {
  if (!modified) return NS_ERROR_NULL_POINTER;
  *modified = mModified;
  return NS_OK;
}

nsresult amMetaInfoPointerEntry::GetExpires(PRTime* expires) {
  if (!expires) return NS_ERROR_NULL_POINTER;
  *expires = mExpires;
  return NS_OK;
}

nsresult amMetaInfoPointerEntry::GetExtraData(amIByteStreamBuffer** extraData) {
  if (!extraData) return NS_ERROR_NULL_POINTER;
  // The temporary takes its own reference and forget passes that one to the caller, so mExtraData
  // keeps the buffer. Without extra data the caller gets null and NS_OK.
  nsCOMPtr<amIByteStreamBuffer>(mExtraData).forget(extraData);
  return NS_OK;
}
