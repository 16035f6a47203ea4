/*
 * Puts one XPCOM object in front of a live transfer owned by the transfer manager. InitTransfer
 * picks a direction from the target, has the manager add the transfer, and keeps two references to
 * the result, one for each interface family. Listener callbacks and download queries then go
 * through mTransfer, while the record's getters and setters go through mRecord. The two members
 * are assigned together, so both families start to answer at the same moment. The proxy holds no
 * transfer data of its own, so a value set through it is read back from the record.
 */
#include "appcore/transfers/amTransferProxy.h"

#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/transfers/amITransferManager.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIWebBrowserPersist.h"

// QueryInterface answers for the interfaces listed here, so the inherited bases (nsIDownload,
// nsITransfer, the progress listeners) have to be named too. Without its entry, a base could not
// be obtained from a caller's nsISupports pointer, although the class derives from it.
NS_IMPL_ISUPPORTS(amTransferProxy, amITransfer, nsIDownload, nsITransfer, nsIWebProgressListener2,
                  nsIWebProgressListener, amITransferInfo, amIMetaInfoEntry)

// Every call but the initialisations goes to the live transfer.
#define AM_FORWARD_TRANSFER(call) return mTransfer ? mTransfer->call : NS_ERROR_FAILURE
#define AM_FORWARD_RECORD(call) return mRecord ? mRecord->call : NS_ERROR_FAILURE

nsresult amTransferProxy::OnStateChange(nsIWebProgress* webProgress, nsIRequest* request,
                                        PRUint32 stateFlags, nsresult status) {
  // The macro expands to a whole return statement, so nothing placed after it in a method would
  // run. The commas between the arguments do not split the macro's single parameter, because they
  // stand inside the call's own parentheses.
  AM_FORWARD_TRANSFER(OnStateChange(webProgress, request, stateFlags, status));
}
nsresult amTransferProxy::OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                                           PRInt32 curSelfProgress, PRInt32 maxSelfProgress,
                                           PRInt32 curTotalProgress, PRInt32 maxTotalProgress) {
  // The 32-bit counts are passed on as received; they are neither widened nor routed through
  // OnProgressChange64, so the live transfer sees which of the two calls the sender made.
  AM_FORWARD_TRANSFER(OnProgressChange(webProgress, request, curSelfProgress, maxSelfProgress,
                                       curTotalProgress, maxTotalProgress));
}
nsresult amTransferProxy::OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                                           nsIURI* location) {
  AM_FORWARD_TRANSFER(OnLocationChange(webProgress, request, location));
}
nsresult amTransferProxy::OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request,
                                         nsresult status, const char16_t* message) {
  AM_FORWARD_TRANSFER(OnStatusChange(webProgress, request, status, message));
}
nsresult amTransferProxy::OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                                           PRUint32 state) {
  AM_FORWARD_TRANSFER(OnSecurityChange(webProgress, request, state));
}
nsresult amTransferProxy::OnProgressChange64(nsIWebProgress* webProgress, nsIRequest* request,
                                             PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                                             PRInt64 curTotalProgress, PRInt64 maxTotalProgress) {
  AM_FORWARD_TRANSFER(OnProgressChange64(webProgress, request, curSelfProgress, maxSelfProgress,
                                         curTotalProgress, maxTotalProgress));
}

// A cancelable that is null or does not implement nsIWebBrowserPersist is no error: the query
// leaves persist null, and the transfer is added with a null persist.
nsresult amTransferProxy::Init(nsIURI* source, nsIURI* target, const nsAString& displayName,
                               nsISupports* mimeInfo, PRTime /*startTime*/,
                               nsILocalFile* /*tempFile*/, nsICancelable* cancelable) {
  if (!source || !target) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWebBrowserPersist> persist = do_QueryInterface(cancelable);
  return InitTransfer(source, target, nsCString(), displayName, mimeInfo, persist);
}

