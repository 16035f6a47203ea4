#ifndef NS_IFACTORY_H
#define NS_IFACTORY_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Makes instances of one class.
class nsIFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFACTORY_IID)
  // *result receives a new reference as `iid`. A non-null outer object asks
  // for aggregation, which the product's classes refuse with
  // NS_ERROR_NO_AGGREGATION.
  virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
  virtual nsresult LockFactory(bool lock) = 0;
};

#endif
