#ifndef NS_ISIMPLE_ENUMERATOR_H
#define NS_ISIMPLE_ENUMERATOR_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A one-pass cursor over objects.
class nsISimpleEnumerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISIMPLEENUMERATOR_IID)
  virtual nsresult HasMoreElements(bool* result) = 0;
  // A new reference to the next object; NS_ERROR_FAILURE past the end.
  virtual nsresult GetNext(nsISupports** result) = 0;
};

#endif
