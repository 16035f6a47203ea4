#ifndef AM_SHARED_DATA_PROVIDER_H
#define AM_SHARED_DATA_PROVIDER_H

#include "appcore/module/amVendor.h"
#include "platform/components/nsGenericModule.h"
#include "platform/services/nsIDirectoryServiceProvider.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupportsImpl.h"

// {1be24de3-522f-42c9-ae48-b04c746f15d8}
inline constexpr nsCID AM_SHAREDDATAPROVIDER_CID = {
    0x1be24de3, 0x522f, 0x42c9, {0xae, 0x48, 0xb0, 0x4c, 0x74, 0x6f, 0x15, 0xd8}};
#define AM_SHAREDDATAPROVIDER_CONTRACTID AM_CONTRACTID("/shareddata/directory-provider;1")

// The directory key it answers, and its entry in the category
// "xpcom-directory-providers".
#define AM_SHAREDDATA_KEY "DovraneSharedData"
#define AM_SHAREDDATA_PROVIDER_ENTRY "urn:dovrane:shareddata:provider"

// Answers "DovraneSharedData" with the user's data folder for dovrane:
// "dovrane" under $XDG_DATA_HOME when that holds an absolute path, else
// under ~/.local/share. The folder (and any missing folder above it) is
// made on demand, readable by its owner only; an existing one is used as it
// is. The answer is not marked persistent, so a folder removed while the
// program runs is made again at the next request.
//
// GetFile: NS_ERROR_NULL_POINTER for a null key or result; NS_ERROR_FAILURE
// for any other key, when no home folder can be found, or when the folder
// cannot be made (the directory service then asks the next provider).
// Main thread; no state.
class amSharedDataProvider final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS

  amSharedDataProvider() = default;

  nsresult GetFile(const char* key, bool* persistent, nsIFile** result) override;

 private:
  ~amSharedDataProvider() override = default;
};

// Constructor of the component (class ID AM_SHAREDDATAPROVIDER_CID).
nsresult amSharedDataProvider_Create(nsISupports* outer, const nsIID& iid, void** result);

// The module's registration steps: add and remove the category entry.
nsresult amSharedDataProvider_Register(nsIComponentManager* manager, nsIFile* path,
                                       const char* registryLocation, const char* componentType,
                                       const nsModuleComponentInfo* info);
nsresult amSharedDataProvider_Unregister(nsIComponentManager* manager, nsIFile* path,
                                         const char* registryLocation,
                                         const nsModuleComponentInfo* info);

#endif
