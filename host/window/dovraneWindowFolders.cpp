/*
 * Decides whether a requested path lies in one of the parcel manager's three folders by comparing
 * real locations on both sides. The request is resolved first, then each folder in turn, and the
 * resolved path is what the caller gets back.
 */
#include "host/window/dovraneWindowFolders.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "host/output/dovraneMessages.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"

namespace {

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath fails for a path that does not exist, so a missing folder ends up as empty text here.
  if (path.empty() || !::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

std::string PathOf(nsILocalFile* file) {
  nsCString path;
  if (file) file->GetNativePath(path);
  return path;
}

bool Inside(const std::string& path, const std::string& folder) {
  // Without this an empty folder would give the prefix "/", which matches every absolute path.
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The added slash keeps siblings apart: "/p/parcels2" does not start with "/p/parcels/". The
  // root already ends in one.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.rfind(prefix, 0) == 0;
}

}  // namespace

std::string DovraneParcelFolderToOpen(const std::string& path, std::string* why) {
  const std::string target = Resolved(path);
  std::error_code ec;
  if (target.empty() || !std::filesystem::is_directory(target, ec)) {
    *why = "'" + DovraneShown(path) + "' is no folder";
    return {};
  }
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  if (manager) {
    nsCOMPtr<nsILocalFile> folders[3];
    manager->GetArchiveDirectory(getter_AddRefs(folders[0]));
    manager->GetDownloadDirectory(getter_AddRefs(folders[1]));
    manager->GetExtractDirectory(getter_AddRefs(folders[2]));
    for (const auto& folder : folders) {
      // A folder the manager did not supply stays null, becomes empty text through PathOf and
      // Resolved, and matches nothing.
      if (Inside(target, Resolved(PathOf(folder)))) return target;
    }
  }
  *why = "'" + DovraneShown(path) + "' is not a folder of this profile's parcels";
  return {};
}
