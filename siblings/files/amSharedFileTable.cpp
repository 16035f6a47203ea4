/*
 * Keeps the shared files under two keys, with one reader-writer lock over both maps. The URL map
 * holds the references and the path map holds plain pointers, so an entry must enter and leave
 * both under the same exclusive lock, or a path look-up could meet a dead object. Look-ups return
 * counted pointers, which stay valid after the lock is released.
 */
#include "siblings/files/amSharedFileTable.h"

#include <mutex>

nsCString amSharedFileTable::PathKey(std::string_view folder, std::string_view name) {
  // Leaf names hold no "/", so the joined key names one pair only.
  nsCString key;
  key.reserve(folder.size() + 1 + name.size());
  key.append(folder).append(1, '/').append(name);
  return key;
}

// The URL is checked first: a file shared again also matches its own path key, and would otherwise
// be refused as a clash instead of answering the object already kept.
nsresult amSharedFileTable::Insert(amSharedFile* file, nsCOMPtr<amSharedFile>& kept) {
  std::unique_lock lock(mLock);
  auto byURL = mByURL.find(file->FileURL());
  if (byURL != mByURL.end()) {
    kept = byURL->second;
    return NS_OK;
  }
  nsCString pathKey = PathKey(file->FolderName(), file->FileName());
  if (mByPath.count(pathKey)) {
    kept = nullptr;
    return NS_ERROR_FILE_ALREADY_EXISTS;
  }
  mByURL.emplace(file->FileURL(), file);
  mByPath.emplace(std::move(pathKey), file);
  kept = file;
  return NS_OK;
}

nsCOMPtr<amSharedFile> amSharedFileTable::FindByURL(std::string_view fileURL) const {
  std::shared_lock lock(mLock);
  auto found = mByURL.find(nsCString(fileURL));
  return found == mByURL.end() ? nullptr : found->second;
}

// A slash inside a segment would make keys ambiguous: "a/b" with "c" and "a" with "b/c" both join
// to "a/b/c". Such input is answered as not found.
nsCOMPtr<amSharedFile> amSharedFileTable::FindByPath(std::string_view folder,
                                                     std::string_view name) const {
  if (folder.find('/') != std::string_view::npos || name.find('/') != std::string_view::npos) {
    return nullptr;
  }
  const nsCString key = PathKey(folder, name);
  std::shared_lock lock(mLock);
  auto found = mByPath.find(key);
  // The reference is taken while the shared lock is still held, so Remove cannot drop the table's
  // reference in between.
  return found == mByPath.end() ? nullptr : nsCOMPtr<amSharedFile>(found->second);
}

void amSharedFileTable::Remove(amSharedFile* file) {
  // The caller holds a reference, so dropping the table's own one here never
  // destroys the object under the lock.
  std::unique_lock lock(mLock);
  auto byPath = mByPath.find(PathKey(file->FolderName(), file->FileName()));
  if (byPath != mByPath.end() && byPath->second == file) mByPath.erase(byPath);
  auto byURL = mByURL.find(file->FileURL());
  if (byURL != mByURL.end() && byURL->second == file) mByURL.erase(byURL);
}

// The vector holds its own references, so callers can walk it without the lock while files are
// added or removed.
std::vector<nsCOMPtr<nsISupports>> amSharedFileTable::Snapshot() const {
  std::shared_lock lock(mLock);
  std::vector<nsCOMPtr<nsISupports>> files;
  files.reserve(mByURL.size());
  for (const auto& [url, file] : mByURL) files.emplace_back(static_cast<amISharedFile*>(file.get()));
  return files;
}
