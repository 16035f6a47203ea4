/*
 * Keeps category entries in two tables: one answers lookups and enumerations, the other mirrors
 * what belongs on disk. Load fills both from the registry file; later changes go to the live table
 * and, when persistent, to the second one too, after which Persist either writes the file or
 * leaves that to the end of the open batch. The dirty flag links these steps: it is set by a
 * change or by a damaged file and cleared only by a successful write. Lookups never touch the
 * disk.
 */
#include "platform/components/internal/nsCategoryManager.h"

#include <cstdio>
#include <filesystem>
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

// A plain pointer that holds no reference: whoever calls SetCurrent must keep the manager alive
// until it sets another one or null.
nsCategoryManager* gCurrent = nullptr;  // the running platform's instance

// The platform has exactly one category manager, so every creation hands
// out that one.
nsresult CategoryManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Creation works only between the platform setting the instance and clearing it; outside that
  // time there is nothing to hand out.
  if (!gCurrent) return NS_ERROR_NOT_AVAILABLE;
  return gCurrent->QueryInterface(iid, result);
}

const nsBuiltinComponentRegistration sRegistration{
    "nsCategoryManager", NS_CATEGORYMANAGER_CID, NS_CATEGORYMANAGER_CONTRACTID,
    CategoryManagerConstructor};

// Wraps each name in a string object, since the enumerator carries only nsISupports references.
// The names are copied, so the table may change while a caller is still enumerating. If one box
// cannot be made, the whole call fails and those already made are released with the vector.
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

// The whole file is checked before any entry goes into a table, so a corrupt or unreadable file
// leaves both tables empty, not half filled.
nsCategoryManager::LoadState nsCategoryManager::Load() {
  mLive.Clear();
  mPersisted.Clear();
  if (mProfileDir.empty()) return LoadState::kNoProfile;
  const std::string path = RegistryPath();
  std::vector<nsRegistrySection> sections;
  std::string error;
  nsRegistrySeal seal = nsRegistrySeal::kMissing;
  nsresult rv = NS_ReadRegistryFile(path, &sections, &error, &seal);
  // Nothing is reported and the dirty flag stays as it is; EnsureWritten notices by itself that
  // the file does not exist.
  if (rv == NS_ERROR_FILE_NOT_FOUND) return LoadState::kMissing;

  if (NS_SUCCEEDED(rv)) {
    // Our own writer never repeats a category or an entry; a file that does
    // was changed by something else and is not trusted.
    std::unordered_set<std::string> seen;
    for (const nsRegistrySection& section : sections) {
      // insert() gives false in .second when the name was already there, so the second [a] section
      // in a file is the one that stops the loop.
      if (!seen.insert(section.mName).second) {
        error = path + ": category \"" + NS_ShownRegistryText(section.mName) + "\" appears twice";
        rv = NS_ERROR_FILE_CORRUPTED;
        break;
      }
      std::unordered_set<std::string> entries;
      for (const auto& item : section.mEntries) {
        if (!entries.insert(item.first).second) {
          error = path + ": entry \"" + NS_ShownRegistryText(item.first) + "\" of category \"" +
                  NS_ShownRegistryText(section.mName) + "\" appears twice";
          rv = NS_ERROR_FILE_CORRUPTED;
          break;
        }
      }
      // The break above leaves only the inner loop; this one ends the outer loop, so the error
      // text of the first duplicate is kept.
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
      // From here on Persist refuses, while WriteNow and EnsureWritten do nothing, so the file
      // left in place keeps its bytes.
      mWritable = false;
      std::fprintf(stderr,
                   "%s: category registry %s; left in place and not overwritten, persistent "
                   "entries will not be saved in this run\n",
                   mAppName.c_str(), error.c_str());
    }
    return LoadState::kCorrupt;
  }
  if (NS_FAILED(rv)) {
    // Kept for the user under another name, so that the registration steps
    // can make the entries again in a file of ours.
    std::string aside;
    if (NS_SetRegistryFileAside(path, &aside, ".unreadable")) {
      std::fprintf(stderr,
                   "%s: category registry cannot be read (%s); kept as %s, the component "
                   "libraries register again\n",
                   mAppName.c_str(), error.c_str(), aside.c_str());
    } else {
      mWritable = false;
      std::fprintf(stderr,
                   "%s: category registry cannot be read (%s); it is not overwritten, "
                   "persistent entries will not be saved in this run\n",
                   mAppName.c_str(), error.c_str());
    }
    return LoadState::kUnreadable;
  }

  // Both tables start out equal and in file order; they drift apart only through changes made
  // without persist.
  for (const nsRegistrySection& section : sections) {
    for (const auto& [name, value] : section.mEntries) {
      mLive.Set(section.mName, name, value);
      mPersisted.Set(section.mName, name, value);
    }
  }
  if (seal != nsRegistrySeal::kSealed) {
    // What is left is kept, but entries of the registration steps may be
    // missing: they run again, and the file is written whole again.
    std::fprintf(stderr, "%s: category registry %s %s; the component libraries register again\n",
                 mAppName.c_str(), path.c_str(),
                 seal == nsRegistrySeal::kMissing
                     ? "has no closing checksum (it was cut short or written by an older version)"
                     : "does not match its checksum (it was changed outside the program)");
    // Without this, EnsureWritten would see that the file exists and leave it unsealed. It also
    // makes the end of the next batch write, even if nothing changed in it.
    mDirty = true;
    return LoadState::kUnsealed;
  }
  return LoadState::kLoaded;
}

