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
  // or every *.so of a folder in name order (null: the platform's components
  // folder). A library's registration steps run when the profile's
  // compreg.ini has no record of it or records another size or modification
  // time, and whenever the category registry was missing or unreadable at
  // boot; otherwise only its classes enter the tables. A library that fails
  // (unreadable, not a shared object, no NSGetModule, NSGetModule or a step
  // failing) is reported on stderr with its path and the reason. For one
  // file the failure is answered (NS_ERROR_FILE_NOT_FOUND when missing);
  // for a folder NS_OK, the other libraries being registered.
  virtual nsresult AutoRegister(nsIFile* spec) = 0;
  // Runs the unregistration steps of a library (or of every library of a
  // folder) and forgets its classes and its compreg.ini record. Libraries
  // stay mapped: their objects may still be alive.
  virtual nsresult AutoUnregister(nsIFile* spec) = 0;
  // A class made by a factory the caller holds (no library behind it).
  // contractID may be null; a contract ID already in use is pointed at this
  // CID. NS_ERROR_FACTORY_EXISTS when the CID is taken. With a null factory
  // only the contract ID is added to an already registered CID
  // (NS_ERROR_FACTORY_NOT_REGISTERED when the CID is unknown).
  virtual nsresult RegisterFactory(const nsCID& cid, const char* className,
                                   const char* contractID, nsIFactory* factory) = 0;
  // Forgets the class, every contract ID naming it and its cached service.
  // A non-null factory must be the registered one.
  virtual nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
  virtual nsresult IsCIDRegistered(const nsCID& cid, bool* result) = 0;
  virtual nsresult IsContractIDRegistered(const char* contractID, bool* result) = 0;
  virtual nsresult ContractIDToCID(const char* contractID, nsCID** result) = 0;
};

#endif
