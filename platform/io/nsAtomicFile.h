#ifndef NS_ATOMIC_FILE_H
#define NS_ATOMIC_FILE_H

#include <cstdint>
#include <string_view>

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsStringTypes.h"

// Replaces the file at `path` (absolute, UTF-8) with `contents` so that a
// crash or a failure at any point leaves either the old file or the new one,
// never a torn one: the bytes go to a temporary file in the same folder,
// which is flushed to the disk and then renamed over the old file. The new
// file gets exactly `permissions` (the umask does not apply). On failure the
// temporary file is removed and the result is the file-system failure
// (NS_ERROR_FILE_ACCESS_DENIED, NS_ERROR_FILE_NO_DEVICE_SPACE, ...);
// NS_ERROR_FILE_UNRECOGNIZED_PATH for a path that is not absolute.
nsresult NS_WriteFileAtomically(const nsACString& path, std::string_view contents,
                                std::uint32_t permissions);

// For tests of what a failure leaves behind: makes the next writes fail at
// one step (1 creating the temporary file, 2 writing, 3 flushing, 4
// renaming) as if the system had refused with `error` (an errno value).
// 0 turns the injection off.
void NS_SetAtomicWriteFaultForTesting(int step, int error);

#endif