// Results are collected in local variables and stored in the members at the very end. A second
// initialisation that fails therefore leaves the proxy forwarding to the transfer it had before.
nsresult amTransferProxy::InitTransfer(nsIURI* source, nsIURI* target,
                                       const nsACString& metaInfoName,
                                       const nsAString& displayName, nsISupports* mimeInfo,
                                       nsIWebBrowserPersist* persist) {
  if (!source || !target) return NS_ERROR_NULL_POINTER;
  nsresult rv = NS_OK;
  nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  // Covers a lookup that reports success yet yields no pointer, which would otherwise be
  // dereferenced below.
  if (!manager) return NS_ERROR_FAILURE;
  nsCString scheme;
  rv = target->GetScheme(scheme);
  if (NS_FAILED(rv)) return rv;
  // Data that goes into a local file or parcel is downloaded; anything
  // else goes out.
  const PRInt16 type = scheme == "file" || scheme == "parcel" ? amITransferInfo::TYPE_DOWNLOAD
                                                              : amITransferInfo::TYPE_UPLOAD;
  nsCOMPtr<amITransfer> transfer;
  rv = manager->AddTransfer(source, target, type, metaInfoName, displayName, mimeInfo, persist,
                            getter_AddRefs(transfer));
  if (NS_FAILED(rv)) return rv;
  // The manager returns the amITransfer side; the record side is asked of the same object, and an
  // object without it is refused before either member changes.
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(transfer);
  if (!record) return NS_ERROR_FAILURE;
  mTransfer = transfer;
  mRecord = record;
  return NS_OK;
}

// Before initialisation this and the getters below return NS_ERROR_FAILURE without writing to the
// out parameter, so callers must check the result before they read it.
nsresult amTransferProxy::GetTargetFile(nsILocalFile** targetFile) {
  AM_FORWARD_TRANSFER(GetTargetFile(targetFile));
}
nsresult amTransferProxy::GetPercentComplete(PRInt32* percentComplete) {
  AM_FORWARD_TRANSFER(GetPercentComplete(percentComplete));
}
nsresult amTransferProxy::GetAmountTransferred(PRInt64* amountTransferred) {
  AM_FORWARD_TRANSFER(GetAmountTransferred(amountTransferred));
}
nsresult amTransferProxy::GetSize(PRInt64* size) { AM_FORWARD_TRANSFER(GetSize(size)); }
nsresult amTransferProxy::GetSource(nsIURI** source) { AM_FORWARD_TRANSFER(GetSource(source)); }
nsresult amTransferProxy::GetTarget(nsIURI** target) { AM_FORWARD_TRANSFER(GetTarget(target)); }
nsresult amTransferProxy::GetCancelable(nsICancelable** cancelable) {
  AM_FORWARD_TRANSFER(GetCancelable(cancelable));
}
nsresult amTransferProxy::GetDisplayName(nsAString& displayName) {
  AM_FORWARD_TRANSFER(GetDisplayName(displayName));
}
nsresult amTransferProxy::GetStartTime(PRInt64* startTime) {
  AM_FORWARD_TRANSFER(GetStartTime(startTime));
}
nsresult amTransferProxy::GetMIMEInfo(nsISupports** mimeInfo) {
  AM_FORWARD_TRANSFER(GetMIMEInfo(mimeInfo));
}
// GetStatus and GetTransferType exist twice, told apart by the pointer type alone. A PRInt16*
// reaches the live transfer here; a PRInt32* reaches the record further down. Changing the type of
// a caller's variable silently changes which interface answers.
nsresult amTransferProxy::GetStatus(PRInt16* status) { AM_FORWARD_TRANSFER(GetStatus(status)); }
nsresult amTransferProxy::GetTransferType(PRInt16* type) {
  AM_FORWARD_TRANSFER(GetTransferType(type));
}
nsresult amTransferProxy::GetResumeOffset(PRInt64* offset) {
  AM_FORWARD_TRANSFER(GetResumeOffset(offset));
}
nsresult amTransferProxy::GetTotalSize(PRInt64* size) { AM_FORWARD_TRANSFER(GetTotalSize(size)); }
nsresult amTransferProxy::GetRetryTime(PRTime* time) { AM_FORWARD_TRANSFER(GetRetryTime(time)); }
nsresult amTransferProxy::GetPersist(nsIWebBrowserPersist** persist) {
  AM_FORWARD_TRANSFER(GetPersist(persist));
}

