/*
 * Replaces a file in one step: the contents go to a temporary file beside the target, are flushed,
 * and are then renamed over it, so a reader opening the path finds the old file or the new one,
 * whole. One errno value runs through NS_WriteFileAtomically; once it is set, the later steps are
 * skipped and the temporary file is removed.
 */
#include "platform/io/nsAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/io/nsLocalFile.h"

namespace {

// Stays set for later writes too, until a test sets step 0.
int sFaultStep = 0;   // step that fails next, 0 for none
int sFaultError = 0;  // errno it fails with

enum Step { kCreate = 1, kWrite = 2, kFlush = 3, kRename = 4 };

// errno for an injected failure of `step`, else 0.
int Injected(int step) { return sFaultStep == step ? sFaultError : 0; }

int WriteAllBytes(int fd, std::string_view bytes) {
  // write may take only part of the bytes, or be interrupted by a signal before taking any.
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

}  // namespace

void NS_SetAtomicWriteFaultForTesting(int step, int error) {
  sFaultStep = step;
  sFaultError = error;
}

nsresult NS_WriteFileAtomically(const nsACString& path, std::string_view contents,
                                std::uint32_t permissions) {
  if (path.empty() || path.front() != '/' || path.back() == '/') {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  std::size_t slash = path.rfind('/');
  // "/a/b.txt" gives the folder "/a" and the temporary "/a/.b.txt.tmp-XXXXXX"; for "/b.txt" the
  // folder is "/" itself.
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  // Hidden, in the same folder (so the rename stays on one file system).
  std::string temporary = folder + (folder == "/" ? "" : "/") + "." + path.substr(slash + 1) +
                          ".tmp-XXXXXX";

  int err = Injected(kCreate);
  int fd = -1;
  if (err == 0) {
    // Replaces the X's in place, so `temporary` then holds the real name that rename and unlink
    // need.
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) err = errno;
  }
  if (err != 0) return NS_ErrorFromErrno(err);

  // mkostemp creates the file for its owner only; fchmod sets the wanted bits without regard to
  // the umask.
  if (::fchmod(fd, static_cast<mode_t>(permissions & 0777)) != 0) err = errno;
  if (err == 0) err = Injected(kWrite);
  if (err == 0) err = WriteAllBytes(fd, contents);
  if (err == 0) err = Injected(kFlush);
  // Must come before the rename, or a crash could leave the new name on incomplete contents.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Runs after a failure too, so the descriptor is not leaked, and keeps the first error.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) err = Injected(kRename);
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return NS_ErrorFromErrno(err);
  }
  // Make the rename itself durable; a failure here loses nothing written.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return NS_OK;
}
