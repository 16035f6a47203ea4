/*
 * Creates a folder path from the top down: each call returns early if the path exists, otherwise
 * recurses for the parent before making its own folder.
 */
#include "platform/fs/nsFolders.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/fs/nsFileErrors.h"

nsresult NS_CreateFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return NS_ERROR_FILE_NOT_FOUND;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  }
  if (errno != ENOENT) return NS_ErrorFromErrno(errno);
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return NS_OK;  // the root
  std::string::size_type slash = path.find_last_of('/', end);
  if (slash != std::string::npos) {
    // Skips repeated slashes: "/a/b//c/" gives the parent "/a/b", while "/a" gives none, which
    // ends the recursion at the root.
    std::string::size_type parentEnd = path.find_last_not_of('/', slash);
    if (parentEnd != std::string::npos) {
      nsresult rv = NS_CreateFolders(path.substr(0, parentEnd + 1), mode);
      if (NS_FAILED(rv)) return rv;
    }
  }
  // Another process may make it at the same moment.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return NS_ErrorFromErrno(errno);
  // EEXIST does not tell what stands there, so a second look accepts only a folder.
  if (::stat(path.c_str(), &info) != 0) return NS_ErrorFromErrno(errno);
  return S_ISDIR(info.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
}
