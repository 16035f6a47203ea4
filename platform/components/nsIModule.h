#ifndef NS_IMODULE_H
#define NS_IMODULE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIComponentManager;
class nsIFile;

// What a component library hands the component manager from NSGetModule.
class nsIModule : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IMODULE_IID)
  // The factory of one of the module's classes; NS_ERROR_FACTORY_NOT_REGISTERED
  // for a class the module does not have.
  virtual nsresult GetClassObject(nsIComponentManager* manager, const nsCID& cid,
                                  const nsIID& iid, void** result) = 0;
  // Registers every class (factory location first, then its registration step).
  virtual nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location,
                                const char* registryLocation, const char* componentType) = 0;
  virtual nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location,
                                  const char* registryLocation) = 0;
  virtual nsresult CanUnload(nsIComponentManager* manager, bool* result) = 0;
};

// The entry every component library exports.
extern "C" {
using nsGetModuleProc = nsresult (*)(nsIComponentManager* manager, nsIFile* location,
                                     nsIModule** result);
}

#endif
