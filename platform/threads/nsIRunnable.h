#ifndef NS_IRUNNABLE_H
#define NS_IRUNNABLE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A unit of work posted to an event target; the target runs it once, on its
// own thread, and then drops its reference.
class nsIRunnable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRUNNABLE_IID)
  // The result is not looked at by the loop.
  virtual nsresult Run() = 0;
};

#endif
