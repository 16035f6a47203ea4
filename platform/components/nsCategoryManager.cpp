#include "platform/components/internal/nsCategoryManager.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "platform/components/internal/nsRegistryFile.h"
#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsSupportsPrimitives.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr char kRegistryName[] = "categories.ini";
constexpr char kRegistryHeader[] =
    "# Persistent category entries: [category] then entry=value lines, every\n"
    "# byte outside letters, digits and a few marks written as %XX.\n"
    "# Rewritten whole by the program.\n";

nsCategoryManager* gCurrent = nullptr;  // the running platform's instance

// The platform has exactly one category manager, so every creation hands
// out that one.
nsresult CategoryManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  if (!gCurrent) return NS_ERROR_NOT_AVAILABLE;
  return gCurrent->QueryInterface(iid, result);
}

const nsBuiltinComponentRegistration sRegistration{
    "nsCategoryManager", NS_CATEGORYMANAGER_CID, NS_CATEGORYMANAGER_CONTRACTID,
    CategoryManagerConstructor};

nsresult BoxedNames(const std::vector<std::string>& names, nsISimpleEnumerator** result) {
  std::vector<nsCOMPtr<nsISupports>> boxes;
  boxes.reserve(names.size());
  for (const std::string& name : names) {
    nsCOMPtr<nsISupportsCString> box;
    nsresult rv = NS_NewSupportsCString(name, getter_AddRefs(box));
    if (NS_FAILED(rv)) return rv;
    boxes.emplace_back(box.get());
  }
  return NS_NewArrayEnumerator(std::move(boxes), result);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsCategoryManager, nsICategoryManager)

nsCategoryManager::nsCategoryManager(std::string profileDir, std::string appName)
    : mProfileDir(std::move(profileDir)), mAppName(std::move(appName)) {}

nsCategoryManager* nsCategoryManager::Current() { return gCurrent; }

void nsCategoryManager::SetCurrent(nsCategoryManager* manager) { gCurrent = manager; }

std::string nsCategoryManager::RegistryPath() const {
  return mProfileDir + "/" + kRegistryName;
}

nsCategoryManager::LoadState nsCategoryManager::Load() {
  mCategoryOrder.clear();
  mCategories.clear();
  if (mProfileDir.empty()) return LoadState::kNoProfile;
  const std::string path = RegistryPath();
  std::vector<nsRegistrySection> sections;
  std::string error;
  nsresult rv = NS_ReadRegistryFile(path, &sections, &error);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return LoadState::kMissing;

  if (NS_SUCCEEDED(rv)) {
    // Our own writer never repeats a category or an entry; a file that does
    // was changed by something else and is not trusted.
    std::unordered_set<std::string> seen;
    for (const nsRegistrySection& section : sections) {
      if (!seen.insert(section.mName).second) {
        error = path + ": category \"" + section.mName + "\" appears twice";
        rv = NS_ERROR_FILE_CORRUPTED;
        break;
      }
      std::unordered_set<std::string> entries;
      for (const auto& item : section.mEntries) {
        if (!entries.insert(item.first).second) {
          error = path + ": entry \"" + item.first + "\" of category \"" + section.mName +
                  "\" appears twice";
          rv = NS_ERROR_FILE_CORRUPTED;
          break;
        }
      }
      if (NS_FAILED(rv)) break;
    }
  }

  if (rv == NS_ERROR_FILE_CORRUPTED) {
    std::string aside;
    if (NS_SetRegistryFileAside(path, &aside)) {
      std::fprintf(stderr,
                   "%s: category registry %s; kept as %s, starting without its entries\n",
                   mAppName.c_str(), error.c_str(), aside.c_str());
    } else {
      mWritable = false;
      std::fprintf(stderr,
                   "%s: category registry %s; left in place and not overwritten, persistent "
                   "entries will not be saved in this run\n",
                   mAppName.c_str(), error.c_str());
    }
    return LoadState::kCorrupt;
  }
  if (NS_FAILED(rv)) {
    mWritable = false;
    std::fprintf(stderr,
                 "%s: category registry cannot be read (%s); it is not overwritten, persistent "
                 "entries will not be saved in this run\n",
                 mAppName.c_str(), error.c_str());
    return LoadState::kUnreadable;
  }

  for (nsRegistrySection& section : sections) {
    Category& category = mCategories[section.mName];
    mCategoryOrder.push_back(section.mName);
    for (auto& [name, value] : section.mEntries) {
      category.mOrder.push_back(name);
      category.mEntries.emplace(std::move(name), Entry{std::move(value), true});
    }
  }
  return LoadState::kLoaded;
}

void nsCategoryManager::BeginBatch() { ++mBatchDepth; }

nsresult nsCategoryManager::EndBatch() {
  if (mBatchDepth > 0 && --mBatchDepth == 0 && mDirty) return WriteNow();
  return NS_OK;
}

