/*
 * Keeps the tables that lead from a contract ID to a class ID and from there to a factory, and
 * hands out new instances or one shared service per class from them. Component libraries fill the
 * same tables: a path is listed, each library is loaded, and its module registers its classes
 * through RegisterFactory, which notes the library as owner and records what was registered. Those
 * records go to compreg.ini in the profile, so that at the next start a library with the same size
 * and modification time gets its classes back without running its registration steps.
 * LoadLibraryRegistry therefore has to run before the first AutoRegister for the records to be of
 * use. At the end services go first, newest to oldest, then factories, then modules.
 */
#include "platform/components/internal/nsComponentManagerImpl.h"
#include "platform/fs/nsFileErrors.h"

#include <dlfcn.h>
#include <prlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/components/internal/nsCategoryManager.h"
#include "platform/components/internal/nsRegistryFile.h"
#include "platform/components/nsPlatform.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr char kLibraryRegistryName[] = "compreg.ini";
constexpr char kLocalFileContractID[] = "@mozilla.org/file/local;1";
constexpr char kComponentType[] = "native";

// Size and modification time of a file; false when it cannot be examined.
bool Examine(const std::string& path, std::int64_t* size, std::int64_t* modified) {
  struct stat info {};
  // On failure the outputs stay untouched and errno still holds the reason, which RegisterLibrary
  // puts in its report. The time is joined into one count of nanoseconds: 5 s and 250 ns become
  // 5000000250, so two writes within the same second can still be told apart.
  if (::stat(path.c_str(), &info) != 0) return false;
  *size = static_cast<std::int64_t>(info.st_size);
  *modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

// The whole text has to be a number: for "12x" from_chars stops at the x, ptr differs from end and
// the answer is false, although *value may already hold 12. Empty text, a leading blank and a
// value too large for 64 bits fail too.
bool ParseInt64(const std::string& text, std::int64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// "{cid} rest" -> cid, rest.
bool SplitCID(const std::string& text, nsCID* cid, std::string* rest) {
  // Only the first space separates, so the rest may contain spaces itself, as a class name can.
  // The rest may also be empty; a caller that needs it filled checks that on its own.
  std::size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  if (!cid->Parse(std::string_view(text).substr(0, space))) return false;
  *rest = text.substr(space + 1);
  return true;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsComponentManagerImpl, nsIComponentManager, nsIComponentRegistrar,
                  nsIServiceManager)

nsComponentManagerImpl::nsComponentManagerImpl(std::string profileDir, std::string appName)
    : mProfileDir(std::move(profileDir)), mAppName(std::move(appName)) {}

// Services are released while the class tables still stand, because their destructors may call
// back into this object.
nsComponentManagerImpl::~nsComponentManagerImpl() {
  ReleaseServices();
  ClearTables();
}

// ---- class table ------------------------------------------------------------

nsresult nsComponentManagerImpl::FindCID(const char* contractID, nsCID* cid) const {
  // The null check comes before the string_view is built, since a string_view cannot be made from
  // a null pointer. The callers by contract ID rely on it and pass their argument on unchecked.
  if (!contractID) return NS_ERROR_NULL_POINTER;
  auto found = mContracts.find(std::string_view(contractID));
  if (found == mContracts.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
  *cid = found->second;
  return NS_OK;
}

// Hands out the factory itself, asked for the given interface; no instance is made.
nsresult nsComponentManagerImpl::GetClassObject(const nsCID& cid, const nsIID& iid,
                                                void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  auto found = mClasses.find(cid);
  if (found == mClasses.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return found->second.mFactory->QueryInterface(iid, result);
}

nsresult nsComponentManagerImpl::GetClassObjectByContractID(const char* contractID,
                                                            const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid{};
  nsresult rv = FindCID(contractID, &cid);
  if (NS_FAILED(rv)) return rv;
  return GetClassObject(cid, iid, result);
}

// Makes a new object at every call and does not touch the service cache. The outer object goes to
// the factory as it came.
nsresult nsComponentManagerImpl::CreateInstance(const nsCID& cid, nsISupports* outer,
                                                const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  auto found = mClasses.find(cid);
  if (found == mClasses.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
  // The constructor may change the tables (register, unregister) under us.
  nsCOMPtr<nsIFactory> factory = found->second.mFactory;
  return factory->CreateInstance(outer, iid, result);
}

nsresult nsComponentManagerImpl::CreateInstanceByContractID(const char* contractID,
                                                            nsISupports* outer,
                                                            const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid{};
  nsresult rv = FindCID(contractID, &cid);
  if (NS_FAILED(rv)) return rv;
  return CreateInstance(cid, outer, iid, result);
}

// Has two uses. With a factory it adds a class, and a class ID that is taken is refused rather
// than replaced. With a null factory it only gives a present class one more contract ID, and
// className is ignored.
nsresult nsComponentManagerImpl::RegisterFactory(const nsCID& cid, const char* className,
                                                 const char* contractID, nsIFactory* factory) {
  // An empty contract ID counts as none, so it never becomes a key in mContracts.
  if (contractID && !*contractID) contractID = nullptr;
  if (!factory) {
    // Only a further contract ID for a class that is already there.
    if (!mClasses.count(cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
    if (!contractID) return NS_ERROR_INVALID_ARG;
  } else {
    if (mClasses.count(cid)) return NS_ERROR_FACTORY_EXISTS;
    ClassEntry entry;
    entry.mClassName = className ? className : "";
    entry.mFactory = factory;
    // Set while RegisterLibrary runs, this marks the class as the library's, which is how
    // ForgetLibraryClasses finds it later. Classes registered at other times keep the default
    // owner.
    if (mRegisteringLibrary) entry.mLibrary = *mRegisteringLibrary;
    mClasses.emplace(cid, std::move(entry));
    // Recording is on only while a module's RegisterSelf runs. When classes are restored from an
    // existing record it is off, so nothing is noted twice.
    if (mRecording) mRecording->mClasses.emplace_back(cid, className ? className : "");
  }
  if (contractID) {
    // The latest registration wins: if an ID led to class A and class B registers with it, it now
    // leads to B, while A can still be reached by its class ID. Unregistering B removes the ID and
    // does not give it back to A.
    mContracts[contractID] = cid;
    if (mRecording) mRecording->mContracts.emplace_back(contractID, cid);
  }
  return NS_OK;
}

// A null factory matches whichever one is registered; otherwise the class goes only if the pointer
// is the registered one. Every contract ID of the class and its cached service go along with it.
nsresult nsComponentManagerImpl::UnregisterFactory(const nsCID& cid, nsIFactory* factory) {
  auto found = mClasses.find(cid);
  if (found == mClasses.end()) return NS_ERROR_FACTORY_NOT_REGISTERED;
  if (factory && found->second.mFactory.get() != factory) return NS_ERROR_FACTORY_NOT_REGISTERED;
  // Destroyed only once the tables are consistent again.
  nsCOMPtr<nsIFactory> doomed = std::move(found->second.mFactory);
  mClasses.erase(found);
  std::erase_if(mContracts, [&](const auto& item) { return item.second.Equals(cid); });
  // Declared after doomed, so it is destroyed first: the service is let go before its factory, and
  // both only after the tables and the release order no longer mention the class.
  nsCOMPtr<nsISupports> service;
  if (auto cached = mServices.find(cid); cached != mServices.end()) {
    service = std::move(cached->second);
    mServices.erase(cached);
    std::erase_if(mServiceOrder, [&](const nsCID& item) { return item.Equals(cid); });
  }
  return NS_OK;
}

nsresult nsComponentManagerImpl::IsCIDRegistered(const nsCID& cid, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mClasses.count(cid) != 0;
  return NS_OK;
}

nsresult nsComponentManagerImpl::IsContractIDRegistered(const char* contractID, bool* result) {
  if (!result || !contractID) return NS_ERROR_NULL_POINTER;
  *result = mContracts.find(std::string_view(contractID)) != mContracts.end();
  return NS_OK;
}

// The caller receives its own copy from NS_Alloc and frees it with NS_Free. *result stays null on
// every failure.
nsresult nsComponentManagerImpl::ContractIDToCID(const char* contractID, nsCID** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid{};
  nsresult rv = FindCID(contractID, &cid);
  if (NS_FAILED(rv)) return rv;
  auto* copy = static_cast<nsCID*>(NS_Alloc(sizeof(nsCID)));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  *copy = cid;
  *result = copy;
  return NS_OK;
}

// ---- services ---------------------------------------------------------------

nsresult nsComponentManagerImpl::GetService(const nsCID& cid, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The cache is looked at before the released flag, so a service that is being shut down can
  // still reach those not yet released.
  if (auto cached = mServices.find(cid); cached != mServices.end()) {
    return cached->second->QueryInterface(iid, result);
  }
  if (mServicesReleased) return NS_ERROR_NOT_AVAILABLE;
  if (!mClasses.count(cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  // A service whose construction asks for itself would otherwise recurse
  // without end or end up with two instances.
  if (!mServicesUnderConstruction.insert(cid).second) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> service;
  nsresult rv = CreateInstance(cid, nullptr, NS_GET_IID(nsISupports), getter_AddRefs(service));
  // Taken out before the result is looked at, so that a failed construction can be tried again by
  // a later call.
  mServicesUnderConstruction.erase(cid);
  if (NS_FAILED(rv)) return rv;
  if (!service) return NS_ERROR_FAILURE;
  // The constructor may have led to ReleaseServices. Caching the object now would leave a service
  // behind after the shutdown, so it is dropped.
  if (mServicesReleased) return NS_ERROR_NOT_AVAILABLE;
  // Cached before the requested interface is asked for: if the service lacks it, the caller gets
  // the error of QueryInterface, but the service stays and the next call finds it.
  mServices.emplace(cid, service);
  // A service that another one asks for in its constructor is finished, and so listed, first. If A
  // needs B, the order is B, A, and ReleaseServices lets A go before B.
  mServiceOrder.push_back(cid);
  return service->QueryInterface(iid, result);
}

nsresult nsComponentManagerImpl::GetServiceByContractID(const char* contractID, const nsIID& iid,
                                                        void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid{};
  nsresult rv = FindCID(contractID, &cid);
  if (NS_FAILED(rv)) return rv;
  return GetService(cid, iid, result);
}

// True only if the service exists and also supports the interface. It never creates one, and an
// unknown class gives false with NS_OK; in the variant by contract ID, an unknown contract is an
// error.
nsresult nsComponentManagerImpl::IsServiceInstantiated(const nsCID& cid, const nsIID& iid,
                                                       bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  auto cached = mServices.find(cid);
  if (cached == mServices.end()) return NS_OK;
  nsCOMPtr<nsISupports> probe;
  *result = NS_SUCCEEDED(cached->second->QueryInterface(iid, getter_AddRefs(probe)));
  return NS_OK;
}

nsresult nsComponentManagerImpl::IsServiceInstantiatedByContractID(const char* contractID,
                                                                   const nsIID& iid,
                                                                   bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  nsCID cid{};
  nsresult rv = FindCID(contractID, &cid);
  if (NS_FAILED(rv)) return rv;
  return IsServiceInstantiated(cid, iid, result);
}

// Releases in the reverse order of creation, so that a service can still use the older ones it was
// built on.
void nsComponentManagerImpl::ReleaseServices() {
  // Set before the first release, so that a destructor asking for a service that is already gone
  // gets NS_ERROR_NOT_AVAILABLE instead of a new instance.
  mServicesReleased = true;
  while (!mServiceOrder.empty()) {
    nsCID cid = mServiceOrder.back();
    mServiceOrder.pop_back();
    auto cached = mServices.find(cid);
    if (cached == mServices.end()) continue;
    // Taken out of the table before the reference is dropped, so the destructor finds the table in
    // order and cannot be handed the object that is being destroyed. The loop reads the list anew
    // each time because such a destructor may change it.
    nsCOMPtr<nsISupports> service = std::move(cached->second);
    mServices.erase(cached);
    service.reset();  // may run a destructor that still asks for older services
  }
  mServices.clear();
}

void nsComponentManagerImpl::ClearTables() {
  // Moved out first: a factory or module destructor may call back in.
  auto classes = std::move(mClasses);
  // A moved-from container is only promised to be valid, not empty, hence the explicit clear.
  mClasses.clear();
  mContracts.clear();
  classes.clear();
  // Modules go after the factories, which may come from them.
  auto libraries = std::move(mLibraries);
  mLibraries.clear();
  libraries.clear();
}

// ---- component libraries ------------------------------------------------------

void nsComponentManagerImpl::Report(const std::string& path, const std::string& reason) const {
  // NSPR_LOG_MODULES=components:1 puts the reports in the log file too.
  static PRLogModuleInfo* sLog = PR_NewLogModule("components");
  std::fprintf(stderr, "%s: component library %s: %s\n", mAppName.c_str(), path.c_str(),
               reason.c_str());
  // Tested by hand: PR_LOG compiles to nothing in builds without DEBUG.
  if (sLog && sLog->level >= PR_LOG_ERROR) {
    PR_LogPrint("component library %s: %s", path.c_str(), reason.c_str());
  }
}

// A path that is not a folder is taken as it is, whatever its extension; the .so filter applies
// only to the contents of a folder. Subfolders are not searched.
nsresult nsComponentManagerImpl::ListLibraries(const std::string& path,
                                               std::vector<std::string>* libraries) const {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return NS_ERROR_FILE_NOT_FOUND;
  if (!std::filesystem::is_directory(status)) {
    libraries->push_back(path);
    return NS_OK;
  }
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return NS_ERROR_FILE_ACCESS_DENIED;
  for (const auto& item : it) {
    if (item.path().extension() != ".so") continue;
    std::error_code itemError;
    if (item.is_directory(itemError)) continue;
    libraries->push_back(item.path().string());
  }
  // The order in which a folder is read is unspecified. Sorting makes libraries register in the
  // same order each time, which matters where two claim the same contract ID.
  std::sort(libraries->begin(), libraries->end());
  return NS_OK;
}

// Finds the file object to hand to a module: spec itself if it names the library, else a clone of
// the folder spec with the file name appended, else a new local file object. The result is null if
// that last way fails too, and it is passed to the module like that.
nsCOMPtr<nsIFile> nsComponentManagerImpl::FileFor(const std::string& path,
                                                  const std::string& specPath, nsIFile* spec) {
  if (spec && path == specPath) return spec;
  nsCOMPtr<nsIFile> file;
  if (spec && NS_SUCCEEDED(spec->Clone(getter_AddRefs(file))) && file &&
      NS_SUCCEEDED(file->AppendNative(std::filesystem::path(path).filename().string()))) {
    return file;
  }
  nsCOMPtr<nsILocalFile> local;
  if (NS_FAILED(CreateInstanceByContractID(kLocalFileContractID, nullptr,
                                           NS_GET_IID(nsILocalFile), getter_AddRefs(local))) ||
      !local || NS_FAILED(local->InitWithNativePath(path))) {
    return nullptr;
  }
  return nsCOMPtr<nsIFile>(local.get());
}

nsresult nsComponentManagerImpl::LoadModule(const std::string& path, nsIFile* file,
                                            Library* library) {
  // Asked before dlopen to get a plain system error and to tell a missing file from an unreadable
  // one, which dlopen reports only as text.
  if (::access(path.c_str(), R_OK) != 0) {
    // Kept at once, because building and printing the report may change errno before the return
    // value is chosen.
    int saved = errno;
    Report(path, std::string("cannot be read: ") + NS_SystemErrorText(saved));
    return saved == ENOENT ? NS_ERROR_FILE_NOT_FOUND : NS_ERROR_FILE_ACCESS_DENIED;
  }
  // Never closed: objects of the library may outlive the platform's
  // references, and a library's static objects may have registered things.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string reason = ::dlerror();
    // dlerror repeats the path; the report names it already.
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    Report(path, "not a loadable shared object: " + reason);
    return NS_ERROR_FAILURE;
  }
  void* symbol = ::dlsym(handle, "NSGetModule");
  if (!symbol) {
    Report(path, "exports no NSGetModule");
    return NS_ERROR_FAILURE;
  }
  nsGetModuleProc getModule = nullptr;
  static_assert(sizeof getModule == sizeof symbol);
  // Copied bytewise because a plain static_cast from an object pointer to a function pointer is
  // not allowed in C++; the assertion above makes sure that both have the same size.
  std::memcpy(&getModule, &symbol, sizeof getModule);
  nsCOMPtr<nsIModule> module;
  nsresult rv = getModule(this, file, getter_AddRefs(module));
  if (NS_FAILED(rv) || !module) {
    // Success without a module would otherwise be returned as success, and the caller would go on
    // to use a null mModule.
    if (NS_SUCCEEDED(rv)) rv = NS_ERROR_FAILURE;
    Report(path, std::string("NSGetModule failed with ") + NS_ErrorName(rv));
    return rv;
  }
  library->mModule = std::move(module);
  return NS_OK;
}

void nsComponentManagerImpl::ForgetLibraryClasses(const std::string& path) {
  // Collected first, since UnregisterFactory erases from mClasses and would invalidate the
  // iterator of the loop.
  std::vector<nsCID> doomed;
  for (const auto& [cid, entry] : mClasses) {
    if (entry.mLibrary == path) doomed.push_back(cid);
  }
  for (const nsCID& cid : doomed) UnregisterFactory(cid, nullptr);
}

// Has three outcomes for a readable library: nothing to do, classes restored from the record, or
// the module's registration steps run in full. Only the last one writes a new record.
nsresult nsComponentManagerImpl::RegisterLibrary(const std::string& path, nsIFile* file) {
  std::int64_t size = -1;
  std::int64_t modified = -1;
  if (!Examine(path, &size, &modified)) {
    Report(path, std::string("cannot be read: ") + NS_SystemErrorText(errno));
    return NS_ERROR_FILE_NOT_FOUND;
  }
  // Creates the entry at first sight. If loading fails it stays with a null module, so a later
  // call tries to load again.
  Library& library = mLibraries[path];
  auto record = mLibraryRecords.find(path);
  // Forced registration runs each library's steps once in this run, not
  // at every AutoRegister.
  bool unchanged = (!mForceRegistration || library.mStepsRan) && record != mLibraryRecords.end() &&
                   record->second.mSize == size && record->second.mModified == modified;
  // Under forced registration, mStepsRan is false at the first call, so the steps run even if size
  // and time match. A second AutoRegister in the same run finds it true and the file unchanged,
  // and returns here.
  if (library.mRegistered && unchanged) return NS_OK;
  if (!library.mModule) {
    nsresult rv = LoadModule(path, file, &library);
    if (NS_FAILED(rv)) return rv;
  }
  // The file differs from its record, so the old classes have to go first; RegisterFactory would
  // refuse their IDs with NS_ERROR_FACTORY_EXISTS.
  if (library.mRegistered) ForgetLibraryClasses(path);
  library.mRegistered = false;

  mRegisteringLibrary = &path;
  if (unchanged) {
    // Known and not changed since its registration steps ran: only the
    // classes go into the tables again.
    bool complete = true;
    // The module is asked for the factory of each recorded class, and one failure ends the
    // attempt. Contract IDs wait until all classes are in, so none is entered for an incomplete
    // library.
    for (const auto& [cid, className] : record->second.mClasses) {
      nsCOMPtr<nsIFactory> factory;
      if (NS_FAILED(library.mModule->GetClassObject(this, cid, NS_GET_IID(nsIFactory),
                                                    getter_AddRefs(factory))) ||
          NS_FAILED(RegisterFactory(cid, className.c_str(), nullptr, factory))) {
        complete = false;
        break;
      }
    }
    if (complete) {
      for (const auto& [contractID, cid] : record->second.mContracts) {
        // A record may hold a contract ID for a class of another library, added with a null
        // factory. It is entered only if that class is registered at this moment.
        if (mClasses.count(cid)) mContracts[contractID] = cid;
      }
      mRegisteringLibrary = nullptr;
      library.mRegistered = true;
      return NS_OK;
    }
    // The library no longer offers what it did: register it afresh.
    Report(path, "does not offer every class that compreg.ini records; it registers again");
    // Removes the classes restored before the failure, so that RegisterSelf does not run into its
    // own IDs. mRegisteringLibrary stays set for the steps that follow.
    ForgetLibraryClasses(path);
  }

  LibraryRecord fresh;
  fresh.mSize = size;
  fresh.mModified = modified;
  // From here RegisterFactory writes what the module registers into this local record. The pointer
  // is cleared right after the call, before the record is moved away.
  mRecording = &fresh;
  nsresult rv = library.mModule->RegisterSelf(this, file, ("abs:" + path).c_str(), kComponentType);
  mRecording = nullptr;
  mRegisteringLibrary = nullptr;
  if (NS_FAILED(rv)) {
    Report(path, std::string("registration failed with ") + NS_ErrorName(rv));
    // Classes registered before the failure are taken back, and without a record the steps run
    // again at the next attempt.
    ForgetLibraryClasses(path);
    mLibraryRecords.erase(path);
    return rv;
  }
  library.mRegistered = true;
  library.mStepsRan = true;
  mLibraryRecords[path] = std::move(fresh);
  return NS_OK;
}

// The library has to be loaded even to be unregistered, because its own UnregisterSelf undoes its
// steps. If loading fails, its classes and record stay as they are.
nsresult nsComponentManagerImpl::UnregisterLibrary(const std::string& path, nsIFile* file) {
  Library& library = mLibraries[path];
  if (!library.mModule) {
    nsresult rv = LoadModule(path, file, &library);
    if (NS_FAILED(rv)) return rv;
  }
  nsresult rv = library.mModule->UnregisterSelf(this, file, ("abs:" + path).c_str());
  if (NS_FAILED(rv)) Report(path, std::string("unregistration failed with ") + NS_ErrorName(rv));
  // Done even if UnregisterSelf failed: the classes and the record go in any case, and the failure
  // is still returned.
  ForgetLibraryClasses(path);
  library.mRegistered = false;
  mLibraryRecords.erase(path);
  return rv;
}

nsresult nsComponentManagerImpl::AutoRegisterLibraries(const std::string& path, nsIFile* spec) {
  std::vector<std::string> libraries;
  nsresult rv = ListLibraries(path, &libraries);
  if (NS_FAILED(rv)) {
    Report(path, "not found");
    return rv;
  }
  // Comparing with the path tells a library named directly from a folder that happens to hold just
  // one: for folder "/c" with "/c/a.so" inside, front() is "/c/a.so" and single is false.
  bool single = libraries.size() == 1 && libraries.front() == path;
  nsresult first = NS_OK;
  {
    // The registration steps' persistent category entries reach the disk
    // in one write.
    nsCategoryWriteBatch batch;
    for (const std::string& library : libraries) {
      nsresult one = RegisterLibrary(library, FileFor(library, path, spec));
      if (NS_FAILED(one) && NS_SUCCEEDED(first)) first = one;
    }
  }
  // Written after the batch has closed, and also when some libraries failed, so that new records
  // are kept and those of failed ones disappear.
  WriteLibraryRegistry();
  // In a folder, one bad library does not fail the others' registration.
  return single ? first : NS_OK;
}

nsresult nsComponentManagerImpl::AutoRegisterPath(const std::string& path) {
  return AutoRegisterLibraries(path, nullptr);
}

// A null spec stands for the components folder of the platform configuration; without one the
// answer is NS_ERROR_INVALID_ARG.
nsresult nsComponentManagerImpl::AutoRegister(nsIFile* spec) {
  std::string path;
  if (spec) {
    nsresult rv = spec->GetNativePath(path);
    if (NS_FAILED(rv)) return rv;
  } else {
    const nsPlatformConfig* config = NS_GetPlatformConfig();
    if (!config || config->mComponentsDir.empty()) return NS_ERROR_INVALID_ARG;
    path = config->mComponentsDir;
  }
  return AutoRegisterLibraries(path, spec);
}

nsresult nsComponentManagerImpl::AutoUnregister(nsIFile* spec) {
  if (!spec) return NS_ERROR_NULL_POINTER;
  std::string path;
  nsresult rv = spec->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  std::vector<std::string> libraries;
  rv = ListLibraries(path, &libraries);
  if (NS_FAILED(rv)) return rv;
  nsresult first = NS_OK;
  {
    nsCategoryWriteBatch batch;
    for (const std::string& library : libraries) {
      nsresult one = UnregisterLibrary(library, FileFor(library, path, spec));
      if (NS_FAILED(one) && NS_SUCCEEDED(first)) first = one;
    }
  }
  WriteLibraryRegistry();
  // Unlike registration, a folder also answers with the first failure here; the remaining
  // libraries have been handled nonetheless.
  return first;
}

// ---- compreg.ini --------------------------------------------------------------

void nsComponentManagerImpl::LoadLibraryRegistry(bool forceRegistration) {
  mForceRegistration = forceRegistration;
  // Starts from nothing, so each early return below leaves no records, and every library then runs
  // its registration steps.
  mLibraryRecords.clear();
  if (mProfileDir.empty()) return;
  const std::string path = mProfileDir + "/" + kLibraryRegistryName;
  std::vector<nsRegistrySection> sections;
  std::string error;
  nsRegistrySeal seal = nsRegistrySeal::kMissing;
  nsresult rv = NS_ReadRegistryFile(path, &sections, &error, &seal);
  // A missing file is normal, as in a new profile, and is not reported.
  if (rv == NS_ERROR_FILE_NOT_FOUND) return;
  // One bad line discards all the records, including those read before it. The file is moved aside
  // where possible, so its contents survive the next write.
  auto corrupt = [&](const std::string& reason) {
    mLibraryRecords.clear();
    std::string aside;
    if (NS_SetRegistryFileAside(path, &aside)) {
      std::fprintf(stderr, "%s: component registry %s; kept as %s, libraries register afresh\n",
                   mAppName.c_str(), reason.c_str(), aside.c_str());
    } else {
      std::fprintf(stderr, "%s: component registry %s; libraries register afresh\n",
                   mAppName.c_str(), reason.c_str());
    }
  };
  if (NS_FAILED(rv)) {
    corrupt(error);
    return;
  }
  for (const nsRegistrySection& section : sections) {
    LibraryRecord record;
    for (const auto& [key, value] : section.mEntries) {
      bool ok = true;
      nsCID cid{};
      std::string rest;
      if (key == "size") {
        ok = ParseInt64(value, &record.mSize);
      } else if (key == "modified") {
        ok = ParseInt64(value, &record.mModified);
      } else if (key == "class") {
        ok = SplitCID(value, &cid, &rest);
        if (ok) record.mClasses.emplace_back(cid, rest);
      } else if (key == "contract") {
        // A contract line needs text after the class ID, as an empty contract ID is never
        // registered. A class line may lack it, because RegisterFactory records a null class name
        // as empty.
        ok = SplitCID(value, &cid, &rest) && !rest.empty();
        if (ok) record.mContracts.emplace_back(rest, cid);
      } else {
        ok = false;
      }
      if (!ok) {
        corrupt(path + ": library " + NS_ShownRegistryText(section.mName) + ": bad " +
                NS_ShownRegistryText(key) + " \"" + NS_ShownRegistryText(value) + "\"");
        return;
      }
    }
    mLibraryRecords[section.mName] = std::move(record);
  }
  // The lines could be read, but that does not show that none is missing. Unlike a corrupt file,
  // this one stays in place until it is written anew.
  if (seal != nsRegistrySeal::kSealed) {
    // A record with a class or contract line lost or changed would register
    // a library without it: no record is trusted, every library registers
    // again (and the file is written whole).
    mLibraryRecords.clear();
    std::fprintf(stderr, "%s: component registry %s %s; the component libraries register again\n",
                 mAppName.c_str(), path.c_str(),
                 seal == nsRegistrySeal::kMissing
                     ? "has no closing checksum (it was cut short or written by an older version)"
                     : "does not match its checksum (it was changed outside the program)");
  }
}

// Writes all records, not just those of the path handled last. The keys and the "{cid} text" form
// have to match what LoadLibraryRegistry reads, which treats an unknown key as corruption.
void nsComponentManagerImpl::WriteLibraryRegistry() {
  if (mProfileDir.empty()) return;
  std::vector<nsRegistrySection> sections;
  for (const auto& [path, record] : mLibraryRecords) {
    nsRegistrySection section;
    section.mName = path;
    section.mEntries.emplace_back("size", std::to_string(record.mSize));
    section.mEntries.emplace_back("modified", std::to_string(record.mModified));
    for (const auto& [cid, className] : record.mClasses) {
      section.mEntries.emplace_back("class", cid.ToString() + " " + className);
    }
    for (const auto& [contractID, cid] : record.mContracts) {
      section.mEntries.emplace_back("contract", cid.ToString() + " " + contractID);
    }
    sections.push_back(std::move(section));
  }
  std::string error;
  nsresult rv = NS_WriteRegistryFile(
      mProfileDir + "/" + kLibraryRegistryName,
      "# Component libraries whose registration steps have run, with the size and\n"
      "# modification time they had then. Rewritten by the program.\n",
      sections, &error);
  // A failed write is only reported. The records in memory remain good for this run and are
  // written again with the next registration.
  if (NS_FAILED(rv)) {
    std::fprintf(stderr, "%s: component registry not saved: %s\n", mAppName.c_str(),
                 error.c_str());
  }
}
