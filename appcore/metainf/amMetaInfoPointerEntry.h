#ifndef AM_META_INFO_POINTER_ENTRY_H
#define AM_META_INFO_POINTER_ENTRY_H

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

// One entry of a meta-info pointer. Read-only through its interface; the
// pointer that owns it fills it through the setters while it makes or loads
// itself. No component.
class amMetaInfoPointerEntry final : public amIMetaInfoPointerEntry {
 public:
  NS_DECL_ISUPPORTS

  amMetaInfoPointerEntry() = default;
  amMetaInfoPointerEntry(const amMetaInfoPointerEntry&) = delete;
  amMetaInfoPointerEntry& operator=(const amMetaInfoPointerEntry&) = delete;

  // amIMetaInfoPointerEntry
  nsresult GetFilename(nsACString& fileName) override;
  nsresult GetFilesize(PRUint32* fileSize) override;
  nsresult GetFilecount(PRUint32* fileCount) override;
  nsresult GetModified(PRTime* modified) override;
  nsresult GetExpires(PRTime* expires) override;
  nsresult GetExtraData(amIByteStreamBuffer** extraData) override;

  PRUint32 Version() const { return mVersion; }
  const nsCString& FileName() const { return mFileName; }
  PRUint32 FileSize() const { return mFileSize; }
  PRUint32 FileCount() const { return mFileCount; }
  PRTime Modified() const { return mModified; }
  PRTime Expires() const { return mExpires; }
  amIByteStreamBuffer* ExtraData() const { return mExtraData; }

  void SetVersion(PRUint32 version) { mVersion = version; }
  void SetFileName(const nsACString& fileName) { mFileName = fileName; }
  void SetFileSize(PRUint32 fileSize) { mFileSize = fileSize; }
  void SetFileCount(PRUint32 fileCount) { mFileCount = fileCount; }
  void SetModified(PRTime modified) { mModified = modified; }
  void SetExpires(PRTime expires) { mExpires = expires; }
  void SetExtraData(amIByteStreamBuffer* extraData) { mExtraData = extraData; }

 private:
  ~amMetaInfoPointerEntry() override = default;

  PRUint32 mVersion = 1;                     // entry format version (8 bits)
  nsCString mFileName;                       // UTF-8
  PRUint32 mFileSize = 0;                    // bytes
  PRUint32 mFileCount = 0;                   // files
  PRTime mModified = 0;                      // microseconds since 1970, UTC
  PRTime mExpires = 0;                       // microseconds since 1970, UTC
  nsCOMPtr<amIByteStreamBuffer> mExtraData;  // up to 254 bytes, or null
};

#endif
