#ifndef NS_IPROGRESSEVENTSINK_H
#define NS_IPROGRESSEVENTSINK_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRequest;

// Hears how far a request has got. A channel finds its sink through its
// notification callbacks and calls it on the thread that opened it, between
// OnStartRequest and OnStopRequest. The answers are not looked at.
class nsIProgressEventSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROGRESSEVENTSINK_IID)

  // `progress` of `progressMax` bytes of this load have arrived (counted
  // from the start of this load, not of a resumed whole). `progressMax`
  // is UINT64_MAX while the size is unknown.
  virtual nsresult OnProgress(nsIRequest* request, nsISupports* context, PRUint64 progress,
                              PRUint64 progressMax) = 0;
  // What the request is doing now: a success code naming a phase, or the
  // failure that is about to end it. `statusArg` is a text for it (a host
  // name, a file path), UTF-16, zero-terminated, borrowed for the call;
  // may be null.
  virtual nsresult OnStatus(nsIRequest* request, nsISupports* context, nsresult status,
                            const char16_t* statusArg) = 0;
};

#endif
