/*
 * Answers two directory keys with one shared folder and makes that folder on demand. GetFile asks
 * the directory service for the base folder, appends the leaf name and lets EnsureFolder create
 * the result. Other keys fall through with no folder and end in a failure code, which sends the
 * directory service on to its next provider.
 */
#include "appcore/parcels/amParcelDirectoryProvider.h"

#include <cstring>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Key of the base folder. It differs from the two keys answered here, so asking the directory
// service from inside GetFile does not lead back into the same branch.
constexpr char kSharedDataKey[] = "DovraneSharedData";
constexpr char kSharedParcelsLeaf[] = "Shared Parcels";

// Makes the folder when it is missing.
nsresult EnsureFolder(nsIFile* folder) {
  bool exists = false;
  nsresult rv = folder->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  if (exists) return NS_OK;
  rv = folder->Create(nsIFile::DIRECTORY_TYPE, 0775);
  // Somebody else may have made it in between.
  return rv == NS_ERROR_FILE_ALREADY_EXISTS ? NS_OK : rv;
}

}  // namespace

NS_IMPL_ISUPPORTS(amParcelDirectoryProvider, nsIDirectoryServiceProvider)

nsresult amParcelDirectoryProvider::GetFile(const char* key, bool* persistent, nsIFile** result) {
  if (!key || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsILocalFile> folder;
  if (std::strcmp(key, "AppParcelDestination") == 0 || std::strcmp(key, "AppParcelDownload") == 0) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!directories) return NS_ERROR_FAILURE;
    rv = directories->Get(kSharedDataKey, NS_GET_IID(nsILocalFile), getter_AddRefs(folder));
    if (NS_FAILED(rv)) return rv;
    if (!folder) return NS_ERROR_FAILURE;
    rv = folder->AppendNative(kSharedParcelsLeaf);
    if (NS_FAILED(rv)) return rv;
    rv = EnsureFolder(folder);
    if (NS_FAILED(rv)) return rv;
    // Checked again right before it is handed out.
    rv = EnsureFolder(folder);
    if (NS_FAILED(rv)) return rv;
  }
  if (persistent) *persistent = true;
  if (!folder) return NS_ERROR_FAILURE;
  // QueryInterface adds the reference that the caller owns; the local pointer drops its own on
  // return.
  return folder->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(result));
}

nsresult amParcelDirectoryProviderConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amParcelDirectoryProvider>(outer, iid, result);
}
