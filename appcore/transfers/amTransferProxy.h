#ifndef AM_TRANSFER_PROXY_H
#define AM_TRANSFER_PROXY_H

#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amITransferInfo.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The transfer component (/runtime/transfer;1) through which code outside
// the transfer manager makes a transfer the platform's way: create it, call
// nsITransfer::Init (or InitTransfer), hand it to whatever moves the data
// as its progress listener, read it back as an nsIDownload. Initialisation
// has the transfer manager add the transfer; from then on every call goes
// to that live transfer. Before a successful initialisation every forwarded
// call answers NS_ERROR_FAILURE. A second initialisation adds a second
// transfer and rebinds the proxy to it. Main thread.
class amTransferProxy final : public amITransfer, public amITransferInfo {
 public:
  NS_DECL_ISUPPORTS

  amTransferProxy() = default;

  // nsIWebProgressListener, nsIWebProgressListener2
  nsresult OnStateChange(nsIWebProgress* webProgress, nsIRequest* request, PRUint32 stateFlags,
                         nsresult status) override;
  nsresult OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                            PRInt32 curSelfProgress, PRInt32 maxSelfProgress,
                            PRInt32 curTotalProgress, PRInt32 maxTotalProgress) override;
  nsresult OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                            nsIURI* location) override;
  nsresult OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request, nsresult status,
                          const char16_t* message) override;
  nsresult OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                            PRUint32 state) override;
  nsresult OnProgressChange64(nsIWebProgress* webProgress, nsIRequest* request,
                              PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                              PRInt64 curTotalProgress, PRInt64 maxTotalProgress) override;
  // nsITransfer: InitTransfer with an empty parcel name and the cancelable
  // as the persist (when it is one). Start time and temporary file are not
  // used. NS_ERROR_NULL_POINTER for a null source or target.
  nsresult Init(nsIURI* source, nsIURI* target, const nsAString& displayName,
                nsISupports* mimeInfo, PRTime startTime, nsILocalFile* tempFile,
                nsICancelable* cancelable) override;
  // nsIDownload
  nsresult GetTargetFile(nsILocalFile** targetFile) override;
  nsresult GetPercentComplete(PRInt32* percentComplete) override;
  nsresult GetAmountTransferred(PRInt64* amountTransferred) override;
  nsresult GetSize(PRInt64* size) override;
  nsresult GetSource(nsIURI** source) override;
  nsresult GetTarget(nsIURI** target) override;
  nsresult GetCancelable(nsICancelable** cancelable) override;
  nsresult GetDisplayName(nsAString& displayName) override;
  nsresult GetStartTime(PRInt64* startTime) override;
  nsresult GetMIMEInfo(nsISupports** mimeInfo) override;
  // amITransfer
  nsresult GetStatus(PRInt16* status) override;
  nsresult GetTransferType(PRInt16* type) override;
  nsresult GetResumeOffset(PRInt64* offset) override;
  nsresult GetTotalSize(PRInt64* size) override;
  nsresult GetRetryTime(PRTime* time) override;
  nsresult GetPersist(nsIWebBrowserPersist** persist) override;
  nsresult InitTransfer(nsIURI* source, nsIURI* target, const nsACString& metaInfoName,
                        const nsAString& displayName, nsISupports* mimeInfo,
                        nsIWebBrowserPersist* persist) override;

  // amIMetaInfoEntry, amITransferInfo
  nsresult GetURI(nsACString& uri) override;
  nsresult SetURI(const nsACString& uri) override;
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

 private:
  ~amTransferProxy() override = default;

  nsCOMPtr<amITransfer> mTransfer;      // the live transfer, once initialised
  nsCOMPtr<amITransferInfo> mRecord;    // the same, as its record
};

#endif
