#ifndef NS_IWEBPROGRESS_H
#define NS_IWEBPROGRESS_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// The source of web progress reports (a browser's loading document). This
// program has no such source: progress listeners are called with a null web
// progress, and the interface has no methods.
class nsIWebProgress : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBPROGRESS_IID)
};

#endif
