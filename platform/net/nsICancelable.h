#ifndef NS_ICANCELABLE_H
#define NS_ICANCELABLE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Work under way that can be stopped (a save, a lookup). Called on the
// thread that started the work.
class nsICancelable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICANCELABLE_IID)

  // Stops the work; `reason` is a failure code (NS_BINDING_ABORTED for a
  // user's cancel) that whoever hears the end is told. Cancelling work that
  // has ended does nothing and answers NS_OK.
  virtual nsresult Cancel(nsresult reason) = 0;
};

#endif
