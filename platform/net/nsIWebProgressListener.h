#ifndef NS_IWEBPROGRESSLISTENER_H
#define NS_IWEBPROGRESSLISTENER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRequest;
class nsIURI;
class nsIWebProgress;

// Hears the progress of a load or a save (for example from an
// nsIWebBrowserPersist). Called on the thread that started the work;
// `webProgress` may be null (this program has no web progress source),
// `request` is the request the report is about and may be null. Every
// method's answer is ignored by the caller; listeners answer NS_OK.
class nsIWebProgressListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBPROGRESSLISTENER_IID)

  // State flags of OnStateChange: one transition ...
  static constexpr PRUint32 STATE_START = 0x00000001;
  static constexpr PRUint32 STATE_REDIRECTING = 0x00000002;
  static constexpr PRUint32 STATE_TRANSFERRING = 0x00000004;
  static constexpr PRUint32 STATE_NEGOTIATING = 0x00000008;
  static constexpr PRUint32 STATE_STOP = 0x00000010;
  // ... and what it is about: one request, a whole document, the whole
  // network activity of the work (its first start and its last stop), a
  // window.
  static constexpr PRUint32 STATE_IS_REQUEST = 0x00010000;
  static constexpr PRUint32 STATE_IS_DOCUMENT = 0x00020000;
  static constexpr PRUint32 STATE_IS_NETWORK = 0x00040000;
  static constexpr PRUint32 STATE_IS_WINDOW = 0x00080000;

  // A request started or stopped (see the flags). With STATE_STOP, `status`
  // is how the request ended: NS_OK, or the failure or cancel reason.
  virtual nsresult OnStateChange(nsIWebProgress* webProgress, nsIRequest* request,
                                 PRUint32 stateFlags, nsresult status) = 0;
  // Bytes so far and expected, for the request ("self") and for the whole
  // work ("total"); a maximum of -1 (or 0) means unknown. Counts beyond
  // 32 bits arrive through nsIWebProgressListener2::OnProgressChange64.
  virtual nsresult OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    PRInt32 curSelfProgress, PRInt32 maxSelfProgress,
                                    PRInt32 curTotalProgress, PRInt32 maxTotalProgress) = 0;
  // The work moved on to `location`.
  virtual nsresult OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    nsIURI* location) = 0;
  // A status of the request: a success code for a phase, or a failure that
  // ends the work; `message` says it in words (UTF-16, zero-terminated,
  // borrowed for the call; may be null).
  virtual nsresult OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request,
                                  nsresult status, const char16_t* message) = 0;
  // The security state of the connection changed (the sender's own flags).
  virtual nsresult OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                                    PRUint32 state) = 0;
};

#endif
