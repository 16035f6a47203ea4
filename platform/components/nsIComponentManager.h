#ifndef NS_ICOMPONENT_MANAGER_H
#define NS_ICOMPONENT_MANAGER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Creates instances of registered classes by class ID or contract ID.
// Main thread only. NS_ERROR_FACTORY_NOT_REGISTERED for an unknown ID.
class nsIComponentManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMPONENTMANAGER_IID)
  virtual nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult GetClassObjectByContractID(const char* contractID, const nsIID& iid,
                                              void** result) = 0;
  virtual nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                                  void** result) = 0;
  virtual nsresult CreateInstanceByContractID(const char* contractID, nsISupports* outer,
                                              const nsIID& iid, void** result) = 0;
};

#endif
