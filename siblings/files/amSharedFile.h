#ifndef AM_SHARED_FILE_H
#define AM_SHARED_FILE_H

#include <atomic>
#include <memory>

#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amIFileService.h"

class amSharedFileTable;

// One shared parcel file (see amISharedFile). What it names is fixed when it
// is made; only the counters and the shared flag change, atomically, so the
// servant's threads read and count without a lock.
class amSharedFile final : public amISharedFile {
 public:
  NS_DECL_ISUPPORTS

  // `path` is absolute and lexically normal; `fileURL` is its file URL.
  amSharedFile(nsCString fileURL, nsCString path, nsCString folderName, nsCString fileName,
               PRInt64 size, PRTime sharedSince, std::weak_ptr<amSharedFileTable> table);
  amSharedFile(const amSharedFile&) = delete;
  amSharedFile& operator=(const amSharedFile&) = delete;

  nsresult GetFileURL(nsACString& fileURL) override;
  nsresult GetFile(nsIFile** file) override;
  nsresult GetFolderName(nsACString& folder) override;
  nsresult GetFileName(nsACString& name) override;
  nsresult GetSize(PRInt64* size) override;
  nsresult GetSharedSince(PRTime* since) override;
  nsresult GetRequestCount(PRUint32* count) override;
  nsresult GetBytesServed(PRInt64* bytes) override;
  nsresult GetShared(bool* shared) override;
  nsresult StopSharing() override;
  nsresult AddRequest() override;
  nsresult AddBytesServed(PRInt64 bytes) override;

  const nsCString& FileURL() const { return mFileURL; }
  const nsCString& FolderName() const { return mFolderName; }
  const nsCString& FileName() const { return mFileName; }

 private:
  ~amSharedFile() override = default;

  const nsCString mFileURL;     // key of the table
  const nsCString mPath;        // native path of the archive
  const nsCString mFolderName;  // package folder's leaf name, UTF-8
  const nsCString mFileName;    // archive's leaf name, UTF-8
  const PRInt64 mSize;          // bytes, when shared
  const PRTime mSharedSince;    // when shared
  std::atomic<PRUint32> mRequestCount{0};      // requests answered
  std::atomic<PRInt64> mBytesServed{0};        // body bytes sent
  std::atomic<bool> mShared{true};             // false once StopSharing ran
  const std::weak_ptr<amSharedFileTable> mTable;  // forgets the file on StopSharing
};

#endif
