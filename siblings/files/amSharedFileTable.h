#ifndef AM_SHARED_FILE_TABLE_H
#define AM_SHARED_FILE_TABLE_H

#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/files/amSharedFile.h"

// The file service's table, indexed twice: by the archive's file URL and by
// the path it is served under (/folder/name). Any thread: one lock, held
// only for the look-up or change itself.
class amSharedFileTable {
 public:
  // Keeps `file`, unless its URL is already kept (then *kept is the earlier
  // object) or another file is served under its /folder/name
  // (NS_ERROR_FILE_ALREADY_EXISTS, *kept null).
  nsresult Insert(amSharedFile* file, nsCOMPtr<amSharedFile>& kept);
  // Null when nothing is kept under the key.
  nsCOMPtr<amSharedFile> FindByURL(std::string_view fileURL) const;
  nsCOMPtr<amSharedFile> FindByPath(std::string_view folder, std::string_view name) const;
  // Forgets `file` (and nothing kept under its keys by another object).
  void Remove(amSharedFile* file);
  // Every file kept, in no particular order.
  std::vector<nsCOMPtr<nsISupports>> Snapshot() const;

 private:
  static nsCString PathKey(std::string_view folder, std::string_view name);

  mutable std::shared_mutex mLock;                                   // guards both maps
  std::unordered_map<nsCString, nsCOMPtr<amSharedFile>> mByURL;      // owns the files
  std::unordered_map<nsCString, amSharedFile*> mByPath;              // "folder/name"
};

#endif
