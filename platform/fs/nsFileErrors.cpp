/*
 * Turns a saved errno value into a result code for callers to test or a reworded system text for
 * messages; neither function reads errno itself, so the caller passes the value before another
 * call overwrites it.
 */
#include "platform/fs/nsFileErrors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

nsresult NS_ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return NS_OK;
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case EEXIST:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case ENOTDIR:
      return NS_ERROR_FILE_NOT_DIRECTORY;
    case EISDIR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case ENOTEMPTY:
      return NS_ERROR_FILE_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case EROFS:
      return NS_ERROR_FILE_READ_ONLY;
    case ENAMETOOLONG:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    case EFBIG:
      return NS_ERROR_FILE_TOO_BIG;
    case ELOOP:
      return NS_ERROR_FILE_UNRESOLVABLE_SYMLINK;
    case EINVAL:
      return NS_ERROR_INVALID_ARG;
    case ENOMEM:
      return NS_ERROR_OUT_OF_MEMORY;
    // EIO, for one, ends here, so the exact reason survives only in the errno value.
    default:
      return NS_ERROR_FAILURE;
  }
}

std::string NS_SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r answers its text, in the buffer or its own.
  std::string text = strerror_r(error, buffer, sizeof buffer);
  // The second letter must be lower-case, so a leading acronym keeps its capitals; the size test
  // comes first because text[1] is read.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  // Runs after the lower-casing, since the search is case-sensitive: "Directory not empty" becomes
  // "directory not empty", then "folder not empty".
  for (std::size_t at = text.find("directory"); at != std::string::npos;
       at = text.find("directory", at)) {
    text.replace(at, 9, "folder");
  }
  return text;
}
