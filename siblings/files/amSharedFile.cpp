/*
 * Holds the facts of one shared archive, fixed by the constructor, beside two counters and a
 * shared flag that threads change without a lock. The getters copy these out, and GetFile builds a
 * file object from the stored path. StopSharing clears the flag, then has the table forget the
 * object. The table owns its files, so the link back to it is weak; a strong one would keep both
 * alive in a cycle.
 */
#include "siblings/files/amSharedFile.h"

#include <utility>

#include "platform/io/nsIFile.h"
#include "siblings/files/amSharedFileTable.h"

NS_IMPL_ISUPPORTS(amSharedFile, amISharedFile)

amSharedFile::amSharedFile(nsCString fileURL, nsCString path, nsCString folderName,
                           nsCString fileName, PRInt64 size, PRTime sharedSince,
                           std::weak_ptr<amSharedFileTable> table)
    : mFileURL(std::move(fileURL)),
      mPath(std::move(path)),
      mFolderName(std::move(folderName)),
      mFileName(std::move(fileName)),
      mSize(size),
      mSharedSince(sharedSince),
      mTable(std::move(table)) {}

nsresult amSharedFile::GetFileURL(nsACString& fileURL) {
  fileURL = mFileURL;
  return NS_OK;
}

nsresult amSharedFile::GetFile(nsIFile** file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  *file = nullptr;
  // A new object each time: file objects are not shared between threads.
  nsCOMPtr<nsILocalFile> local;
  nsresult rv = NS_NewNativeLocalFile(mPath, getter_AddRefs(local));
  if (NS_FAILED(rv)) return rv;
  // The second pointer takes its own reference, and forget hands that one to the caller, who must
  // release it.
  nsCOMPtr<nsIFile> result = local.get();
  result.forget(file);
  return NS_OK;
}

nsresult amSharedFile::GetFolderName(nsACString& folder) {
  folder = mFolderName;
  return NS_OK;
}

nsresult amSharedFile::GetFileName(nsACString& name) {
  name = mFileName;
  return NS_OK;
}

nsresult amSharedFile::GetSize(PRInt64* size) {
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mSize;
  return NS_OK;
}

nsresult amSharedFile::GetSharedSince(PRTime* since) {
  if (!since) return NS_ERROR_NULL_POINTER;
  *since = mSharedSince;
  return NS_OK;
}

// Relaxed order is enough because no other data hangs on the counter; this count and the byte
// count may come from slightly different moments.
nsresult amSharedFile::GetRequestCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mRequestCount.load(std::memory_order_relaxed);
  return NS_OK;
}

nsresult amSharedFile::GetBytesServed(PRInt64* bytes) {
  if (!bytes) return NS_ERROR_NULL_POINTER;
  *bytes = mBytesServed.load(std::memory_order_relaxed);
  return NS_OK;
}

nsresult amSharedFile::GetShared(bool* shared) {
  if (!shared) return NS_ERROR_NULL_POINTER;
  *shared = mShared.load();
  return NS_OK;
}

// The exchange lets one caller through even when several threads stop the file at once. The caller
// must hold a reference, since the table drops its own here.
nsresult amSharedFile::StopSharing() {
  if (!mShared.exchange(false)) return NS_OK;
  // The service may be gone already; then nobody can find the file anyway.
  if (std::shared_ptr<amSharedFileTable> table = mTable.lock()) table->Remove(this);
  return NS_OK;
}

nsresult amSharedFile::AddRequest() {
  mRequestCount.fetch_add(1, std::memory_order_relaxed);
  return NS_OK;
}

nsresult amSharedFile::AddBytesServed(PRInt64 bytes) {
  if (bytes < 0) return NS_ERROR_INVALID_ARG;
  mBytesServed.fetch_add(bytes, std::memory_order_relaxed);
  return NS_OK;
}
