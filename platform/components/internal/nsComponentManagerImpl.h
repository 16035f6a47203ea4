#ifndef NS_COMPONENT_MANAGER_IMPL_H
#define NS_COMPONENT_MANAGER_IMPL_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/components/nsIServiceManager.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsCOMPtr.h"

// The one object behind nsIComponentManager, nsIComponentRegistrar and
// nsIServiceManager. Main thread only: nothing here takes a lock.
// Platform-internal; other code reaches it through the interfaces.
class nsComponentManagerImpl final : public nsIComponentManager,
                                     public nsIComponentRegistrar,
                                     public nsIServiceManager {
 public:
  NS_DECL_ISUPPORTS

  // `profileDir` (may be empty: nothing is persisted) holds compreg.ini;
  // `appName` prefixes the messages written to stderr.
  nsComponentManagerImpl(std::string profileDir, std::string appName);

  // nsIComponentManager
  nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override;
  nsresult GetClassObjectByContractID(const char* contractID, const nsIID& iid,
                                      void** result) override;
  nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                          void** result) override;
  nsresult CreateInstanceByContractID(const char* contractID, nsISupports* outer,
                                      const nsIID& iid, void** result) override;

  // nsIComponentRegistrar
  nsresult AutoRegister(nsIFile* spec) override;
  nsresult AutoUnregister(nsIFile* spec) override;
  nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contractID,
                           nsIFactory* factory) override;
  nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) override;
  nsresult IsCIDRegistered(const nsCID& cid, bool* result) override;
  nsresult IsContractIDRegistered(const char* contractID, bool* result) override;
  nsresult ContractIDToCID(const char* contractID, nsCID** result) override;

  // nsIServiceManager
  nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) override;
  nsresult GetServiceByContractID(const char* contractID, const nsIID& iid,
                                  void** result) override;
  nsresult IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) override;
  nsresult IsServiceInstantiatedByContractID(const char* contractID, const nsIID& iid,
                                             bool* result) override;

  // Boot: reads compreg.ini. With `forceRegistration` (the category registry
  // was missing or unreadable) every library runs its registration steps
  // again whatever compreg.ini says.
  void LoadLibraryRegistry(bool forceRegistration);
  // Registers every library of a folder, or one library, given by path.
  nsresult AutoRegisterPath(const std::string& path);
  // Shut-down, second half: releases every cached service (newest first;
  // one being destroyed can still reach those created before it), then
  // refuses new services.
  void ReleaseServices();
  // Shut-down, last: forgets every class and module.
  void ClearTables();

 private:
  ~nsComponentManagerImpl() override;

  // A registered class.
  struct ClassEntry {
    std::string mClassName;
    nsCOMPtr<nsIFactory> mFactory;
    std::string mLibrary;  // path of the library that registered it; empty for others
  };
  // A component library seen in this run.
  struct Library {
    nsCOMPtr<nsIModule> mModule;  // null until NSGetModule succeeded
    bool mRegistered = false;     // its classes are in the tables
    bool mStepsRan = false;       // its registration steps ran in this run
  };
  // What compreg.ini remembers of a library.
  struct LibraryRecord {
    std::int64_t mSize = -1;
    std::int64_t mModified = -1;  // nanoseconds since 1970
    std::vector<std::pair<nsCID, std::string>> mClasses;    // CID, class name
    std::vector<std::pair<std::string, nsCID>> mContracts;  // contract ID, CID
  };

  nsresult FindCID(const char* contractID, nsCID* cid) const;
  nsresult AutoRegisterLibraries(const std::string& path, nsIFile* spec);
  // A file object for `path`: `spec` itself when it names that path, a
  // child of `spec` when it is the folder, else a new local file (null when
  // the local-file class is not available).
  nsCOMPtr<nsIFile> FileFor(const std::string& path, const std::string& specPath, nsIFile* spec);
  nsresult RegisterLibrary(const std::string& path, nsIFile* file);
  nsresult UnregisterLibrary(const std::string& path, nsIFile* file);
  nsresult LoadModule(const std::string& path, nsIFile* file, Library* library);
  void ForgetLibraryClasses(const std::string& path);
  void WriteLibraryRegistry();
  void Report(const std::string& path, const std::string& reason) const;
  // Paths of the libraries a registrar call names: the file itself, or the
  // .so files of a folder in name order. NS_ERROR_FILE_NOT_FOUND when
  // nothing is there.
  nsresult ListLibraries(const std::string& path, std::vector<std::string>* libraries) const;

  std::string mProfileDir;
  std::string mAppName;

  std::unordered_map<nsCID, ClassEntry, nsIDHash> mClasses;   // every registered class
  // Looked up by the caller's text without copying it into a std::string.
  // (Not noexcept, so the table caches each hash and a bucket walk compares
  // hashes before texts.)
  struct ContractHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, nsCID, ContractHash, std::equal_to<>> mContracts;  // -> CID
  std::unordered_map<nsCID, nsCOMPtr<nsISupports>, nsIDHash> mServices;  // service cache
  std::vector<nsCID> mServiceOrder;                           // creation order of mServices
  std::unordered_set<nsCID, nsIDHash> mServicesUnderConstruction;
  bool mServicesReleased = false;  // shut-down has begun releasing services

  std::map<std::string, Library> mLibraries;            // by path, seen in this run
  std::map<std::string, LibraryRecord> mLibraryRecords;  // compreg.ini, by path
  bool mForceRegistration = true;   // ignore compreg.ini and run the steps
  const std::string* mRegisteringLibrary = nullptr;  // library whose RegisterSelf runs now
  LibraryRecord* mRecording = nullptr;  // collects what that RegisterSelf registers
};

#endif
