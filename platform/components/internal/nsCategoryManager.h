#ifndef NS_CATEGORY_MANAGER_IMPL_H
#define NS_CATEGORY_MANAGER_IMPL_H

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/xpcom/nsCOMPtr.h"

// {6f3e2a1d-93b4-4f0c-8e57-c2d41b9a7f05}
#define NS_CATEGORYMANAGER_CID \
  { 0x6f3e2a1d, 0x93b4, 0x4f0c, { 0x8e, 0x57, 0xc2, 0xd4, 0x1b, 0x9a, 0x7f, 0x05 } }
#define NS_CATEGORYMANAGER_CONTRACTID "@mozilla.org/categorymanager;1"

// The platform's one category manager. Persistent entries live in the
// profile's categories.ini, rewritten whole (temporary file, flush, rename)
// on every persistent change, or once at the end of a write batch.
//
// A categories.ini that cannot be parsed is reported on stderr with its
// line, moved aside to categories.ini.corrupt (its bytes kept for the user)
// and the run starts with no persistent entries; one that cannot be read is
// moved aside to categories.ini.unreadable. If it cannot be moved it is
// left in place and never overwritten in this run (persistent changes then
// answer NS_ERROR_FILE_ACCESS_DENIED). One that parses but lacks the
// writer's closing checksum, or does not match it (cut short at a line,
// emptied, left with only its comments, edited by hand), is reported in one
// line; its entries are kept and it is written whole again. Every state but
// kLoaded makes the component libraries run their registration steps
// again. Platform-internal.
class nsCategoryManager final : public nsICategoryManager {
 public:
  NS_DECL_ISUPPORTS

  // How the registry file was found at Load.
  enum class LoadState { kNoProfile, kMissing, kLoaded, kCorrupt, kUnreadable, kUnsealed };

  // `profileDir` may be empty: then nothing is persisted.
  nsCategoryManager(std::string profileDir, std::string appName);

  LoadState Load();

  // The running platform's instance (null when it is not running). Set by
  // the platform's boot and shut-down.
  static nsCategoryManager* Current();
  static void SetCurrent(nsCategoryManager* manager);

  // Persistent changes made while a batch is open are written once, when
  // the outermost batch closes.
  void BeginBatch();
  nsresult EndBatch();
  // Writes the registry file if there is none yet (or Load found it in need
  // of a rewrite), so the next start knows the registration steps have run
  // even when they made no entry.
  nsresult EnsureWritten();

  nsresult GetCategoryEntry(const char* category, const char* entry, char** value) override;
  nsresult AddCategoryEntry(const char* category, const char* entry, const char* value,
                            bool persist, bool replace, char** previous) override;
  nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) override;
  nsresult DeleteCategory(const char* category) override;
  nsresult EnumerateCategory(const char* category, nsISimpleEnumerator** result) override;
  nsresult EnumerateCategories(nsISimpleEnumerator** result) override;

 private:
  ~nsCategoryManager() override = default;

  // A set of categories in first-added order, each with its entries in
  // first-added order.
  struct Table {
    struct Category {
      std::vector<std::string> mOrder;                      // entry names
      std::unordered_map<std::string, std::string> mValues;  // entry -> value
    };
    std::vector<std::string> mOrder;  // category names
    std::unordered_map<std::string, Category> mCategories;

    const std::string* Find(const std::string& category, const std::string& entry) const;
    void Set(const std::string& category, const std::string& entry, const std::string& value);
    // Whether there was something to remove.
    bool Remove(const std::string& category, const std::string& entry);
    bool RemoveCategory(const std::string& category);
    void Clear();
  };

  std::string RegistryPath() const;
  // Writes mPersisted now, or marks it for the batch's end.
  nsresult Persist();
  nsresult WriteNow();

  std::string mProfileDir;
  std::string mAppName;
  // What callers see. Non-persistent changes touch only this table, so
  // they last for the run: a value added or deleted without persist comes
  // back as it is on disk at the next start.
  Table mLive;
  Table mPersisted;  // the entries as they are (or are to be) in categories.ini
  int mBatchDepth = 0;        // open write batches
  bool mDirty = false;        // persistent entries changed since the last write
  bool mWritable = true;      // false: a corrupt file stayed in place, never overwrite it
};

// Opens a write batch for the life of the object, if the platform runs.
class nsCategoryWriteBatch {
 public:
  nsCategoryWriteBatch() : mManager(nsCategoryManager::Current()) {
    if (mManager) mManager->BeginBatch();
  }
  ~nsCategoryWriteBatch() {
    if (mManager) mManager->EndBatch();
  }
  nsCategoryWriteBatch(const nsCategoryWriteBatch&) = delete;
  nsCategoryWriteBatch& operator=(const nsCategoryWriteBatch&) = delete;

 private:
  nsCOMPtr<nsCategoryManager> mManager;
};

#endif
