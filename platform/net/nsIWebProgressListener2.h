#ifndef NS_IWEBPROGRESSLISTENER2_H
#define NS_IWEBPROGRESSLISTENER2_H

#include <prtypes.h>

#include "platform/net/nsIWebProgressListener.h"

// A progress listener that takes counts beyond 32 bits. A sender that finds
// this interface on its listener calls OnProgressChange64 in place of
// OnProgressChange (not both).
class nsIWebProgressListener2 : public nsIWebProgressListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBPROGRESSLISTENER2_IID)

  // As OnProgressChange, with 64-bit counts.
  virtual nsresult OnProgressChange64(nsIWebProgress* webProgress, nsIRequest* request,
                                      PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                                      PRInt64 curTotalProgress, PRInt64 maxTotalProgress) = 0;
};

#endif
