#include "platform/fs/nsAtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/fs/nsFileErrors.h"

namespace {

std::atomic<int> sFaultStep{0};   // step that fails next, 0 for none
std::atomic<int> sFaultError{0};  // errno it fails with
std::mutex sSuffixLock;
std::deque<std::string> sSuffixes;  // suffixes the next names use first (tests)

enum Step { kCreate = 1, kWrite = 2, kFlush = 3, kRename = 4 };

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 6;
constexpr char kRandomAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxLinks = 40;            // as the kernel's own limit for a path
constexpr int kMaxNameAttempts = 100;    // random names tried before giving up

// errno for an injected failure of `step`, else 0.
int Injected(int step) { return sFaultStep.load() == step ? sFaultError.load() : 0; }

std::string Reason(int error) { return NS_SystemErrorText(error); }

int WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Join(const std::string& folder, std::string_view name) {
  return folder + (folder == "/" ? "" : "/") + std::string(name);
}

// Follows a chain of links at `path` to the file it ends at (which may not
// exist yet); 0 or the errno that stops it.
int ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), buffer, sizeof buffer);
    if (length < 0) {
      // Not a link (EINVAL) or nothing there yet (ENOENT): this is the file.
      if (errno == EINVAL || errno == ENOENT) {
        *target = current;
        return 0;
      }
      return errno;
    }
    if (static_cast<std::size_t>(length) == sizeof buffer) return ENAMETOOLONG;
    std::string link(buffer, static_cast<std::size_t>(length));
    if (link.empty()) return ENOENT;
    current = link.front() == '/' ? link : Join(FolderOf(current), link);
    while (current.size() > 1 && current.back() == '/') current.pop_back();
  }
  return ELOOP;
}

// Random letters and digits for a temporary name: from the kernel's pool,
// or (should that fail) from the clock and the process.
void FillRandom(char* out, std::size_t count) {
  unsigned char bytes[kRandomLength] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<std::uint64_t> sCounter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(
                            std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++sCounter * 0x9E3779B97F4A7C15ull);
    for (unsigned char& byte : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = kRandomAlphabet[bytes[i % sizeof bytes] % (sizeof kRandomAlphabet - 1)];
  }
}

// Creates a new temporary file beside `target`; its descriptor, or -1 with
// the errno in *error.
int CreateTemporary(const std::string& target, std::string* temporary, int* error) {
  const std::string folder = FolderOf(target);
  const std::string stem = "." + target.substr(target.rfind('/') + 1) + std::string(kTemporaryMark);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    char suffix[kRandomLength];
    FillRandom(suffix, sizeof suffix);
    std::string chosen(suffix, sizeof suffix);
    {
      std::lock_guard<std::mutex> hold(sSuffixLock);
      if (!sSuffixes.empty()) {
        chosen = std::move(sSuffixes.front());
        sSuffixes.pop_front();
      }
    }
    *temporary = Join(folder, stem + chosen);
    // O_EXCL makes the call fail on anything at the name, a link included
    // (dangling or not); O_NOFOLLOW says so twice.
    int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *error = errno;
      return -1;
    }
  }
  *error = EEXIST;
  return -1;
}

void SyncFolder(const std::string& folder) {
  // A failure here loses nothing written: the file is complete either way.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

void NS_SyncFolderOf(const std::string& path) {
  SyncFolder(path.find('/') == std::string::npos ? std::string(".") : FolderOf(path));
}

int NS_AtomicWriteFaultForTesting(int step) { return Injected(step); }

void NS_SetAtomicWriteFaultForTesting(int step, int error) {
  sFaultError = error;
  sFaultStep = step;
}

void NS_SetAtomicWriteSuffixesForTesting(std::vector<std::string> suffixes) {
  std::lock_guard<std::mutex> hold(sSuffixLock);
  sSuffixes.assign(suffixes.begin(), suffixes.end());
}

bool NS_IsAtomicTemporaryName(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryMark.size() + kRandomLength || name.front() != '.') {
    return false;
  }
  std::string_view tail = name.substr(name.size() - kRandomLength);
  std::string_view mark = name.substr(name.size() - kRandomLength - kTemporaryMark.size(),
                                      kTemporaryMark.size());
  if (mark != kTemporaryMark) return false;
  for (char c : tail) {
    bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

nsresult NS_WriteFileAtomically(const nsACString& path, std::string_view contents,
                                std::uint32_t permissions, std::string* failure,
                                std::uint32_t flags) {
  auto fail = [failure](int error, const std::string& what) {
    if (failure) *failure = what + ": " + Reason(error);
    return NS_ErrorFromErrno(error);
  };
  if (path.empty() || path.front() != '/' || path.back() == '/') {
    if (failure) *failure = "cannot write " + std::string(path) + ": not an absolute file path";
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  std::string target;
  int err = ResolveLinks(path, &target);
  if (err != 0) return fail(err, "cannot follow the link " + std::string(path));

  mode_t mode = static_cast<mode_t>(permissions & 07777);
  struct stat existing {};
  bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(errno, "cannot examine " + target);
  if (exists && S_ISDIR(existing.st_mode)) {
    if (failure) *failure = "cannot replace " + target + ": it is a folder";
    return NS_ERROR_FILE_IS_DIRECTORY;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // Renaming over a device or a pipe would replace it, not write to it.
    if (failure) *failure = "cannot replace " + target + ": it is not a regular file";
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  if (exists && !(flags & NS_ATOMIC_WRITE_EXACT_MODE)) mode = existing.st_mode & 07777;

  std::string temporary;
  int fd = -1;
  err = Injected(kCreate);
  if (err == 0) fd = CreateTemporary(target, &temporary, &err);
  if (err != 0) {
    return fail(err, "cannot create a temporary file beside " + target);
  }

  std::string step;
  if (exists && !(flags & NS_ATOMIC_WRITE_EXACT_MODE) &&
      (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Best effort: only the owner's group, or anything for root, is allowed.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
  }
  // After fchown, which may clear the set-id bits.
  if (::fchmod(fd, mode) != 0) {
    err = errno;
    step = "cannot set the permissions of " + temporary;
  }
  if (err == 0 && (err = Injected(kWrite)) == 0) err = WriteAllBytes(fd, contents);
  if (err != 0 && step.empty()) step = "cannot write " + temporary;
  if (err == 0 && (err = Injected(kFlush)) == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0 && step.empty()) step = "cannot flush " + temporary;
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    step = "cannot close " + temporary;
  }
  if (err == 0 && (err = Injected(kRename)) == 0 &&
      ::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
  }
  if (err != 0 && step.empty()) step = "cannot rename " + temporary + " to " + target;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return fail(err, step);
  }
  SyncFolder(FolderOf(target));
  return NS_OK;
}

nsresult NS_RemoveAtomicLeftovers(const std::string& folder, std::vector<std::string>* removed) {
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return NS_ErrorFromErrno(errno);
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    int err = errno;
    ::close(dirFd);
    return NS_ErrorFromErrno(err);
  }
  std::vector<std::string> doomed;
  while (struct dirent* entry = ::readdir(dir)) {
    if (NS_IsAtomicTemporaryName(entry->d_name)) doomed.emplace_back(entry->d_name);
  }
  for (const std::string& name : doomed) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 && removed) removed->push_back(name);
  }
  ::closedir(dir);
  return NS_OK;
}
