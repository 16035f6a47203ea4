#ifndef NS_ATOMIC_FILE_H
#define NS_ATOMIC_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsStringTypes.h"

// The one writer of every file the program rewrites (the registry files,
// prefs.js, RDF/XML stores, slips). It replaces the file at `path`
// (absolute, UTF-8) with `contents` so that a crash or a failure at any
// point leaves either the old file or the new one, never a torn one:
//
//  - A symbolic link at `path` is the user's own: the file at the end of
//    its chain (at most 40 links) is replaced and the link stays a link.
//    That file must be a regular file or missing; anything else (a folder,
//    a device, a pipe) is refused and left alone.
//  - The bytes go to a fresh temporary file ".NAME.tmp-XXXXXX" in that
//    file's folder (the rename stays on one file system), created with
//    O_CREAT|O_EXCL|O_NOFOLLOW under a random name, so nothing that already
//    stands at a temporary name, least of all a planted link, is opened or
//    followed. It is written whole, synced, renamed over the file, and the
//    folder is synced so the rename itself is durable.
//  - An existing file keeps its permission bits, and its owner and group
//    where the system allows it; a new file gets exactly `permissions`
//    (the umask does not apply). With NS_ATOMIC_WRITE_EXACT_MODE (for
//    secrets, which must stay owner-only whatever the old file allowed)
//    the new file gets exactly `permissions` in every case.
//
// On failure the temporary file is removed and the old file is untouched.
// The result is the file-system failure as NS_ErrorFromErrno gives it
// (NS_ERROR_FILE_ACCESS_DENIED, NS_ERROR_FILE_NO_DEVICE_SPACE, ...);
// NS_ERROR_FILE_UNRECOGNIZED_PATH for a path that is not absolute or ends
// in "/"; NS_ERROR_FILE_IS_DIRECTORY for a folder and
// NS_ERROR_FILE_ACCESS_DENIED for another kind of file that is not a
// regular one. `failure`, when given, receives one line naming the step and
// the system's reason ("cannot rename /p/.a.tmp-Xy12Zw to /p/a: No space
// left on device"). Any thread; two writers of one file must not overlap
// (the last rename wins, but neither leaves a torn file).
inline constexpr std::uint32_t NS_ATOMIC_WRITE_EXACT_MODE = 1u << 0;
nsresult NS_WriteFileAtomically(const nsACString& path, std::string_view contents,
                                std::uint32_t permissions, std::string* failure = nullptr,
                                std::uint32_t flags = 0);

// Syncs the folder that holds `path`, so that a name made, renamed or
// removed in it is durable. Best effort: a failure loses no file's bytes.
void NS_SyncFolderOf(const std::string& path);

// Whether `name` (a file name without folder) is one of the writer's
// temporary names: "." + a non-empty name + ".tmp-" + six letters or digits.
bool NS_IsAtomicTemporaryName(std::string_view name);

// Removes what writers killed mid-write left in `folder`: every entry whose
// name NS_IsAtomicTemporaryName accepts and that is a regular file or a
// symbolic link (the link itself, never what it points to). Folders and
// other kinds are left alone, and nothing below `folder` is visited. Only
// safe when no writer can be at work in the folder (for the profile: under
// its lock). Appends the names removed to `removed` when given; NS_OK, or
// the failure to read the folder.
nsresult NS_RemoveAtomicLeftovers(const std::string& folder,
                                  std::vector<std::string>* removed = nullptr);

// For tests of what a failure leaves behind: makes the next writes fail at
// one step (1 creating the temporary file, 2 writing, 3 flushing, 4
// renaming) as if the system had refused with `error` (an errno value).
// 0 turns the injection off.
void NS_SetAtomicWriteFaultForTesting(int step, int error);
// The errno that injection gives `step` (2 writing, 3 flushing) of another
// durable write, 0 when none is injected: writers that append in place
// (the parcel list's journal) honour it too, so a test of a full disk
// reaches every way a store is written.
int NS_AtomicWriteFaultForTesting(int step);

// For tests of names that are taken: the next temporary names use these
// six-character suffixes, in order, before random ones again.
void NS_SetAtomicWriteSuffixesForTesting(std::vector<std::string> suffixes);

#endif
