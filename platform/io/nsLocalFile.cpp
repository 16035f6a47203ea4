/*
 * Keeps one path as text and turns questions and changes about it into POSIX and std::filesystem
 * calls, reporting failures as nsresult codes. The naming methods edit only mPath and, apart from
 * Normalize, never look at the disk. The others hand mPath to the helpers in the anonymous
 * namespace, which work on plain strings and know nothing of the object. An Init method or a
 * constructor given a path has to come first, since an empty mPath stops nearly every call.
 * CreateUnique and MoveToNative are the disk operations that also change mPath, and only on
 * success.
 */
#include "platform/io/nsLocalFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsArrayEnumerator.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace fs = std::filesystem;

// Both interfaces are listed so that QueryInterface answers for nsIFile as well as for
// nsILocalFile.
NS_IMPL_ISUPPORTS(nsLocalFile, nsILocalFile, nsIFile)

namespace {

constexpr std::size_t kMaxLeafBytes = 255;  // NAME_MAX of the common file systems
// CreateUnique counts from 1 up to but not including this, so the last suffix tried is "-9999".
constexpr int kMaxUniqueTries = 10000;

// One path component that names an entry of a folder and nothing else.
bool IsPlainNode(std::string_view node) {
  // Refusing "/" and ".." keeps an appended or renamed leaf directly inside its folder. An
  // embedded NUL is refused because c_str() would end the path there, so the system would see a
  // different name.
  return !node.empty() && node != "." && node != ".." &&
         node.find('/') == std::string_view::npos && node.find('\0') == std::string_view::npos;
}

// The lexical form every path is kept in: single separators, none at the end.
std::string Tidy(std::string_view path) {
  // "//usr//lib/" becomes "/usr/lib": a separator following another is skipped, then trailing ones
  // are popped. The pop stops at one character, so "/" survives. "." and ".." are left in place.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The separator is added only when base does not end in one, so "/" and "etc" give "/etc", not
// "//etc". The node is not checked here; callers do that first.
std::string Join(const std::string& base, std::string_view node) {
  std::string out = base;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(node);
  return out;
}

// The parent folder's path; false for the root.
bool ParentPath(const std::string& path, std::string* parent) {
  // "/usr/lib" gives "/usr". "/usr" has its only slash at index 0, where the substring would be
  // empty, so "/" is given instead. *parent is untouched when the answer is false.
  if (path.size() <= 1) return false;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  *parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  return true;
}

// Expects a path in Tidy's form: a trailing slash would give an empty leaf. The root has no leaf
// and gives "".
std::string LeafOf(const std::string& path) {
  if (path.size() <= 1) return {};
  return path.substr(path.rfind('/') + 1);
}

// errno of stat/lstat, 0 on success.
int StatPath(const std::string& path, struct stat* info, bool follow) {
  int rv = follow ? ::stat(path.c_str(), info) : ::lstat(path.c_str(), info);
  return rv == 0 ? 0 : errno;
}

// Whether the file at `path` is of the kind `test` accepts; a file that
// cannot be asked about is the system's error.
template <typename Test>
nsresult IsOfKind(const std::string& path, bool follow, Test test, bool* result) {
  // *result is written only when the file could be asked, so callers set it to false beforehand.
  // With follow off, the mode is that of the link itself.
  struct stat info {};
  int err = StatPath(path, &info, follow);
  if (err != 0) return NS_ErrorFromErrno(err);
  *result = test(info.st_mode);
  return NS_OK;
}

// Uses lstat, so a symbolic link whose target is gone still counts as taking up the name. Any
// failure, not just a missing entry, reads as false.
bool PathExists(const std::string& path) {
  struct stat info {};
  return StatPath(path, &info, false) == 0;
}

nsresult FromErrorCode(const std::error_code& ec) { return NS_ErrorFromErrno(ec.value()); }

// Folders for Create: search bits wherever a read bit is asked for, and full
// rights for the owner so the entry below can be made.
mode_t ParentMode(std::uint32_t permissions) {
  // For example, 0640 has read bits 0440, shifted right by two to 0110, which gives 0750. Masking
  // with 0777 keeps set-id and sticky bits off the parent folders, though CreateEntry passes them
  // on for the entry itself.
  mode_t mode = static_cast<mode_t>(permissions & 0777);
  return mode | ((mode & 0444) >> 2) | 0700;
}

// Makes the missing folders above path, never path itself. It recurses upwards until it meets an
// existing folder or the root, then creates folders on the way back, so each mkdir finds its own
// parent in place.
nsresult MakeParents(const std::string& path, mode_t mode) {
  std::string parent;
  if (!ParentPath(path, &parent)) return NS_OK;
  struct stat info {};
  int err = StatPath(parent, &info, true);
  if (err == 0) return S_ISDIR(info.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  // Only a missing parent is worth creating; any other error, such as denied access, would hit
  // mkdir too.
  if (err != ENOENT) return NS_ErrorFromErrno(err);
  nsresult rv = MakeParents(parent, mode);
  if (NS_FAILED(rv)) return rv;
  // EEXIST is accepted because another process may have made the same folder since the stat above.
  if (::mkdir(parent.c_str(), mode) != 0 && errno != EEXIST) return NS_ErrorFromErrno(errno);
  return NS_OK;
}

// Makes exactly one entry and fails if the name is taken: mkdir does so by itself, a file needs
// O_EXCL. CreateUnique relies on this to learn that a candidate is in use. The process umask still
// applies to the mode.
nsresult CreateEntry(const std::string& path, std::uint32_t type, std::uint32_t permissions) {
  mode_t mode = static_cast<mode_t>(permissions & 07777);
  if (type == nsIFile::DIRECTORY_TYPE) {
    if (::mkdir(path.c_str(), mode) != 0) return NS_ErrorFromErrno(errno);
    return NS_OK;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return NS_ErrorFromErrno(errno);
  ::close(fd);
  return NS_OK;
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUTF8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Byte text[end] would be the first one dropped. While it is a continuation byte (10xxxxxx) the
  // cut is inside a character and moves back. Cutting "aé" (61 C3 A9) to 2 bytes finds A9 at index
  // 2, steps to C3 at index 1 and leaves "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Whether `inner` is `outer` or lies inside it, following symbolic links
// where the paths exist.
bool SameOrInside(const std::string& outer, const std::string& inner) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, as a copy target's usually
  // do not. If it fails, the comparison falls back to the text alone.
  fs::path a = fs::weakly_canonical(outer, ec);
  if (ec) a = fs::path(outer).lexically_normal();
  fs::path b = fs::weakly_canonical(inner, ec);
  if (ec) b = fs::path(inner).lexically_normal();
  std::string as = Tidy(a.string());
  std::string bs = Tidy(b.string());
  if (as == bs) return true;
  // The added slash makes the match end at a component boundary: "/a/b" holds "/a/b/c" but not
  // "/a/bc". The root already ends in one.
  std::string prefix = as == "/" ? as : as + "/";
  return bs.compare(0, prefix.size(), prefix) == 0;
}

// The target of a copy or move: folder and leaf, checked.
nsresult ResolveTarget(const std::string& self, nsIFile* newParent, const nsACString& newName,
                       std::string* parent, std::string* target) {
  // A null newParent means the folder self is in, so only the name changes; an empty newName keeps
  // the present leaf. Both together name self again, which MoveToNative answers as a success.
  if (newParent) {
    nsCString parentPath;
    nsresult rv = newParent->GetNativePath(parentPath);
    if (NS_FAILED(rv)) return rv;
    if (parentPath.empty()) return NS_ERROR_NOT_INITIALIZED;
    *parent = parentPath;
  } else if (!ParentPath(self, parent)) {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  // The root has an empty leaf, so copying or moving it without a new name fails the check below.
  std::string leaf = newName.empty() ? LeafOf(self) : std::string(newName);
  if (!IsPlainNode(leaf)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  *target = Join(*parent, leaf);
  return NS_OK;
}

// Used for the target folder of a copy or move. Unlike MakeParents it takes no mode: new folders
// get the default rights of create_directories, less the umask. A link to a folder is accepted as
// one.
nsresult EnsureFolder(const std::string& folder) {
  struct stat info {};
  int err = StatPath(folder, &info, true);
  if (err == 0) return S_ISDIR(info.st_mode) ? NS_OK : NS_ERROR_FILE_NOT_DIRECTORY;
  if (err != ENOENT) return NS_ErrorFromErrno(err);
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec ? FromErrorCode(ec) : NS_OK;
}

// The source is examined with lstat, so a link is copied as a link and not as the file it points
// at; copy_symlinks does the same for links inside a folder.
nsresult CopyEntry(const std::string& source, const std::string& target) {
  struct stat info {};
  int err = StatPath(source, &info, false);
  if (err != 0) return NS_ErrorFromErrno(err);
  std::error_code ec;
  if (S_ISLNK(info.st_mode)) {
    fs::copy_symlink(source, target, ec);
  } else if (S_ISDIR(info.st_mode)) {
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  } else {
    // With copy_options::none an existing target is an error rather than being overwritten.
    fs::copy_file(source, target, fs::copy_options::none, ec);
  }
  if (ec) {
    // The target did not exist before: what is there now is our partial copy.
    std::error_code ignored;
    fs::remove_all(target, ignored);
    return FromErrorCode(ec);
  }
  return NS_OK;
}

// rename(2) that never replaces an existing target.
int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  // The kernel checks and renames in one step here, so success or an ordinary error is final.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // ENOSYS means the kernel lacks the call, EINVAL typically that the file system does not support
  // the flag; both go on to the check and plain rename below.
  if (errno != ENOSYS && errno != EINVAL) return errno;
#endif
  if (PathExists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Returns from the method that uses it. Methods with a result pointer check and clear that first,
// so the caller finds a defined value even with this error.
#define NS_ENSURE_INITIALIZED() \
  do {                          \
    if (mPath.empty()) return NS_ERROR_NOT_INITIALIZED; \
  } while (0)

// --- naming ---------------------------------------------------------------

nsresult nsLocalFile::InitWithNativePath(const nsACString& path) {
  // Relative paths are refused, so no result depends on the current directory. A refused path
  // leaves the old mPath as it was.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  mPath = Tidy(path);
  return NS_OK;
}

nsresult nsLocalFile::InitWithPath(const nsAString& path) {
  return InitWithNativePath(NS_ConvertUTF16toUTF8(path));
}

nsresult nsLocalFile::InitWithFile(nsILocalFile* file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  nsCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  return InitWithNativePath(path);
}

// The descriptor is simply the path, so it can be taken and restored whether or not the file
// exists, and it does not follow a file that is moved.
nsresult nsLocalFile::GetPersistentDescriptor(nsACString& descriptor) {
  return GetNativePath(descriptor);
}

nsresult nsLocalFile::SetPersistentDescriptor(const nsACString& descriptor) {
  return InitWithNativePath(descriptor);
}

// Adds exactly one component; "a/b" is refused here and belongs in AppendRelativeNativePath. The
// entry need not exist.
nsresult nsLocalFile::AppendNative(const nsACString& node) {
  NS_ENSURE_INITIALIZED();
  if (!IsPlainNode(node)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  mPath = Join(mPath, node);
  return NS_OK;
}

nsresult nsLocalFile::Append(const nsAString& node) {
  return AppendNative(NS_ConvertUTF16toUTF8(node));
}

nsresult nsLocalFile::AppendRelativeNativePath(const nsACString& relative) {
  NS_ENSURE_INITIALIZED();
  if (relative.empty()) return NS_OK;
  if (relative.front() == '/' || relative.find('\0') != std::string::npos) {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  // Check every component before changing anything.
  std::vector<std::string_view> nodes;
  // The views point into relative, so nothing is copied until the whole text has passed. "a//./b/"
  // yields the nodes "a" and "b"; a ".." anywhere fails with mPath unchanged.
  std::string_view rest(relative);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view node = rest.substr(0, slash);
    // Without the npos case, slash + 1 would wrap round to 0 and the last component would be read
    // forever.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (node.empty() || node == ".") continue;
    if (node == "..") return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    nodes.push_back(node);
  }
  for (std::string_view node : nodes) mPath = Join(mPath, node);
  return NS_OK;
}

nsresult nsLocalFile::AppendRelativePath(const nsAString& relative) {
  return AppendRelativeNativePath(NS_ConvertUTF16toUTF8(relative));
}

nsresult nsLocalFile::Normalize() {
  NS_ENSURE_INITIALIZED();
  std::error_code ec;
  // Resolves links and ".." through the part of the path that exists. The fallback works on text
  // alone and so can give a different answer where a link precedes "..".
  fs::path normal = fs::weakly_canonical(mPath, ec);
  if (ec) normal = fs::path(mPath).lexically_normal();
  // lexically_normal can leave a slash at the end ("/a/b/.." gives "/a/"), which Tidy removes to
  // keep mPath's form.
  mPath = Tidy(normal.string());
  return NS_OK;
}

nsresult nsLocalFile::GetNativeLeafName(nsACString& name) {
  NS_ENSURE_INITIALIZED();
  name = LeafOf(mPath);
  return NS_OK;
}

nsresult nsLocalFile::GetLeafName(nsAString& name) {
  NS_ENSURE_INITIALIZED();
  name = NS_ConvertUTF8toUTF16(LeafOf(mPath));
  return NS_OK;
}

// Changes only which path the object names; nothing is renamed on disk, which is MoveToNative's
// work. The root has no leaf to replace and is refused.
nsresult nsLocalFile::SetNativeLeafName(const nsACString& name) {
  NS_ENSURE_INITIALIZED();
  if (!IsPlainNode(name)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  std::string parent;
  if (!ParentPath(mPath, &parent)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  mPath = Join(parent, name);
  return NS_OK;
}

nsresult nsLocalFile::SetLeafName(const nsAString& name) {
  return SetNativeLeafName(NS_ConvertUTF16toUTF8(name));
}

nsresult nsLocalFile::GetNativePath(nsACString& path) {
  NS_ENSURE_INITIALIZED();
  path = mPath;
  return NS_OK;
}

nsresult nsLocalFile::GetPath(nsAString& path) {
  NS_ENSURE_INITIALIZED();
  path = NS_ConvertUTF8toUTF16(mPath);
  return NS_OK;
}

// Copies mPath without requiring it to be set, so a clone of an object that names nothing also
// names nothing. The two objects are independent afterwards.
nsresult nsLocalFile::Clone(nsIFile** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  auto* copy = new (std::nothrow) nsLocalFile(mPath);
  if (!copy) {
    *result = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsCOMPtr<nsIFile> owner = copy;
  // forget passes the reference held by owner to the caller, who must release it.
  owner.forget(result);
  return NS_OK;
}

// Compares text, not files: "/a/../b" and "/b" differ, as do a link and its target. Call Normalize
// on both first where that matters. A null or unset other is simply not equal, without an error.
nsresult nsLocalFile::Equals(nsIFile* other, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  if (!other) return NS_OK;
  nsCString otherPath;
  if (NS_FAILED(other->GetNativePath(otherPath))) return NS_OK;
  *result = Tidy(otherPath) == mPath;
  return NS_OK;
}

nsresult nsLocalFile::Contains(nsIFile* other, bool recursive, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  if (!other) return NS_ERROR_NULL_POINTER;
  nsCString otherPath;
  nsresult rv = other->GetNativePath(otherPath);
  if (NS_FAILED(rv)) return rv;
  // The other object may be a different nsIFile class, so its path is brought into the same form
  // before comparing.
  otherPath = Tidy(otherPath);
  if (recursive) {
    // "/a" holds "/a/b/c" when recursive but never "/ab", because the prefix is "/a/". For the
    // root an extra slash would match nothing. The size test keeps a folder from containing
    // itself.
    std::string prefix = mPath == "/" ? mPath : mPath + "/";
    *result = otherPath.size() > prefix.size() &&
              otherPath.compare(0, prefix.size(), prefix) == 0;
  } else {
    // Without recursive, only a direct child counts: its parent path must equal mPath.
    std::string parent;
    *result = ParentPath(otherPath, &parent) && parent == mPath;
  }
  return NS_OK;
}

nsresult nsLocalFile::GetParent(nsIFile** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  NS_ENSURE_INITIALIZED();
  std::string parent;
  // The root has no parent, which is reported as success with a null *result, so callers walking
  // upwards must test the pointer and not just the code.
  if (!ParentPath(mPath, &parent)) return NS_OK;
  auto* file = new (std::nothrow) nsLocalFile(parent);
  if (!file) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIFile> owner = file;
  owner.forget(result);
  return NS_OK;
}

// --- questions about the disk ---------------------------------------------

nsresult nsLocalFile::Exists(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  *result = StatPath(mPath, &info, true) == 0;
  return NS_OK;
}

nsresult nsLocalFile::IsDirectory(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  return IsOfKind(mPath, true, [](mode_t mode) { return S_ISDIR(mode); }, result);
}

nsresult nsLocalFile::IsFile(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  return IsOfKind(mPath, true, [](mode_t mode) { return S_ISREG(mode); }, result);
}

nsresult nsLocalFile::IsSymlink(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  return IsOfKind(mPath, false, [](mode_t mode) { return S_ISLNK(mode); }, result);
}

nsresult nsLocalFile::IsWritable(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  // access asks the system, so read-only mounts and access lists count, not just mode bits. It
  // judges by the real user ID rather than the effective one.
  if (::access(mPath.c_str(), W_OK) == 0) {
    *result = true;
    return NS_OK;
  }
  // Denied access and a read-only file system are plain "no" answers with NS_OK; anything else,
  // such as a missing file, is an error.
  return errno == EACCES || errno == EROFS ? NS_OK : NS_ErrorFromErrno(errno);
}

nsresult nsLocalFile::IsReadable(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  NS_ENSURE_INITIALIZED();
  if (::access(mPath.c_str(), R_OK) == 0) {
    *result = true;
    return NS_OK;
  }
  return errno == EACCES ? NS_OK : NS_ErrorFromErrno(errno);
}

nsresult nsLocalFile::GetPermissions(std::uint32_t* permissions) {
  if (!permissions) return NS_ERROR_NULL_POINTER;
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  int err = StatPath(mPath, &info, true);
  if (err != 0) return NS_ErrorFromErrno(err);
  *permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  return NS_OK;
}

nsresult nsLocalFile::SetPermissions(std::uint32_t permissions) {
  NS_ENSURE_INITIALIZED();
  // chmod follows symbolic links, so the rights of the link's target change, matching what
  // GetPermissions reads.
  if (::chmod(mPath.c_str(), static_cast<mode_t>(permissions & 07777)) != 0) {
    return NS_ErrorFromErrno(errno);
  }
  return NS_OK;
}

nsresult nsLocalFile::GetLastModifiedTime(std::int64_t* time) {
  if (!time) return NS_ERROR_NULL_POINTER;
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  // The time is in milliseconds since the Unix epoch; what is finer than a millisecond is dropped.
  int err = StatPath(mPath, &info, true);
  if (err != 0) return NS_ErrorFromErrno(err);
  *time = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
          static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1000000;
  return NS_OK;
}

nsresult nsLocalFile::SetLastModifiedTime(std::int64_t time) {
  NS_ENSURE_INITIALIZED();
  struct timespec times[2];
  times[0].tv_sec = 0;
  // times[0] is the access time, which UTIME_OMIT leaves as it is.
  times[0].tv_nsec = UTIME_OMIT;
  if (time == 0) {
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
  } else {
    std::int64_t seconds = time / 1000;
    std::int64_t millis = time % 1000;
    // tv_nsec may not be negative, but % keeps the sign of time. For -1500, seconds is -1 and
    // millis -500; the adjustment makes them -2 and 500, the same instant, which
    // GetLastModifiedTime reads back as -1500.
    if (millis < 0) {
      millis += 1000;
      seconds -= 1;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(millis * 1000000);
  }
  if (::utimensat(AT_FDCWD, mPath.c_str(), times, 0) != 0) return NS_ErrorFromErrno(errno);
  return NS_OK;
}

// Follows links, and gives 0 for a folder or anything else that is not a regular file, whatever
// size the system records for it.
nsresult nsLocalFile::GetFileSize(std::int64_t* size) {
  if (!size) return NS_ERROR_NULL_POINTER;
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  int err = StatPath(mPath, &info, true);
  if (err != 0) return NS_ErrorFromErrno(err);
  *size = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
  return NS_OK;
}

nsresult nsLocalFile::SetFileSize(std::int64_t size) {
  NS_ENSURE_INITIALIZED();
  if (size < 0) return NS_ERROR_INVALID_ARG;
  // Works both ways: a smaller size cuts the file, a larger one extends it with zero bytes. A
  // missing file is an error and is not created.
  if (::truncate(mPath.c_str(), static_cast<off_t>(size)) != 0) return NS_ErrorFromErrno(errno);
  return NS_OK;
}

nsresult nsLocalFile::GetDirectoryEntries(nsISimpleEnumerator** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  NS_ENSURE_INITIALIZED();
  std::error_code ec;
  fs::directory_iterator it(mPath, ec);
  if (ec) return FromErrorCode(ec);
  std::vector<std::string> names;
  // On a read error, increment makes the iterator equal to end, so the loop stops and the test
  // after it tells an error from a complete listing.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return FromErrorCode(ec);
  // The system gives entries in no set order; sorting by bytes makes the result repeatable, with
  // "B" before "a". "." and ".." are never among them.
  std::sort(names.begin(), names.end());
  std::vector<nsCOMPtr<nsISupports>> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    nsCOMPtr<nsIFile> file = new (std::nothrow) nsLocalFile(Join(mPath, name));
    if (!file) return NS_ERROR_OUT_OF_MEMORY;
    files.emplace_back(file.get());
  }
  return NS_NewArrayEnumerator(std::move(files), result);
}

// --- changes on the disk ----------------------------------------------------

nsresult nsLocalFile::Create(std::uint32_t type, std::uint32_t permissions) {
  NS_ENSURE_INITIALIZED();
  if (type != NORMAL_FILE_TYPE && type != DIRECTORY_TYPE) return NS_ERROR_INVALID_ARG;
  // Tested before MakeParents so that a taken name is reported at once. CreateEntry still refuses
  // a name that appears in between. Parent folders made here stay even if the entry then fails.
  if (PathExists(mPath)) return NS_ERROR_FILE_ALREADY_EXISTS;
  nsresult rv = MakeParents(mPath, ParentMode(permissions));
  if (NS_FAILED(rv)) return rv;
  return CreateEntry(mPath, type, permissions);
}

nsresult nsLocalFile::CreateUnique(std::uint32_t type, std::uint32_t permissions) {
  NS_ENSURE_INITIALIZED();
  if (type != NORMAL_FILE_TYPE && type != DIRECTORY_TYPE) return NS_ERROR_INVALID_ARG;
  // Tries the plain name first. This also makes the missing parents, so the numbered tries below
  // can go straight to CreateEntry.
  nsresult rv = Create(type, permissions);
  if (rv != NS_ERROR_FILE_ALREADY_EXISTS) return rv;

  std::string parent;
  if (!ParentPath(mPath, &parent)) return NS_ERROR_FILE_ALREADY_EXISTS;
  std::string leaf = LeafOf(mPath);
  std::string stem = leaf;
  std::string extension;
  std::size_t dot = leaf.rfind('.');
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar-1.gz". A leading dot is
  // no extension, so ".profile" becomes ".profile-1", and a folder "v1.2" becomes "v1.2-1".
  if (type == NORMAL_FILE_TYPE && dot != std::string::npos && dot != 0) {
    stem = leaf.substr(0, dot);
    extension = leaf.substr(dot);
  }
  for (int n = 1; n < kMaxUniqueTries; ++n) {
    std::string suffix = "-" + std::to_string(n) + extension;
    if (suffix.size() >= kMaxLeafBytes) return NS_ERROR_FILE_NAME_TOO_LONG;
    // Only the stem is shortened, so number and extension survive. With "-1.txt" (6 bytes) the
    // stem may use 249 bytes, and one byte less once the number has two digits.
    std::string candidate = CutUTF8(stem, kMaxLeafBytes - suffix.size()) + suffix;
    std::string path = Join(parent, candidate);
    rv = CreateEntry(path, type, permissions);
    if (NS_SUCCEEDED(rv)) {
      mPath = path;
      return NS_OK;
    }
    // Only a taken name is worth another number; other errors would come back for every candidate.
    if (rv != NS_ERROR_FILE_ALREADY_EXISTS) return rv;
  }
  return NS_ERROR_FILE_ALREADY_EXISTS;
}

nsresult nsLocalFile::Remove(bool recursive) {
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  // lstat makes a link to a folder take the unlink branch, so the link goes and the folder stays.
  int err = StatPath(mPath, &info, false);
  if (err != 0) return NS_ErrorFromErrno(err);
  if (!S_ISDIR(info.st_mode)) {
    return ::unlink(mPath.c_str()) == 0 ? NS_OK : NS_ErrorFromErrno(errno);
  }
  if (!recursive) {
    if (::rmdir(mPath.c_str()) == 0) return NS_OK;
    // POSIX lets rmdir report a folder with entries as EEXIST, which in this place means "not
    // empty" rather than "already exists".
    return errno == EEXIST ? NS_ERROR_FILE_DIR_NOT_EMPTY : NS_ErrorFromErrno(errno);
  }
  // remove_all does not follow symbolic links: a link inside the folder
  // loses the link, never what it points at.
  std::error_code ec;
  fs::remove_all(mPath, ec);
  return ec ? FromErrorCode(ec) : NS_OK;
}

nsresult nsLocalFile::CopyToNative(nsIFile* newParent, const nsACString& newName) {
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  int err = StatPath(mPath, &info, false);
  if (err != 0) return NS_ErrorFromErrno(err);
  std::string parent;
  std::string target;
  nsresult rv = ResolveTarget(mPath, newParent, newName, &parent, &target);
  if (NS_FAILED(rv)) return rv;
  // Has to come before EnsureFolder, which could otherwise create folders inside the source.
  // Copying a folder into itself would also keep meeting its own output. mPath keeps naming the
  // source after a copy.
  if (S_ISDIR(info.st_mode) && SameOrInside(mPath, target)) return NS_ERROR_INVALID_ARG;
  if (PathExists(target)) return NS_ERROR_FILE_ALREADY_EXISTS;
  rv = EnsureFolder(parent);
  if (NS_FAILED(rv)) return rv;
  return CopyEntry(mPath, target);
}

nsresult nsLocalFile::MoveToNative(nsIFile* newParent, const nsACString& newName) {
  NS_ENSURE_INITIALIZED();
  struct stat info {};
  int err = StatPath(mPath, &info, false);
  if (err != 0) return NS_ErrorFromErrno(err);
  std::string parent;
  std::string target;
  nsresult rv = ResolveTarget(mPath, newParent, newName, &parent, &target);
  if (NS_FAILED(rv)) return rv;
  // Moving a file to where it already is succeeds without touching the disk; the checks below
  // would otherwise refuse it as an existing target.
  if (target == mPath) return NS_OK;
  if (S_ISDIR(info.st_mode) && SameOrInside(mPath, target)) return NS_ERROR_INVALID_ARG;
  if (PathExists(target)) return NS_ERROR_FILE_ALREADY_EXISTS;
  rv = EnsureFolder(parent);
  if (NS_FAILED(rv)) return rv;
  err = RenameNoReplace(mPath, target);
  // rename cannot cross file systems and says so with EXDEV.
  if (err == EXDEV) {
    // Another file system: copy, then drop the original only once the copy is whole.
    rv = CopyEntry(mPath, target);
    if (NS_FAILED(rv)) return rv;
    std::error_code ec;
    fs::remove_all(mPath, ec);
    if (ec) return FromErrorCode(ec);
  } else if (err != 0) {
    return NS_ErrorFromErrno(err);
  }
  // Reached only when the whole move is done. After any earlier error the object still names the
  // source, even if the copy is complete and only removing the original failed.
  mPath = target;
  return NS_OK;
}

// --- creation -----------------------------------------------------------------

nsresult nsLocalFileConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // file holds a reference during QueryInterface, which takes another for the caller. If the
  // interface is refused, releasing file deletes the object.
  nsCOMPtr<nsLocalFile> file = new (std::nothrow) nsLocalFile();
  if (!file) return NS_ERROR_OUT_OF_MEMORY;
  return file->QueryInterface(iid, result);
}

nsresult NS_NewNativeLocalFile(const nsACString& path, nsILocalFile** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsLocalFile> file = new (std::nothrow) nsLocalFile();
  if (!file) return NS_ERROR_OUT_OF_MEMORY;
  // An empty path is allowed and gives an object that names nothing, to be set later with an Init
  // method. A bad path returns the error with *result null, and the object is released.
  if (!path.empty()) {
    nsresult rv = file->InitWithNativePath(path);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsILocalFile> local = file.get();
  local.forget(result);
  return NS_OK;
}

nsresult NS_NewLocalFile(const nsAString& path, nsILocalFile** result) {
  return NS_NewNativeLocalFile(NS_ConvertUTF16toUTF8(path), result);
}

static const nsBuiltinComponentRegistration sLocalFileRegistration{
    "nsLocalFile", NS_LOCAL_FILE_CID, NS_LOCAL_FILE_CONTRACTID, nsLocalFileConstructor};
