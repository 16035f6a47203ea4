#ifndef AM_I_TRANSFER_H
#define AM_I_TRANSFER_H

#include <prtime.h>
#include <prtypes.h>

#include "platform/net/nsIDownload.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIWebBrowserPersist;

// {9f786fd2-aea7-47d8-97f3-40cbb44b1ed4}
#define AM_ITRANSFER_IID \
  { 0x9f786fd2, 0xaea7, 0x47d8, { 0x97, 0xf3, 0x40, 0xcb, 0xb4, 0x4b, 0x1e, 0xd4 } }

// A transfer while it runs or waits for a retry in this process: the
// platform's download, as a progress listener of whatever moves its data,
// plus what the transfer manager knows about it. Live transfers are made
// by the transfer manager only; the transfer proxy (/runtime/transfer;1)
// makes one through InitTransfer or nsITransfer::Init. Slot order fixed.
// Main thread. NS_ERROR_NULL_POINTER for a null out pointer.
class amITransfer : public nsIDownload {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ITRANSFER_IID)

  // The status number (amITransferInfo's STATUS_ values).
  virtual nsresult GetStatus(PRInt16* status) = 0;
  // amITransferInfo::TYPE_DOWNLOAD or TYPE_UPLOAD.
  virtual nsresult GetTransferType(PRInt16* type) = 0;
  // The byte count from which the current run resumed.
  virtual nsresult GetResumeOffset(PRInt64* offset) = 0;
  // The total the data flow reported, 0 until it has reported one.
  virtual nsresult GetTotalSize(PRInt64* size) = 0;
  // When a waiting transfer may be restarted.
  virtual nsresult GetRetryTime(PRTime* time) = 0;
  // What moves the data, or null.
  virtual nsresult GetPersist(nsIWebBrowserPersist** persist) = 0;
  // Has the transfer manager add and start a transfer from `source` to
  // `target` (a download when the target's scheme is "file" or "parcel",
  // else an upload); `persist`, when given, hears the transfer as its
  // progress listener. The manager's failures are answered. A live transfer
  // itself answers NS_ERROR_NOT_IMPLEMENTED.
  virtual nsresult InitTransfer(nsIURI* source, nsIURI* target, const nsACString& metaInfoName,
                                const nsAString& displayName, nsISupports* mimeInfo,
                                nsIWebBrowserPersist* persist) = 0;
};

#endif
