#ifndef AM_I_TRANSFER_PROGRESS_LISTENER_H
#define AM_I_TRANSFER_PROGRESS_LISTENER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"

class amITransfer;
class nsIRequest;
class nsIURI;
class nsIWebProgress;

// {31bfa02f-3e19-4387-bb32-27b91bfe3206}
#define AM_ITRANSFERPROGRESSLISTENER_IID \
  { 0x31bfa02f, 0x3e19, 0x4387, { 0xbb, 0x32, 0x27, 0xb9, 0x1b, 0xfe, 0x32, 0x06 } }

// Hears the progress of every live transfer (amITransferManager's
// listener): the progress-listener calls of the data flow, each with the
// transfer they are about. The manager calls it through an asynchronous
// proxy, on the thread that set it, never inside the call that caused it;
// the answers are not looked at. `webProgress` is null; `request` may be.
// Implemented by the user interface. Slot order fixed.
class amITransferProgressListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ITRANSFERPROGRESSLISTENER_IID)

  // nsIWebProgressListener's STATE_ flags; `status` is how a stop ended.
  virtual nsresult OnStateChange(nsIWebProgress* webProgress, nsIRequest* request,
                                 PRUint32 stateFlags, nsresult status, amITransfer* transfer) = 0;
  // Bytes so far and expected, of the request and of the whole transfer
  // (a resumed transfer counts from the start of the file). At most every
  // 500 ms per transfer.
  virtual nsresult OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                                    PRInt64 curTotalProgress, PRInt64 maxTotalProgress,
                                    amITransfer* transfer) = 0;
  // Not called by the transfer manager; kept for the slot order.
  virtual nsresult OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request,
                                  nsresult status, const char16_t* message,
                                  amITransfer* transfer) = 0;
  virtual nsresult OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    nsIURI* location, amITransfer* transfer) = 0;
  virtual nsresult OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    PRUint32 state, amITransfer* transfer) = 0;
};

#endif
