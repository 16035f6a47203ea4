#ifndef NS_ICOMPONENT_REGISTRAR_H
#define NS_ICOMPONENT_REGISTRAR_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIFactory;
class nsIFile;

// Adds and removes classes. Main thread only.
class nsIComponentRegistrar : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMPONENTREGISTRAR_IID)
  // Registers a component library (a shared object exporting NSGetModule),
  // or every library in a folder; runs the modules' registration steps.
  virtual nsresult AutoRegister(nsIFile* spec) = 0;
  // Runs the unregistration steps of a library and forgets its classes.
  virtual nsresult AutoUnregister(nsIFile* spec) = 0;
  // A class made by a factory the caller holds (no library behind it).
  // contractID may be null. NS_ERROR_FACTORY_EXISTS when the CID is taken.
  virtual nsresult RegisterFactory(const nsCID& cid, const char* className,
                                   const char* contractID, nsIFactory* factory) = 0;
  virtual nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
  virtual nsresult IsCIDRegistered(const nsCID& cid, bool* result) = 0;
  virtual nsresult IsContractIDRegistered(const char* contractID, bool* result) = 0;
  virtual nsresult ContractIDToCID(const char* contractID, nsCID** result) = 0;
};

#endif
