/*
 * Resolves string keys to files, mainly well-known folders, and lets callers define values of
 * their own. Get looks in mValues first; on a miss Resolve passes the key through the providers by
 * way of Ask, then to GetBuiltinFile, which turns the path chosen by BuiltinPath into a file
 * object. Persistent answers go into the same mValues map that Set writes, so Undefine and GetKeys
 * treat both kinds alike. mResolving holds a key only while Resolve is working on it.
 */
#include "platform/services/nsDirectoryService.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsPlatform.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsUserDirs.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"

NS_IMPL_ISUPPORTS(nsDirectoryService, nsIDirectoryService, nsIProperties)

namespace {

constexpr const char* kCategoryManagerContractID = "@mozilla.org/categorymanager;1";

// An environment variable's value when it holds an absolute path.
std::string AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, since its first character is the terminator. TMPDIR=tmp
  // therefore counts as unset, and the caller goes on to its fallback.
  if (!value || value[0] != '/') return {};
  return value;
}

std::string HomeFolder() {
  std::string home = AbsoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  // The password entry is consulted only when HOME gives no absolute path. Its pw_dir lies in
  // storage that a later getpwuid call may overwrite, so it is copied into a string at once.
  if (const passwd* entry = ::getpwuid(::getuid())) {
    if (entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  }
  return {};
}

// The program's folder: the configured one, else the one holding the
// running executable.
std::string ProgramFolder() {
  const nsPlatformConfig* config = NS_GetPlatformConfig();
  if (config && !config->mAppDir.empty()) return config->mAppDir;
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  // readlink writes no terminating null, so the string must be built from the returned length.
  std::string executable(buffer, static_cast<std::size_t>(length));
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  // "/usr/bin/app" gives "/usr/bin". For "/app" the slash is at 0, and substr would give an empty
  // string, which callers read as failure; hence the special case.
  return slash == 0 ? std::string("/") : executable.substr(0, slash);
}

// An empty result means that the key is unknown or its folder cannot be determined; GetBuiltinFile
// turns that into NS_ERROR_FAILURE.
std::string BuiltinPath(const std::string& key) {
  const nsPlatformConfig* config = NS_GetPlatformConfig();
  if (key == NS_APP_USER_PROFILE_50_DIR) return config ? config->mProfileDir : std::string();
  if (key == NS_OS_HOME_DIR) return HomeFolder();
  if (key == NS_OS_DOCUMENTS_DIR || key == NS_OS_DESKTOP_DIR) {
    const bool documents = key == NS_OS_DOCUMENTS_DIR;
    const char* name = documents ? "XDG_DOCUMENTS_DIR" : "XDG_DESKTOP_DIR";
    std::string path = AbsoluteFromEnvironment(name);
    if (!path.empty()) return path;
    const std::string home = HomeFolder();
    // The desktop's own names for them, in the user's language.
    path = NS_UserDir(name, home);
    if (!path.empty()) return path;
    // An unknown home must stay empty: appending to it would name "/Documents" at the root of the
    // file system.
    return home.empty() ? home : home + (documents ? "/Documents" : "/Desktop");
  }
  if (key == NS_OS_TEMP_DIR) {
    std::string path = AbsoluteFromEnvironment("TMPDIR");
    return path.empty() ? std::string("/tmp") : path;
  }
  if (key == NS_OS_CURRENT_PROCESS_DIR || key == NS_XPCOM_CURRENT_PROCESS_DIR) {
    return ProgramFolder();
  }
  if (key == NS_XPCOM_COMPONENT_DIR) {
    if (config && !config->mComponentsDir.empty()) return config->mComponentsDir;
    std::string program = ProgramFolder();
    return program.empty() ? program : program + "/components";
  }
  return {};
}

// Contract IDs of the providers listed in the category, in its order.
std::vector<std::string> CategoryProviderContracts() {
  std::vector<std::string> contracts;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID);
  // Without a category manager the list is merely empty, so Resolve still reaches the built-in
  // keys.
  if (!categories) return contracts;
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(categories->EnumerateCategory(NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY,
                                              getter_AddRefs(entries))) ||
      !entries) {
    return contracts;
  }
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // A failed GetNext ends the walk, because the enumerator may not have advanced and the loop
    // could spin. An entry with an unusable name is just skipped.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(next);
    nsCString entry;
    if (!name || NS_FAILED(name->GetData(entry))) continue;
    char* value = nullptr;
    if (NS_SUCCEEDED(categories->GetCategoryEntry(NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY,
                                                  entry.c_str(), &value)) &&
        value) {
      contracts.emplace_back(value);
    }
    NS_Free(value);
  }
  return contracts;
}

// Hands out a copy, so nobody can change what the service keeps.
nsresult CloneAs(nsIFile* file, const nsIID& iid, void** result) {
  nsCOMPtr<nsIFile> clone;
  nsresult rv = file->Clone(getter_AddRefs(clone));
  if (NS_FAILED(rv)) return rv;
  return clone->QueryInterface(iid, result);
}

}  // namespace

