#ifndef AM_TRANSFER_INFO_H
#define AM_TRANSFER_INFO_H

#include "appcore/transfers/amITransferInfo.h"
#include "platform/net/nsIURL.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The plain record of one transfer (see amITransferInfo.h): what the store
// hands out for each stored transfer and what it writes back. Not a
// component: the store makes records, and the live transfer (amTransfer)
// derives from this class so it can be written to the store directly.
// Reference counts are atomic; the attributes are for one thread at a time.
class amTransferInfo : public amITransferInfo {
 public:
  NS_DECL_ISUPPORTS

  amTransferInfo() = default;
  amTransferInfo(const amTransferInfo&) = delete;
  amTransferInfo& operator=(const amTransferInfo&) = delete;

  // amIMetaInfoEntry
  nsresult GetURI(nsACString& uri) override;
  nsresult SetURI(const nsACString& uri) override;
  // amITransferInfo
  nsresult GetLocalURL(nsIURL** url) override;
  nsresult SetLocalURL(nsIURL* url) override;
  nsresult GetRemoteURL(nsIURL** url) override;
  nsresult SetRemoteURL(nsIURL* url) override;
  nsresult GetIconURL(nsIURL** url) override;
  nsresult SetIconURL(nsIURL* url) override;
  nsresult GetMetaInfoName(nsACString& name) override;
  nsresult SetMetaInfoName(const nsACString& name) override;
  nsresult GetFileName(nsAString& name) override;
  nsresult SetFileName(const nsAString& name) override;
  nsresult GetFileSize(PRUint32* size) override;
  nsresult SetFileSize(PRUint32 size) override;
  nsresult GetTransferred(PRUint32* bytes) override;
  nsresult SetTransferred(PRUint32 bytes) override;
  nsresult GetTransferType(PRInt32* type) override;
  nsresult SetTransferType(PRInt32 type) override;
  nsresult GetStatus(PRInt32* status) override;
  nsresult SetStatus(PRInt32 status) override;
  nsresult GetStarted(PRTime* started) override;
  nsresult SetStarted(PRTime started) override;
  nsresult GetCompleted(PRTime* completed) override;
  nsresult SetCompleted(PRTime completed) override;

 protected:
  virtual ~amTransferInfo() = default;

  nsCString mURI;               // the transfer URI
  nsCOMPtr<nsIURL> mLocalURL;   // the local file, or null
  nsCOMPtr<nsIURL> mRemoteURL;  // the remote end, or null
  nsCOMPtr<nsIURL> mIconURL;    // the icon, or null
  nsString mFileName;           // display name
  nsCString mMetaInfoName;      // URI of the parcel the transfer belongs to
  PRUint32 mFileSize = 0;       // total bytes
  PRUint32 mTransferred = 0;    // bytes transferred so far
  PRInt32 mStatus = STATUS_NEW;
  PRInt32 mTransferType = 0;    // TYPE_DOWNLOAD, TYPE_UPLOAD, or 0 while unset
  PRTime mStarted = 0;          // added, or data flow last started
  PRTime mCompleted = 0;        // last stopped
};

#endif
