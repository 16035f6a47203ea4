#ifndef NS_ISERVICE_MANAGER_H
#define NS_ISERVICE_MANAGER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// One shared instance per class ID, created on first request and kept until
// the platform shuts down. A contract ID is resolved to its class ID first,
// so two contract IDs of one class ID share the instance, and two class IDs
// of one implementation class give two instances. Main thread only.
class nsIServiceManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISERVICEMANAGER_IID)
  virtual nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult GetServiceByContractID(const char* contractID, const nsIID& iid,
                                          void** result) = 0;
  virtual nsresult IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) = 0;
  virtual nsresult IsServiceInstantiatedByContractID(const char* contractID, const nsIID& iid,
                                                     bool* result) = 0;
};

#endif
