#ifndef NS_FILE_ERRORS_H
#define NS_FILE_ERRORS_H

#include <string>

#include "platform/xpcom/nsError.h"

// An errno value as the file result code that callers see: 0 is NS_OK,
// ENOENT NS_ERROR_FILE_NOT_FOUND, EACCES and EPERM
// NS_ERROR_FILE_ACCESS_DENIED, ENOSPC and EDQUOT
// NS_ERROR_FILE_NO_DEVICE_SPACE, ELOOP NS_ERROR_FILE_UNRESOLVABLE_SYMLINK,
// ...; a value without a file code of its own is NS_ERROR_FAILURE.
nsresult NS_ErrorFromErrno(int error);

// An errno value in the program's own words, for a message: the system's
// text with a lower-case first letter and "folder" for "directory" (ENOENT
// "no such file or folder", ENOTDIR "not a folder", EACCES "permission
// denied"). Any thread.
std::string NS_SystemErrorText(int error);

#endif