// From here on calls go to mRecord, the stored description of the same transfer.
nsresult amTransferProxy::GetURI(nsACString& uri) { AM_FORWARD_RECORD(GetURI(uri)); }
nsresult amTransferProxy::SetURI(const nsACString& uri) { AM_FORWARD_RECORD(SetURI(uri)); }
nsresult amTransferProxy::GetLocalURL(nsIURL** url) { AM_FORWARD_RECORD(GetLocalURL(url)); }
nsresult amTransferProxy::SetLocalURL(nsIURL* url) { AM_FORWARD_RECORD(SetLocalURL(url)); }
nsresult amTransferProxy::GetRemoteURL(nsIURL** url) { AM_FORWARD_RECORD(GetRemoteURL(url)); }
nsresult amTransferProxy::SetRemoteURL(nsIURL* url) { AM_FORWARD_RECORD(SetRemoteURL(url)); }
nsresult amTransferProxy::GetIconURL(nsIURL** url) { AM_FORWARD_RECORD(GetIconURL(url)); }
nsresult amTransferProxy::SetIconURL(nsIURL* url) { AM_FORWARD_RECORD(SetIconURL(url)); }
nsresult amTransferProxy::GetMetaInfoName(nsACString& name) {
  AM_FORWARD_RECORD(GetMetaInfoName(name));
}
nsresult amTransferProxy::SetMetaInfoName(const nsACString& name) {
  AM_FORWARD_RECORD(SetMetaInfoName(name));
}
nsresult amTransferProxy::GetFileName(nsAString& name) { AM_FORWARD_RECORD(GetFileName(name)); }
nsresult amTransferProxy::SetFileName(const nsAString& name) {
  AM_FORWARD_RECORD(SetFileName(name));
}
// The record counts bytes in unsigned 32 bits, whereas GetSize and GetAmountTransferred above use
// 64, so the largest value that fits here is 4294967295.
nsresult amTransferProxy::GetFileSize(PRUint32* size) { AM_FORWARD_RECORD(GetFileSize(size)); }
nsresult amTransferProxy::SetFileSize(PRUint32 size) { AM_FORWARD_RECORD(SetFileSize(size)); }
nsresult amTransferProxy::GetTransferred(PRUint32* bytes) {
  AM_FORWARD_RECORD(GetTransferred(bytes));
}
// This count matters beyond display: amTransferPersist::StartTransfer resumes a download from it.
nsresult amTransferProxy::SetTransferred(PRUint32 bytes) {
  AM_FORWARD_RECORD(SetTransferred(bytes));
}
nsresult amTransferProxy::GetTransferType(PRInt32* type) {
  AM_FORWARD_RECORD(GetTransferType(type));
}
nsresult amTransferProxy::SetTransferType(PRInt32 type) {
  AM_FORWARD_RECORD(SetTransferType(type));
}
nsresult amTransferProxy::GetStatus(PRInt32* status) { AM_FORWARD_RECORD(GetStatus(status)); }
nsresult amTransferProxy::SetStatus(PRInt32 status) { AM_FORWARD_RECORD(SetStatus(status)); }
nsresult amTransferProxy::GetStarted(PRTime* started) { AM_FORWARD_RECORD(GetStarted(started)); }
nsresult amTransferProxy::SetStarted(PRTime started) { AM_FORWARD_RECORD(SetStarted(started)); }
nsresult amTransferProxy::GetCompleted(PRTime* completed) {
  AM_FORWARD_RECORD(GetCompleted(completed));
}
nsresult amTransferProxy::SetCompleted(PRTime completed) {
  AM_FORWARD_RECORD(SetCompleted(completed));
}

#undef AM_FORWARD_TRANSFER
#undef AM_FORWARD_RECORD

// The object made here is not yet bound to a transfer; Init or InitTransfer must succeed before
// the forwarded calls do.
nsresult amTransferProxyConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amTransferProxy>(outer, iid, result);
}