void nsCategoryManager::BeginBatch() { ++mBatchDepth; }

// With two nested batches the depth goes 2, 1, 0 and only the last step writes. A call with no
// batch open leaves the depth at 0 instead of making it negative.
nsresult nsCategoryManager::EndBatch() {
  if (mBatchDepth > 0 && --mBatchDepth == 0 && mDirty) return WriteNow();
  return NS_OK;
}

nsresult nsCategoryManager::EnsureWritten() {
  // A file that must not be overwritten counts as success here, unlike in Persist, because no
  // caller's change is being lost.
  if (mProfileDir.empty() || !mWritable) return NS_OK;
  std::error_code ec;
  // The error_code form does not throw; if the check itself fails it gives false, and the write is
  // tried.
  if (!mDirty && std::filesystem::exists(RegistryPath(), ec)) return NS_OK;
  return WriteNow();
}

// Called after mPersisted has changed. An error therefore means that the change was not saved, not
// that it was undone. Inside a batch NS_OK only says that the write is due later; its outcome
// comes from EndBatch.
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
  for (const std::string& name : mPersisted.mOrder) {
    // at() relies on mOrder and the map holding the same names, which Set, Remove, RemoveCategory
    // and Clear keep true by changing both together.
    const Table::Category& category = mPersisted.mCategories.at(name);
    nsRegistrySection section;
    section.mName = name;
    for (const std::string& entry : category.mOrder) {
      section.mEntries.emplace_back(entry, category.mValues.at(entry));
    }
    sections.push_back(std::move(section));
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

// ---- tables -------------------------------------------------------------------

const std::string* nsCategoryManager::Table::Find(const std::string& category,
                                                  const std::string& entry) const {
  auto found = mCategories.find(category);
  if (found == mCategories.end()) return nullptr;
  auto value = found->second.mValues.find(entry);
  return value == found->second.mValues.end() ? nullptr : &value->second;
}

void nsCategoryManager::Table::Set(const std::string& category, const std::string& entry,
                                   const std::string& value) {
  // A name joins the order list only when it is new to the map. Setting x=1, y=2 and then x=3 in
  // one category leaves the order x, y with x holding 3; pushing x again would write it twice, and
  // the next Load would call the file corrupt.
  auto [slot, created] = mCategories.try_emplace(category);
  if (created) mOrder.push_back(category);
  auto [item, added] = slot->second.mValues.insert_or_assign(entry, value);
  (void)item;
  if (added) slot->second.mOrder.push_back(entry);
}

bool nsCategoryManager::Table::Remove(const std::string& category, const std::string& entry) {
  auto found = mCategories.find(category);
  if (found == mCategories.end() || found->second.mValues.erase(entry) == 0) return false;
  // The map erase is a hash lookup, but this one scans the whole list, so removal takes time in
  // proportion to the category's size.
  std::erase(found->second.mOrder, entry);
  // An empty category is no category: it is not listed any more.
  if (found->second.mValues.empty()) RemoveCategory(category);
  // Removing the last entry has destroyed the category that the iterator pointed to, so it must
  // not be used from here on.
  return true;
}

bool nsCategoryManager::Table::RemoveCategory(const std::string& category) {
  if (mCategories.erase(category) == 0) return false;
  std::erase(mOrder, category);
  return true;
}

void nsCategoryManager::Table::Clear() {
  mOrder.clear();
  mCategories.clear();
}

// ---- nsICategoryManager ---------------------------------------------------------

nsresult nsCategoryManager::GetCategoryEntry(const char* category, const char* entry,
                                             char** value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  *value = nullptr;
  if (!category || !entry) return NS_ERROR_NULL_POINTER;
  // Reads the live table, so a value added without persist is found and one deleted without
  // persist is not, whatever the file says.
  const std::string* found = mLive.Find(category, entry);
  if (!found) return NS_ERROR_NOT_AVAILABLE;
  *value = NS_strdup(*found);
  return *value ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsCategoryManager::AddCategoryEntry(const char* category, const char* entry,
                                             const char* value, bool persist, bool replace,
                                             char** previous) {
  if (previous) *previous = nullptr;
  if (!category || !entry || !value) return NS_ERROR_NULL_POINTER;
  if (const std::string* existing = mLive.Find(category, entry)) {
    // An existing entry is refused even when the new value equals the old one.
    if (!replace) return NS_ERROR_INVALID_ARG;
    if (previous) {
      *previous = NS_strdup(*existing);
      // Leaves before either table is touched, so the old value stays in force when its copy
      // cannot be made.
      if (!*previous) return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // A replaced entry keeps its place in the order.
  mLive.Set(category, entry, value);
  if (!persist) return NS_OK;
  mPersisted.Set(category, entry, value);
  // If saving fails, the error is returned but the entry is already live and stays visible for
  // this run.
  return Persist();
}

nsresult nsCategoryManager::DeleteCategoryEntry(const char* category, const char* entry,
                                                bool persist) {
  // Deleting an entry that does not exist succeeds, and the file is written only if the persisted
  // table really held it.
  if (!category || !entry) return NS_ERROR_NULL_POINTER;
  mLive.Remove(category, entry);
  // Without persist the entry is gone for this run only.
  if (persist && mPersisted.Remove(category, entry)) return Persist();
  return NS_OK;
}

nsresult nsCategoryManager::DeleteCategory(const char* category) {
  if (!category) return NS_ERROR_NULL_POINTER;
  mLive.RemoveCategory(category);
  // There is no persist choice here: the category leaves both tables, and a category that was
  // never persisted costs no write.
  if (mPersisted.RemoveCategory(category)) return Persist();
  return NS_OK;
}

nsresult nsCategoryManager::EnumerateCategory(const char* category,
                                              nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!category) return NS_ERROR_NULL_POINTER;
  // An unknown category gives an empty enumerator, not an error, so callers can loop without
  // checking first.
  auto found = mLive.mCategories.find(category);
  return BoxedNames(found != mLive.mCategories.end() ? found->second.mOrder
                                                     : std::vector<std::string>{},
                    result);
}

nsresult nsCategoryManager::EnumerateCategories(nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Lists categories in the order they were first added; one that was emptied and later filled
  // again moves to the end.
  return BoxedNames(mLive.mOrder, result);
}