nsresult nsDirectoryService::GetBuiltinFile(const std::string& key, nsIFile** result) {
  *result = nullptr;
  std::string path = BuiltinPath(key);
  if (path.empty()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(path, getter_AddRefs(file));
  if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
  // forget needs a pointer of the result's type, so the nsILocalFile is first held as an nsIFile;
  // that reference then passes to the caller.
  nsCOMPtr<nsIFile> answer = file.get();
  answer.forget(result);
  return NS_OK;
}

nsresult nsDirectoryService::Ask(nsIDirectoryServiceProvider* provider, const std::string& key,
                                 nsIFile** file, bool* persistent) {
  nsCOMPtr<nsIFile> answer;
  *persistent = false;
  nsresult rv = provider->GetFile(key.c_str(), persistent, getter_AddRefs(answer));
  // Success without a file counts as no answer. A declining provider may have changed *persistent,
  // but the next Ask resets it and Resolve sets it before the built-in step.
  if (NS_FAILED(rv) || !answer) return NS_ERROR_FAILURE;
  answer.forget(file);
  return NS_OK;
}

nsresult nsDirectoryService::Resolve(const std::string& key, nsIFile** file, bool* persistent) {
  // A provider that asks for the key it is answering would recurse forever.
  if (!mResolving.insert(key).second) return NS_ERROR_FAILURE;
  // Removes the key on every return path. It is created only after the insert succeeded, so a
  // refused nested request for "Home" leaves the outer request's entry in place.
  struct Done {
    std::set<std::string>& mSet;
    const std::string& mKey;
    ~Done() { mSet.erase(mKey); }
  } done{mResolving, key};

  // Copies: a provider may register or unregister providers while it answers.
  std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> registered = mProviders;
  for (auto& provider : registered) {
    if (NS_SUCCEEDED(Ask(provider, key, file, persistent))) return NS_OK;
  }
  for (const std::string& contract : CategoryProviderContracts()) {
    nsCOMPtr<nsIDirectoryServiceProvider> provider = do_GetService(contract.c_str());
    // A contract whose service cannot be obtained is passed over like a provider that declines.
    if (provider && NS_SUCCEEDED(Ask(provider, key, file, persistent))) return NS_OK;
  }
  *persistent = true;
  return GetBuiltinFile(key, file);
}

nsresult nsDirectoryService::Get(const char* key, const nsIID& iid, void** result) {
  if (!key || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  auto found = mValues.find(key);
  if (found != mValues.end()) {
    nsCOMPtr<nsIFile> file = do_QueryInterface(found->second);
    if (file) return CloneAs(file, iid, result);
    // A value that is not a file is handed out as the stored object itself, not a copy. If it
    // lacks the requested interface the call fails; providers are not tried.
    return found->second->QueryInterface(iid, result);
  }
  std::string name = key;
  nsCOMPtr<nsIFile> file;
  bool persistent = false;
  nsresult rv = Resolve(name, getter_AddRefs(file), &persistent);
  if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
  if (persistent) {
    // Keep a copy of our own: the provider may go on changing its object.
    nsCOMPtr<nsIFile> kept;
    // If cloning fails, the answer is simply not kept and the next request resolves the key again.
    if (NS_SUCCEEDED(file->Clone(getter_AddRefs(kept)))) mValues[name] = kept.get();
  }
  return CloneAs(file, iid, result);
}

// Replaces whatever the key held, including a kept answer. Files are stored as clones, other
// objects by reference; if the clone fails, the earlier value remains.
nsresult nsDirectoryService::Set(const char* key, nsISupports* value) {
  if (!key || !value) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIFile> file = do_QueryInterface(value);
  if (file) {
    nsCOMPtr<nsIFile> kept;
    nsresult rv = file->Clone(getter_AddRefs(kept));
    if (NS_FAILED(rv)) return rv;
    mValues[key] = kept.get();
  } else {
    mValues[key] = value;
  }
  return NS_OK;
}

nsresult nsDirectoryService::Has(const char* key, bool* result) {
  if (!key || !result) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> value;
  *result = NS_SUCCEEDED(Get(key, NS_GET_IID(nsISupports), getter_AddRefs(value)));
  return NS_OK;
}

nsresult nsDirectoryService::Undefine(const char* key) {
  if (!key) return NS_ERROR_NULL_POINTER;
  // Only the stored value goes: a later Get may resolve the key again through providers or the
  // built-in keys.
  return mValues.erase(key) ? NS_OK : NS_ERROR_FAILURE;
}

nsresult nsDirectoryService::GetKeys(std::vector<nsCString>& keys) {
  keys.clear();
  // Lists stored keys in the map's sorted order; a built-in key appears only once its answer has
  // been kept or it was defined with Set.
  for (const auto& [key, value] : mValues) keys.push_back(key);
  return NS_OK;
}

nsresult nsDirectoryService::RegisterProvider(nsIDirectoryServiceProvider* provider) {
  if (!provider) return NS_ERROR_NULL_POINTER;
  if (std::find(mProviders.begin(), mProviders.end(), provider) == mProviders.end()) {
    mProviders.emplace_back(provider);
  }
  return NS_OK;
}

nsresult nsDirectoryService::UnregisterProvider(nsIDirectoryServiceProvider* provider) {
  if (!provider) return NS_ERROR_NULL_POINTER;
  auto it = std::find(mProviders.begin(), mProviders.end(), provider);
  if (it == mProviders.end()) return NS_ERROR_FAILURE;
  // Holds the reference until after the erase, so if this release destroys the provider, its
  // destructor runs with mProviders already consistent.
  nsCOMPtr<nsIDirectoryServiceProvider> dropped = std::move(*it);
  mProviders.erase(it);
  return NS_OK;
}

nsresult nsDirectoryServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsDirectoryService> service = new (std::nothrow) nsDirectoryService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  // QueryInterface takes the caller's reference; if it fails, the local pointer's release destroys
  // the new object.
  return service->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sDirectoryServiceRegistration{
    "nsDirectoryService", NS_DIRECTORY_SERVICE_CID, NS_DIRECTORY_SERVICE_CONTRACTID,
    nsDirectoryServiceConstructor};
