/*
 * Finds, reads and caches localized string files and hands out bundles over them. CreateBundle
 * checks the URL, asks for the selected locale and, when mBundles has no match, takes the first
 * candidate folder that holds the file, with the en-US table behind it. mTables keeps the parsed
 * files by path, so bundles of different locales that fall back to the same file share one table.
 * FlushBundles empties both caches, while bundles already handed out keep their tables through
 * shared pointers.
 */
#include "platform/intl/nsStringBundleService.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <new>

#include "platform/app/nsILocale.h"
#include "platform/app/nsILocaleService.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/intl/nsStringBundle.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"

namespace {

constexpr std::string_view kURLPrefix = "chrome://dovrane/locale/";
constexpr const char* kFallbackLocale = "en-US";

// No "/" here, so a name cannot add a folder to the path built from it.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsTagCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The messages category of the application locale; en-US when there is
// none to be had.
std::string SelectedLocale() {
  nsCOMPtr<nsILocaleService> locales = do_GetService(NS_LOCALESERVICE_CONTRACTID);
  nsCOMPtr<nsILocale> locale;
  // Each failure on the way gives en-US, so a missing locale service does not stop bundles from
  // being made.
  if (!locales || NS_FAILED(locales->GetApplicationLocale(getter_AddRefs(locale))) || !locale) {
    return kFallbackLocale;
  }
  nsString tag;
  if (NS_FAILED(locale->GetCategory(NSILOCALE_MESSAGES, tag)) || tag.empty()) {
    return kFallbackLocale;
  }
  return NS_ConvertUTF16toUTF8(tag);
}

// <program folder>/locale, where the build and the install put the locale
// folders.
nsresult LocaleFolder(std::string* path) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!directories) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> program;
  rv = directories->Get(NS_XPCOM_CURRENT_PROCESS_DIR, NS_GET_IID(nsIFile), getter_AddRefs(program));
  if (NS_FAILED(rv)) return rv;
  if (!program) return NS_ERROR_FAILURE;
  rv = program->GetNativePath(*path);
  if (NS_FAILED(rv)) return rv;
  *path += "/locale";
  return NS_OK;
}

// Follows symbolic links. A path that cannot be examined counts as missing, so the caller moves on
// to the next folder.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> NS_BundleFileName(std::string_view url) {
  if (!url.starts_with(kURLPrefix)) return std::nullopt;
  std::string_view name = url.substr(kURLPrefix.size());
  // Both pass the character test below but name folders, not files.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    if (!IsNameCharacter(c)) return std::nullopt;
  }
  return std::string(name);
}

std::vector<std::string> NS_BundleLocaleCandidates(std::string_view tag) {
  std::vector<std::string> candidates;
  // The tag becomes part of a path, and a stray hyphen would leave an empty subtag.
  bool wellFormed = !tag.empty() && tag.front() != '-' && tag.back() != '-' &&
                    tag.find("--") == std::string_view::npos;
  for (char c : tag) wellFormed = wellFormed && IsTagCharacter(c);
  if (wellFormed) {
    std::string_view rest = tag;
    // Cuts at the last hyphen each time: "zh-Hant-TW" gives "zh-Hant-TW", "zh-Hant" and "zh".
    while (!rest.empty()) {
      candidates.emplace_back(rest);
      std::size_t dash = rest.rfind('-');
      rest = dash == std::string_view::npos ? std::string_view() : rest.substr(0, dash);
    }
  }
  // For "en-US" the list is already "en-US", "en", so the fallback is not added twice; for "en-GB"
  // it comes third.
  bool hasFallback = false;
  for (const std::string& candidate : candidates)
    hasFallback = hasFallback || candidate == kFallbackLocale;
  if (!hasFallback) candidates.emplace_back(kFallbackLocale);
  return candidates;
}

NS_IMPL_ISUPPORTS(nsStringBundleService, nsIStringBundleService)

std::shared_ptr<const nsPropertiesTable> nsStringBundleService::Table(const std::string& path,
                                                                      nsresult* rv) {
  // Only successes are cached, so a file that failed is tried again at the next call. *rv is
  // written on failure alone, which is why callers set it to NS_OK first.
  auto cached = mTables.find(path);
  if (cached != mTables.end()) return cached->second;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *rv = NS_ERROR_FILE_ACCESS_DENIED;
    return nullptr;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *rv = NS_ERROR_FAILURE;
    return nullptr;
  }
  auto table = std::make_shared<const nsPropertiesTable>(NS_ParseProperties(text));
  mTables.emplace(path, table);
  return table;
}

nsresult nsStringBundleService::CreateBundle(const char* url, nsIStringBundle** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!url) return NS_ERROR_NULL_POINTER;
  std::optional<std::string> name = NS_BundleFileName(url);
  if (!name) return NS_ERROR_MALFORMED_URI;

  // Asked at each call, before the cache is searched, since the locale is half of the key.
  std::string selected = SelectedLocale();
  auto key = std::make_pair(selected, std::string(url));
  auto cached = mBundles.find(key);
  if (cached != mBundles.end()) {
    // The copy takes its own reference, which forget passes to the caller; the cache keeps its
    // own.
    nsCOMPtr<nsIStringBundle> bundle = cached->second;
    bundle.forget(result);
    return NS_OK;
  }

  std::string folder;
  nsresult rv = LocaleFolder(&folder);
  if (NS_FAILED(rv)) return rv;
  std::string fallbackPath = folder + "/" + kFallbackLocale + "/" + *name;
  std::shared_ptr<const nsPropertiesTable> table;
  std::string tablePath;
  for (const std::string& candidate : NS_BundleLocaleCandidates(selected)) {
    std::string path = folder + "/" + candidate + "/" + *name;
    if (!IsRegularFile(path)) continue;
    rv = NS_OK;
    table = Table(path, &rv);
    // A missing file leads to the next candidate, but one that is there and cannot be read ends
    // the search with its error.
    if (!table) return rv;
    tablePath = path;
    break;
  }
  if (!table) return NS_ERROR_FILE_NOT_FOUND;
  std::shared_ptr<const nsPropertiesTable> fallback;
  // Without an en-US file the bundle is still made, over the selected table alone; an unreadable
  // one fails the call.
  if (tablePath != fallbackPath && IsRegularFile(fallbackPath)) {
    rv = NS_OK;
    fallback = Table(fallbackPath, &rv);
    if (!fallback) return rv;
  }

  nsCOMPtr<nsIStringBundle> bundle = new (std::nothrow) nsStringBundle(table, fallback);
  if (!bundle) return NS_ERROR_OUT_OF_MEMORY;
  // Reached only on success, so no failure is remembered. `key` is moved from here and must not be
  // used afterwards.
  mBundles.emplace(std::move(key), bundle);
  bundle.forget(result);
  return NS_OK;
}

nsresult nsStringBundleService::FlushBundles() {
  mBundles.clear();
  mTables.clear();
  return NS_OK;
}

nsresult nsStringBundleServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Holds a reference during QueryInterface; if the interface is refused, releasing it on return
  // destroys the service.
  nsCOMPtr<nsStringBundleService> service = new (std::nothrow) nsStringBundleService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  return service->QueryInterface(iid, result);
}
