/*
 * Turns one directory key into a per-user folder: the environment, or failing that the password
 * database, gives the base path, missing folders are made, and the path goes out as a file object.
 * No path is cached, so each request resolves and checks it afresh. The two registration functions
 * add and delete one category entry, which carries this component's contract ID; both must use the
 * same category and entry name.
 */
#include "siblings/shareddata/amSharedDataProvider.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr char kCategoryManagerContractID[] = "@mozilla.org/categorymanager;1";
constexpr char kProviderCategory[] = NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY;
constexpr mode_t kFolderPermissions = 0700;

// An environment variable's value when it holds an absolute path; relative
// ones are to be ignored, as the base-directory convention says.
std::string AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  return value;
}

// An empty result means that no base folder was found. The password database is asked only when
// HOME is unset or not absolute.
std::string DataHome() {
  std::string data = AbsoluteFromEnvironment("XDG_DATA_HOME");
  if (!data.empty()) return data;
  std::string home = AbsoluteFromEnvironment("HOME");
  if (home.empty()) {
    // The entry lies in static storage that a later lookup may overwrite, so its folder is copied
    // into home at once.
    if (const passwd* entry = ::getpwuid(::getuid())) {
      if (entry->pw_dir && entry->pw_dir[0] == '/') home = entry->pw_dir;
    }
  }
  return home.empty() ? home : home + "/.local/share";
}

// Makes the folder and any missing folder above it; an existing folder (or
// a link to one) is taken as it is.
bool MakeFolders(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  // Only a missing path is worth creating; any other stat error, such as a denied search, ends the
  // attempt.
  if (errno != ENOENT) return false;
  const std::size_t slash = path.rfind('/');
  // Parents come first, as mkdir makes one level only. With just "/h/u" present,
  // "/h/u/.local/share" recurses up to "/h/u", then makes ".local" and "share" on the way back. A
  // slash at index 0 means the parent is the root, which ends the recursion.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  if (::mkdir(path.c_str(), kFolderPermissions) == 0) return true;
  // Someone else may have made it in between.
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

NS_IMPL_ISUPPORTS(amSharedDataProvider, nsIDirectoryServiceProvider)

nsresult amSharedDataProvider::GetFile(const char* key, bool* persistent, nsIFile** result) {
  if (!key || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (persistent) *persistent = false;
  if (std::strcmp(key, AM_SHAREDDATA_KEY) != 0) return NS_ERROR_FAILURE;
  const std::string data = DataHome();
  if (data.empty()) return NS_ERROR_FAILURE;
  std::string folder = data;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/data//" has become "/data" and gives "/data/dovrane"; a bare "/" keeps its one character and
  // gives "/dovrane", not "//dovrane".
  folder += folder == "/" ? "dovrane" : "/dovrane";
  if (!MakeFolders(folder)) return NS_ERROR_FAILURE;
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(folder, getter_AddRefs(file));
  if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> answer = file.get();
  // Hands the reference over to the caller, who must release it.
  answer.forget(result);
  return NS_OK;
}

nsresult amSharedDataProvider_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The local pointer holds a reference during the query, so an unsupported interface ID destroys
  // the new object instead of leaking it.
  nsCOMPtr<amSharedDataProvider> provider = new (std::nothrow) amSharedDataProvider();
  if (!provider) return NS_ERROR_OUT_OF_MEMORY;
  return provider->QueryInterface(iid, result);
}

nsresult amSharedDataProvider_Register(nsIComponentManager*, nsIFile*, const char*, const char*,
                                       const nsModuleComponentInfo*) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!categories) return NS_ERROR_FAILURE;
  char* previous = nullptr;
  // The two flags make the entry persistent and let it replace an existing one, so registering
  // again is not an error.
  rv = categories->AddCategoryEntry(kProviderCategory, AM_SHAREDDATA_PROVIDER_ENTRY,
                                    AM_SHAREDDATAPROVIDER_CONTRACTID, true, true, &previous);
  // The replaced value is handed back as the caller's own memory.
  NS_Free(previous);
  return rv;
}

nsresult amSharedDataProvider_Unregister(nsIComponentManager*, nsIFile*, const char*,
                                         const nsModuleComponentInfo*) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!categories) return NS_ERROR_FAILURE;
  return categories->DeleteCategoryEntry(kProviderCategory, AM_SHAREDDATA_PROVIDER_ENTRY, true);
}
