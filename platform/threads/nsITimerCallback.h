#ifndef NS_ITIMER_CALLBACK_H
#define NS_ITIMER_CALLBACK_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsITimer;

// What a timer calls when it fires, on the main thread.
class nsITimerCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ITIMERCALLBACK_IID)
  // `timer` is the firing timer; the result is not looked at.
  virtual nsresult Notify(nsITimer* timer) = 0;
};

#endif
