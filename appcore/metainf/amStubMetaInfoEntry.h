#ifndef AM_STUB_META_INFO_ENTRY_H
#define AM_STUB_META_INFO_ENTRY_H

#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "platform/net/nsIURI.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// One member of a stub as a detached value (component /metainf/stub/entry;1).
// Made empty, filled through the setters, read by amStubMetaInfo::PutEntry;
// amStubMetaInfo::GetEntry hands out filled ones.
class amStubMetaInfoEntry final : public amIStubMetaInfoEntry {
 public:
  NS_DECL_ISUPPORTS

  amStubMetaInfoEntry() = default;
  amStubMetaInfoEntry(const amStubMetaInfoEntry&) = delete;
  amStubMetaInfoEntry& operator=(const amStubMetaInfoEntry&) = delete;

  // amIMetaInfoEntry
  nsresult GetURI(nsACString& uri) override;
  nsresult SetURI(const nsACString& uri) override;
  // amIStubMetaInfoEntry
  nsresult GetFileURL(nsIURI** fileURL) override;
  nsresult SetFileURL(nsIURI* fileURL) override;
  nsresult GetFilename(nsAString& fileName) override;
  nsresult SetFilename(const nsAString& fileName) override;
  nsresult GetFilesize(PRInt32* fileSize) override;
  nsresult SetFilesize(PRInt32 fileSize) override;
  nsresult GetModified(PRTime* modified) override;
  nsresult SetModified(PRTime modified) override;
  nsresult GetExpires(PRTime* expires) override;
  nsresult SetExpires(PRTime expires) override;
  nsresult GetFingerprint(nsACString& fingerprint) override;
  nsresult SetFingerprint(const nsACString& fingerprint) override;
  nsresult GetFilecount(PRInt32* fileCount) override;
  nsresult SetFilecount(PRInt32 fileCount) override;

 private:
  ~amStubMetaInfoEntry() override = default;

  nsCString mURI;             // the member URI (its parcel URL)
  nsCOMPtr<nsIURI> mFileURL;  // where the data is fetched from, or null
  nsString mFileName;         // the member's file name
  PRInt32 mFileSize = 0;      // bytes
  PRTime mModified = 0;       // microseconds since 1970, UTC
  PRTime mExpires = 0;        // microseconds since 1970, UTC
  nsCString mFingerprint;     // UTF-8
  PRInt32 mFileCount = 0;     // files in the member
};

#endif
