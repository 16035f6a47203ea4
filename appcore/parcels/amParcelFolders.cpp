// The parcel folders and the keep-expired choice, as preferences of the
// root branch, and the one place that deletes a parcel's folder.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelFolderNames.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelManager.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/services/nsIProperties.h"

namespace {

constexpr char kArchivePref[] = "dovrane.parcel.archive.directory";
constexpr char kDownloadPref[] = "dovrane.parcel.download.directory";
constexpr char kDefaultPref[] = "dovrane.parcel.default.directory";
constexpr char kExtractPref[] = "dovrane.parcel.extract.directory";
constexpr char kKeepExpiredPref[] = "dovrane.parcel.keep.expired";

nsresult GetRootBranch(nsCOMPtr<nsIPrefBranch>& branch) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!prefs) return NS_ERROR_FAILURE;
  rv = prefs->GetBranch(nullptr, getter_AddRefs(branch));
  if (NS_FAILED(rv)) return rv;
  return branch ? NS_OK : NS_ERROR_FAILURE;
}

// The path with every symbolic link resolved, or empty when it cannot be
// resolved (it does not exist, say).
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

// Whether `inner` lies directly in `outer` (both resolved paths): a parcel
// folder is always a folder of its own right in the download or archive
// folder, and those may be broad ones (the home folder, say) that hold the
// user's own folders deeper down.
bool DirectlyInside(const std::string& inner, const std::string& outer) {
  if (outer.empty()) return false;
  const std::string prefix = outer.back() == '/' ? outer : outer + "/";
  return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0 &&
         inner.find('/', prefix.size()) == std::string::npos;
}

std::string NativePathOf(nsIFile* file) {
  nsCString path;
  if (!file || NS_FAILED(file->GetNativePath(path))) return {};
  return path;
}

}  // namespace

nsresult amParcelManager::GetFolder(const char* preference, const char* fallbackKey,
                                    nsILocalFile** folder) {
  if (!folder) return NS_ERROR_NULL_POINTER;
  *folder = nullptr;
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetRootBranch(branch);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsILocalFile> chosen;
  rv = branch->GetComplexValue(preference, NS_GET_IID(nsILocalFile), getter_AddRefs(chosen));
  if (NS_SUCCEEDED(rv) && chosen) {
    chosen.forget(folder);
    return rv;
  }
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!directories) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> fallback;
  rv = directories->Get(fallbackKey, NS_GET_IID(nsIFile), getter_AddRefs(fallback));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(fallback, &rv);
  if (!local) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  local.forget(folder);
  return NS_OK;
}

nsresult amParcelManager::SetFolder(const char* preference, nsIFile* folder) {
  if (!folder) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetRootBranch(branch);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> file = do_QueryInterface(folder, &rv);
  if (!file) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  bool isDirectory = false;
  if (NS_SUCCEEDED(file->IsDirectory(&isDirectory)) && isDirectory) {
    return branch->SetComplexValue(preference, NS_GET_IID(nsILocalFile), file);
  }
  // A file, or a path that does not exist: its folder is meant.
  nsCOMPtr<nsIFile> parent;
  rv = file->GetParent(getter_AddRefs(parent));
  if (NS_FAILED(rv)) return rv;
  if (!parent) return NS_ERROR_FAILURE;
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(parent, &rv);
  if (!local) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  return branch->SetComplexValue(preference, NS_GET_IID(nsILocalFile), local);
}

nsresult amParcelManager::GetArchiveDirectory(nsILocalFile** folder) {
  return GetFolder(kArchivePref, "AppParcelDestination", folder);
}
nsresult amParcelManager::SetArchiveDirectory(nsIFile* folder) {
  return SetFolder(kArchivePref, folder);
}
nsresult amParcelManager::GetDownloadDirectory(nsILocalFile** folder) {
  return GetFolder(kDownloadPref, "AppParcelDownload", folder);
}
nsresult amParcelManager::SetDownloadDirectory(nsIFile* folder) {
  return SetFolder(kDownloadPref, folder);
}
nsresult amParcelManager::GetDefaultDirectory(nsILocalFile** folder) {
  return GetFolder(kDefaultPref, NS_OS_DESKTOP_DIR, folder);
}
nsresult amParcelManager::SetDefaultDirectory(nsIFile* folder) {
  return SetFolder(kDefaultPref, folder);
}
nsresult amParcelManager::GetExtractDirectory(nsILocalFile** folder) {
  return GetFolder(kExtractPref, NS_OS_DOCUMENTS_DIR, folder);
}
nsresult amParcelManager::SetExtractDirectory(nsIFile* folder) {
  return SetFolder(kExtractPref, folder);
}

nsresult amParcelManager::GetKeepExpired(bool* keep) {
  if (!keep) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetRootBranch(branch);
  if (NS_FAILED(rv)) return rv;
  return branch->GetBoolPref(kKeepExpiredPref, keep);
}

nsresult amParcelManager::SetKeepExpired(bool keep) {
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetRootBranch(branch);
  if (NS_FAILED(rv)) return rv;
  return branch->SetBoolPref(kKeepExpiredPref, keep);
}

// --- Deleting a parcel's folder ----------------------------------------------

nsresult amParcelManager::RemoveParcelFolder(const nsAString& localPath) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewLocalFile(localPath, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> parent;
  rv = file->GetParent(getter_AddRefs(parent));
  if (NS_FAILED(rv)) return rv;
  const std::string folder = NativePathOf(parent);
  if (folder.empty()) return NS_ERROR_FILE_ACCESS_DENIED;

  // The path comes from parctrack.rdf, which whoever can write that file
  // controls: only a parcel folder of our own two folders may go.
  const std::string real = RealPath(folder);
  if (real.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
      return NS_ERROR_FILE_NOT_FOUND;
    }
  }
  // Those folders may be broad ones (the home folder, say), so lying in one
  // is not enough: the folder must also bear the name the program gave it,
  // a dated pickup folder in the download folder or a package folder in
  // the archive folder.
  const std::string leaf = real.substr(real.rfind('/') + 1);
  struct Root {
    nsresult (amParcelManager::*get)(nsILocalFile**);
    bool (*named)(std::string_view);
  };
  const Root roots[] = {{&amParcelManager::GetDownloadDirectory, &amIsDatedPickupFolderName},
                        {&amParcelManager::GetArchiveDirectory, &amIsPackageFolderName}};
  bool allowed = false;
  for (const Root& root : roots) {
    nsCOMPtr<nsILocalFile> folderOfRoot;
    if (NS_FAILED((this->*root.get)(getter_AddRefs(folderOfRoot))) || !folderOfRoot) continue;
    if (DirectlyInside(real, RealPath(NativePathOf(folderOfRoot))) && root.named(leaf)) {
      allowed = true;
    }
  }
  if (!allowed) {
    AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_WARNING,
                  "parctrack: not deleting %s: it is no parcel folder of the download or the "
                  "archive folder",
                  folder.c_str());
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  // remove_all deletes a symbolic link inside the folder, never what it
  // points at.
  std::error_code ec;
  std::filesystem::remove_all(real, ec);
  if (ec) {
    AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_WARNING, "parctrack: cannot delete %s: %s",
                  real.c_str(), ec.message().c_str());
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted
               ? NS_ERROR_FILE_ACCESS_DENIED
               : NS_ERROR_FAILURE;
  }
  return NS_OK;
}
