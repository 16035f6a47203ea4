#include "platform/components/nsPlatform.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "platform/components/internal/nsCategoryManager.h"
#include "platform/components/internal/nsComponentManagerImpl.h"
#include "platform/components/internal/nsGenericFactory.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsFolders.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

// The running platform. Raw pointers holding one reference each, so nothing
// is released by static destruction at process exit.
nsComponentManagerImpl* gManager = nullptr;
nsCategoryManager* gCategories = nullptr;
std::optional<nsPlatformConfig> gConfig;

void RegisterBuiltins(nsComponentManagerImpl* manager, const std::string& appName) {
  std::size_t count = 0;
  const nsBuiltinComponent* list = nsBuiltinComponentRegistration::List(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const nsBuiltinComponent& component = list[i];
    nsCOMPtr<nsIFactory> factory = new (std::nothrow) nsGenericFactory(component.mConstructor, nullptr);
    nsresult rv = factory ? manager->RegisterFactory(component.mCID, component.mClassName,
                                                     component.mContractID, factory)
                          : NS_ERROR_OUT_OF_MEMORY;
    if (NS_FAILED(rv)) {
      std::fprintf(stderr, "%s: built-in class %s not registered: %s\n", appName.c_str(),
                   component.mClassName, NS_ErrorName(rv));
    }
  }
}

void AnnounceShutdown() {
  nsCOMPtr<nsIObserverService> observers;
  if (NS_FAILED(gManager->GetServiceByContractID(NS_OBSERVERSERVICE_CONTRACTID,
                                                 NS_GET_IID(nsIObserverService),
                                                 getter_AddRefs(observers))) ||
      !observers) {
    return;
  }
  observers->NotifyObservers(nullptr, NS_XPCOM_SHUTDOWN_OBSERVER_ID, nullptr);
}

// The folder as an absolute path without a trailing separator: files are
// named by absolute paths only, so a profile given relative to the working
// folder (--profile prof) would otherwise leave ProfD unusable and prefs.js
// unwritten.
std::string AbsoluteFolder(const std::string& folder) {
  if (folder.empty()) return folder;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return folder;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

nsresult NS_InitPlatform(const nsPlatformConfig& given) {
  if (gManager) return NS_ERROR_ALREADY_INITIALIZED;
  nsPlatformConfig config = given;
  config.mProfileDir = AbsoluteFolder(config.mProfileDir);
  config.mComponentsDir = AbsoluteFolder(config.mComponentsDir);
  config.mAppDir = AbsoluteFolder(config.mAppDir);
  if (!config.mProfileDir.empty()) {
    // Owner-only: the profile's books name the pickup addresses of its parcels.
    nsresult made = NS_CreateFolders(config.mProfileDir, 0700);
    if (NS_FAILED(made)) {
      std::fprintf(stderr, "%s: profile folder %s cannot be created: %s\n",
                   config.mAppName.c_str(), config.mProfileDir.c_str(), NS_ErrorName(made));
      return NS_ERROR_FILE_ACCESS_DENIED;
    }
  }
  gConfig = config;
  // The booting thread runs the loop; a loop stopped by an earlier
  // shut-down takes work again.
  NS_SetMainThread();
  NS_RestartEventLoop();

  nsCOMPtr<nsComponentManagerImpl> newManager =
      new (std::nothrow) nsComponentManagerImpl(config.mProfileDir, config.mAppName);
  nsCOMPtr<nsCategoryManager> newCategories =
      new (std::nothrow) nsCategoryManager(config.mProfileDir, config.mAppName);
  if (!newManager || !newCategories) {
    gConfig.reset();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsComponentManagerImpl* manager = newManager.forget();
  nsCategoryManager* categories = newCategories.forget();
  gManager = manager;
  gCategories = categories;
  nsCategoryManager::SetCurrent(categories);

  RegisterBuiltins(manager, config.mAppName);
  // Without the category registry the libraries' registration steps must
  // run again, whatever compreg.ini remembers, or their entries stay lost.
  nsCategoryManager::LoadState state = categories->Load();
  manager->LoadLibraryRegistry(state != nsCategoryManager::LoadState::kLoaded);

  if (!config.mComponentsDir.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(config.mComponentsDir, ec)) {
      manager->AutoRegisterPath(config.mComponentsDir);
    }
  }
  categories->EnsureWritten();
  return NS_OK;
}

nsresult NS_ShutdownPlatform() {
  if (!gManager) return NS_OK;
  AnnounceShutdown();
  // Observers that hold the observer service (or each other through it)
  // would otherwise keep the whole cycle alive past the platform.
  NS_ShutdownObserverService();
  // Events and timers still queued hold references to services; dropped
  // here, they cannot keep a service alive past its release below.
  NS_ShutdownEventLoop();
  gManager->ReleaseServices();
  gManager->ClearTables();
  // Normally nothing is pending: every persistent change was written when
  // it was made.
  gCategories->EndBatch();
  nsCategoryManager::SetCurrent(nullptr);
  nsCategoryManager* categories = gCategories;
  nsComponentManagerImpl* manager = gManager;
  gCategories = nullptr;
  gManager = nullptr;
  categories->Release();
  manager->Release();
  gConfig.reset();
  return NS_OK;
}

const nsPlatformConfig* NS_GetPlatformConfig() { return gConfig ? &*gConfig : nullptr; }

nsresult NS_GetComponentManager(nsIComponentManager** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  return CallQueryInterface(static_cast<nsIComponentManager*>(gManager), result);
}

nsresult NS_GetServiceManager(nsIServiceManager** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  return CallQueryInterface(static_cast<nsIComponentManager*>(gManager), result);
}

nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!gManager) return NS_ERROR_NOT_INITIALIZED;
  return CallQueryInterface(static_cast<nsIComponentManager*>(gManager), result);
}

namespace {

// The helpers' common tail: the code goes to the caller's slot too.
nsresult Finish(nsresult rv, void** result, nsresult* error) {
  if (NS_FAILED(rv)) *result = nullptr;
  if (error) *error = rv;
  return rv;
}

}  // namespace

nsresult nsCreateInstanceByCID::operator()(const nsIID& iid, void** result) const {
  nsresult rv = gManager ? gManager->CreateInstance(mCID, nullptr, iid, result)
                         : NS_ERROR_NOT_INITIALIZED;
  return Finish(rv, result, mError);
}

nsresult nsCreateInstanceByContractID::operator()(const nsIID& iid, void** result) const {
  nsresult rv = gManager ? gManager->CreateInstanceByContractID(mContractID, nullptr, iid, result)
                         : NS_ERROR_NOT_INITIALIZED;
  return Finish(rv, result, mError);
}

nsresult nsGetServiceByCID::operator()(const nsIID& iid, void** result) const {
  nsresult rv = gManager ? gManager->GetService(mCID, iid, result) : NS_ERROR_NOT_INITIALIZED;
  return Finish(rv, result, mError);
}

nsresult nsGetServiceByContractID::operator()(const nsIID& iid, void** result) const {
  nsresult rv = gManager ? gManager->GetServiceByContractID(mContractID, iid, result)
                         : NS_ERROR_NOT_INITIALIZED;
  return Finish(rv, result, mError);
}
