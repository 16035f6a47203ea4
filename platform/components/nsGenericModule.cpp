/*
 * Turns a component library's static record of classes into a live nsIModule. NS_NewGenericModule2
 * checks the record and runs the module constructor before the caller sees the module.
 * GetClassObject and RegisterSelf then search the record by class ID and take their factories from
 * one lazily filled table, and each factory forwards creation to the constructor pointer of its
 * entry. The module keeps only a pointer to the record, so the record has to stay in place while
 * the module lives.
 */
#include "platform/components/nsGenericModule.h"

#include <new>
#include <vector>

#include "platform/components/internal/nsGenericFactory.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

NS_IMPL_ISUPPORTS(nsGenericFactory, nsIFactory)

nsGenericFactory::~nsGenericFactory() {
  // Runs when the last reference goes, which can be later than the module's own release if someone
  // else still holds the factory.
  if (mDestructor) mDestructor();
}

nsresult nsGenericFactory::CreateInstance(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  // An entry without a constructor still gets a factory and can be registered; the failure shows
  // only here, when an instance is asked for.
  if (!mConstructor) {
    *result = nullptr;
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  return mConstructor(outer, iid, result);
}

nsresult nsGenericFactory::LockFactory(bool) { return NS_OK; }

namespace {

class nsGenericModule final : public nsIModule {
 public:
  NS_DECL_ISUPPORTS
  explicit nsGenericModule(const nsModuleInfo* info)
      : mInfo(info), mFactories(info->mCount) {}

  // Runs the module constructor; the destructor runs only if this succeeded.
  nsresult Initialize() {
    if (mInfo->mCtor) {
      // On failure mInitialized stays false, so the destructor skips mDtor for a module that never
      // came up.
      nsresult rv = mInfo->mCtor(this);
      if (NS_FAILED(rv)) return rv;
    }
    mInitialized = true;
    return NS_OK;
  }

  nsresult GetClassObject(nsIComponentManager*, const nsCID& cid, const nsIID& iid,
                          void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    for (std::uint32_t i = 0; i < mInfo->mCount; ++i) {
      if (!mInfo->mComponents[i].mCID.Equals(cid)) continue;
      nsIFactory* factory = FactoryAt(i);
      if (!factory) return NS_ERROR_OUT_OF_MEMORY;
      // The caller gets its own reference through QueryInterface; the table keeps the one it
      // already holds.
      return factory->QueryInterface(iid, result);
    }
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }

  nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location,
                        const char* registryLocation, const char* componentType) override {
    nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(manager);
    if (!registrar) return NS_ERROR_INVALID_ARG;
    for (std::uint32_t i = 0; i < mInfo->mCount; ++i) {
      const nsModuleComponentInfo& entry = mInfo->mComponents[i];
      // A second entry for a class of this module only adds its contract ID.
      nsIFactory* factory = FirstEntryOf(entry.mCID) == i ? FactoryAt(i) : nullptr;
      // A null factory is normal for a repeated class, so the index test is needed to tell it from
      // a failed allocation. With entries 0 and 1 sharing a CID, i = 0 must have a factory, while
      // i = 1 passes null.
      if (FirstEntryOf(entry.mCID) == i && !factory) return NS_ERROR_OUT_OF_MEMORY;
      nsresult rv =
          registrar->RegisterFactory(entry.mCID, entry.mDescription, entry.mContractID, factory);
      if (NS_FAILED(rv)) return rv;
      if (entry.mRegisterSelfProc) {
        rv = entry.mRegisterSelfProc(manager, location, registryLocation, componentType, &entry);
        if (NS_FAILED(rv)) return rv;
      }
    }
    return NS_OK;
  }

  nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location,
                          const char* registryLocation) override {
    nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(manager);
    // Every step runs even when one fails, so one bad step cannot leave the
    // other classes' entries behind; the first failure is reported.
    nsresult first = NS_OK;
    for (std::uint32_t i = 0; i < mInfo->mCount; ++i) {
      const nsModuleComponentInfo& entry = mInfo->mComponents[i];
      if (entry.mUnregisterSelfProc) {
        nsresult rv = entry.mUnregisterSelfProc(manager, location, registryLocation, &entry);
        if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
      }
      // Only the first entry of a CID ever has its slot filled, so repeated entries, and classes
      // whose factory was never made, are passed over here.
      if (registrar && mFactories[i]) registrar->UnregisterFactory(entry.mCID, mFactories[i]);
    }
    return first;
  }

  nsresult CanUnload(nsIComponentManager*, bool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    // Objects of the library may outlive every reference the platform holds.
    *result = false;
    return NS_OK;
  }

 private:
  ~nsGenericModule() override {
    // Members would otherwise be destroyed after this body, and factory destructors triggered by
    // that release would run after mDtor.
    mFactories.clear();
    if (mInitialized && mInfo->mDtor) mInfo->mDtor(this);
  }

  std::uint32_t FirstEntryOf(const nsCID& cid) const {
    for (std::uint32_t i = 0; i < mInfo->mCount; ++i) {
      if (mInfo->mComponents[i].mCID.Equals(cid)) return i;
    }
    return mInfo->mCount;
  }

  // The factory of entry i (made on first request; entries of one CID share
  // the first one's).
  nsIFactory* FactoryAt(std::uint32_t i) {
    // Redirecting to the first entry keeps one factory per CID. The returned pointer is borrowed
    // from mFactories, and null means the allocation failed; a later call tries again.
    i = FirstEntryOf(mInfo->mComponents[i].mCID);
    if (!mFactories[i]) {
      const nsModuleComponentInfo& entry = mInfo->mComponents[i];
      mFactories[i] = new (std::nothrow) nsGenericFactory(entry.mConstructor, entry.mFactoryDestructor);
    }
    return mFactories[i];
  }

  const nsModuleInfo* mInfo;                      // the library's record; outlives the module
  std::vector<nsCOMPtr<nsIFactory>> mFactories;   // per entry, made on demand
  bool mInitialized = false;                      // the module constructor ran and succeeded
};

NS_IMPL_ISUPPORTS(nsGenericModule, nsIModule)

}  // namespace

nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!info) return NS_ERROR_NULL_POINTER;
  // Checked before the other fields are read, since a record of another layout may hold them
  // elsewhere.
  if (info->mVersion != NS_MODULEINFO_VERSION) return NS_ERROR_INVALID_ARG;
  if (info->mCount > 0 && !info->mComponents) return NS_ERROR_INVALID_ARG;
  // This reference keeps the module alive while its constructor uses it, and frees it on the early
  // return below.
  nsCOMPtr<nsGenericModule> module = new (std::nothrow) nsGenericModule(info);
  if (!module) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = module->Initialize();
  if (NS_FAILED(rv)) return rv;
  *result = module.forget();
  return NS_OK;
}
