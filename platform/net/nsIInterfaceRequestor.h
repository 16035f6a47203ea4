#ifndef NS_IINTERFACEREQUESTOR_H
#define NS_IINTERFACEREQUESTOR_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Hands out helper objects on request, which need not be the object itself
// (unlike QueryInterface). Same thread as its user.
class nsIInterfaceRequestor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINTERFACEREQUESTOR_IID)

  // *result gets a new reference to an object implementing `iid`.
  //   NS_NOINTERFACE         there is none (*result is null)
  //   NS_ERROR_NULL_POINTER  null result pointer
  virtual nsresult GetInterface(const nsIID& iid, void** result) = 0;
};

#endif
