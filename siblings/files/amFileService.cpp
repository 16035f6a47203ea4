/*
 * Registers files for sharing and finds them again, with one table behind every operation.
 * ShareFile normalises the path, checks the file on disk, turns the path into a URL key and
 * inserts an entry only when the table has none for that key. Lookups that match nothing answer
 * NS_OK with a null result, so callers must test the pointer as well as the code.
 */
#include "siblings/files/amFileService.h"

#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <string>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsClock.h"
#include "siblings/files/amSharedFile.h"
#include "siblings/files/amSharedFileTable.h"

namespace {

namespace fs = std::filesystem;

// The absolute, lexically normal form of a native path; empty for a relative
// path or a root that names no file.
nsCString NormalPath(const nsACString& path) {
  if (path.empty() || path[0] != '/') return {};
  // "/a/x/../b/" becomes "/a/b/" here, and the loop below strips the trailing slash; a lone "/" is
  // kept.
  nsCString normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

nsCString LeafOf(const nsCString& path) {
  const std::size_t slash = path.rfind('/');
  return slash == nsCString::npos ? path : path.substr(slash + 1);
}

nsCString ParentOf(const nsCString& path) {
  const std::size_t slash = path.rfind('/');
  // A file directly under the root, such as "/b.parc", has its only slash at 0, and cutting there
  // would give an empty path.
  if (slash == nsCString::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The table's key for a native path: the file URL of its normal form.
nsresult KeyOfPath(const nsCString& normal, nsACString& key) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(normal, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return NS_GetURLSpecFromFile(file, key);
}

nsresult Answer(nsCOMPtr<amSharedFile> found, amISharedFile** shared) {
  nsCOMPtr<amISharedFile> face = found.get();
  // Passes the reference held by face to the caller, who must release it.
  face.forget(shared);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(amFileService, amIFileService)

amFileService::amFileService() : mTable(std::make_shared<amSharedFileTable>()) {}

nsresult amFileService::ShareFile(nsIFile* file, amISharedFile** shared) {
  if (!file || !shared) return NS_ERROR_NULL_POINTER;
  *shared = nullptr;
  nsCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  const nsCString normal = NormalPath(path);
  if (normal.empty() || normal == "/") return NS_ERROR_FILE_NOT_FOUND;

  // The servant answers with this size, so it must be a plain file's.
  struct stat info {};
  // stat follows symbolic links, so the size is the target's although the entry keeps the link's
  // own path.
  if (::stat(normal.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return NS_ERROR_FILE_NOT_FOUND;
  }
  nsCString key;
  rv = KeyOfPath(normal, key);
  if (NS_FAILED(rv)) return rv;
  // A file shared already keeps its object, counters and date.
  if (nsCOMPtr<amSharedFile> known = mTable->FindByURL(key)) return Answer(known, shared);

  const nsCString parent = ParentOf(normal);
  // Only the last directory name is stored as the folder: "/srv/a/b.parc" gives "a" and "b.parc".
  // For a file directly under the root the folder is empty.
  nsCOMPtr<amSharedFile> candidate = new (std::nothrow)
      amSharedFile(key, normal, parent == "/" ? nsCString() : LeafOf(parent), LeafOf(normal),
                   static_cast<PRInt64>(info.st_size), NS_Now(), mTable);
  if (!candidate) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<amSharedFile> kept;
  try {
    // Another thread may share the same file between the lookup above and this insert, so the
    // answer is the object the table hands back in kept, not the candidate.
    rv = mTable->Insert(candidate, kept);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (NS_FAILED(rv)) return rv;
  return Answer(kept, shared);
}

nsresult amFileService::GetSharedFiles(nsISimpleEnumerator** files) {
  if (!files) return NS_ERROR_NULL_POINTER;
  *files = nullptr;
  try {
    return NS_NewArrayEnumerator(mTable->Snapshot(), files);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
}

nsresult amFileService::GetSharedFile(const nsACString& fileURL, amISharedFile** shared) {
  if (!shared) return NS_ERROR_NULL_POINTER;
  *shared = nullptr;
  // The spelling given is tried as it stands first, which spares an exact key the conversion to a
  // path and back.
  if (nsCOMPtr<amSharedFile> found = mTable->FindByURL(fileURL)) return Answer(found, shared);
  // The same file spelled another way ("/./", "//", escapes of letters).
  nsCOMPtr<nsIFile> file;
  nsCString path;
  if (NS_FAILED(NS_GetFileFromURLSpec(fileURL, getter_AddRefs(file))) || !file ||
      NS_FAILED(file->GetNativePath(path))) {
    // A URL that yields no local path cannot name a shared file, so it counts as not found rather
    // than as an error.
    return NS_OK;
  }
  const nsCString normal = NormalPath(path);
  nsCString key;
  if (normal.empty() || NS_FAILED(KeyOfPath(normal, key))) return NS_OK;
  if (nsCOMPtr<amSharedFile> found = mTable->FindByURL(key)) return Answer(found, shared);
  return NS_OK;
}

nsresult amFileService::FindSharedFile(const nsACString& folder, const nsACString& name,
                                       amISharedFile** shared) {
  if (!shared) return NS_ERROR_NULL_POINTER;
  *shared = nullptr;
  // Files directly under the root are stored with an empty folder, so this test leaves them to be
  // found by URL or enumeration.
  if (folder.empty() || name.empty()) return NS_OK;
  if (nsCOMPtr<amSharedFile> found = mTable->FindByPath(folder, name)) {
    return Answer(found, shared);
  }
  return NS_OK;
}

nsresult amFileService_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<amFileService> service;
  // The constructor allocates the table too and can throw, so one catch covers both allocations.
  try {
    service = new amFileService();
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The local pointer drops its reference on return, so a refused query destroys the new service.
  return service->QueryInterface(iid, result);
}