nsresult nsCategoryManager::Persist() {
  if (mProfileDir.empty()) return NS_OK;
  if (!mWritable) return NS_ERROR_FILE_ACCESS_DENIED;
  mDirty = true;
  if (mBatchDepth > 0) return NS_OK;
  return WriteNow();
}

nsresult nsCategoryManager::WriteNow() {
  if (mProfileDir.empty() || !mWritable) return NS_OK;
  std::vector<nsRegistrySection> sections;
  for (const std::string& name : mCategoryOrder) {
    const Category& category = mCategories.at(name);
    nsRegistrySection section;
    section.mName = name;
    for (const std::string& entryName : category.mOrder) {
      const Entry& entry = category.mEntries.at(entryName);
      if (entry.mPersistent) section.mEntries.emplace_back(entryName, entry.mValue);
    }
    if (!section.mEntries.empty()) sections.push_back(std::move(section));
  }
  std::string error;
  nsresult rv = NS_WriteRegistryFile(RegistryPath(), kRegistryHeader, sections, &error);
  if (NS_FAILED(rv)) {
    // Still dirty: the next persistent change tries again with everything.
    std::fprintf(stderr, "%s: category registry not saved: %s\n", mAppName.c_str(),
                 error.c_str());
    return rv;
  }
  mDirty = false;
  return NS_OK;
}

nsCategoryManager::Category* nsCategoryManager::Find(const char* category) {
  auto found = mCategories.find(category);
  return found == mCategories.end() ? nullptr : &found->second;
}

nsresult nsCategoryManager::GetCategoryEntry(const char* category, const char* entry,
                                             char** value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = nullptr;
  if (!category || !entry) return NS_ERROR_NULL_POINTER;
  Category* found = Find(category);
  if (!found) return NS_ERROR_NOT_AVAILABLE;
  auto item = found->mEntries.find(entry);
  if (item == found->mEntries.end()) return NS_ERROR_NOT_AVAILABLE;
  *value = NS_strdup(item->second.mValue);
  return *value ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsCategoryManager::AddCategoryEntry(const char* category, const char* entry,
                                             const char* value, bool persist, bool replace,
                                             char** previous) {
  if (previous) *previous = nullptr;
  if (!category || !entry || !value) return NS_ERROR_NULL_POINTER;
  auto [slot, created] = mCategories.try_emplace(category);
  if (created) mCategoryOrder.emplace_back(category);
  Category& target = slot->second;
  auto existing = target.mEntries.find(entry);
  if (existing != target.mEntries.end()) {
    if (!replace) return NS_ERROR_INVALID_ARG;
    if (previous) {
      *previous = NS_strdup(existing->second.mValue);
      if (!*previous) return NS_ERROR_OUT_OF_MEMORY;
    }
    // The entry keeps its place in the order; whether it is kept on disk
    // follows the latest call, so the file never holds a value that memory
    // no longer has.
    bool wasPersistent = existing->second.mPersistent;
    existing->second.mValue = value;
    existing->second.mPersistent = persist;
    return persist || wasPersistent ? Persist() : NS_OK;
  }
  target.mOrder.emplace_back(entry);
  target.mEntries.emplace(entry, Entry{value, persist});
  return persist ? Persist() : NS_OK;
}

nsresult nsCategoryManager::DeleteCategoryEntry(const char* category, const char* entry,
                                                bool persist) {
  if (!category || !entry) return NS_ERROR_NULL_POINTER;
  Category* found = Find(category);
  if (!found) return NS_OK;
  auto item = found->mEntries.find(entry);
  if (item == found->mEntries.end()) return NS_OK;
  bool wasPersistent = item->second.mPersistent;
  found->mEntries.erase(item);
  std::erase(found->mOrder, std::string(entry));
  if (found->mEntries.empty()) {
    mCategories.erase(category);
    std::erase(mCategoryOrder, std::string(category));
  }
  // Without persist the entry is gone for this run only and comes back
  // from the file at the next start.
  return persist && wasPersistent ? Persist() : NS_OK;
}

nsresult nsCategoryManager::DeleteCategory(const char* category) {
  if (!category) return NS_ERROR_NULL_POINTER;
  Category* found = Find(category);
  if (!found) return NS_OK;
  bool hadPersistent = std::any_of(found->mEntries.begin(), found->mEntries.end(),
                                   [](const auto& item) { return item.second.mPersistent; });
  mCategories.erase(category);
  std::erase(mCategoryOrder, std::string(category));
  return hadPersistent ? Persist() : NS_OK;
}

nsresult nsCategoryManager::EnumerateCategory(const char* category,
                                              nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!category) return NS_ERROR_NULL_POINTER;
  Category* found = Find(category);
  return BoxedNames(found ? found->mOrder : std::vector<std::string>{}, result);
}

nsresult nsCategoryManager::EnumerateCategories(nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  return BoxedNames(mCategoryOrder, result);
}
