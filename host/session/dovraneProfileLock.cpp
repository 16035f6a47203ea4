/*
 * Limits a profile to one process at a time through a kernel lock on a file in it, and tells
 * others who holds it. Acquire opens the file, polls for the lock until a deadline, then replaces
 * the file's text with its own record; the descriptor kept in mFd carries the lock, so Release
 * only closes it. BusyMessage learns the holder from Inspect, which probes through its own
 * descriptor and parses the record only while the lock is held. The lines Acquire writes and those
 * ParseRecord reads must stay in step.
 */
#include "host/session/dovraneProfileLock.h"
#include "platform/fs/nsFileErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/output/dovraneMessages.h"
#include "platform/fs/nsFolders.h"

namespace {

constexpr std::size_t kMaxCommandLine = 4096;  // bytes of a command line a record keeps
// Compared before each read, so the text can end up to one chunk longer.
constexpr std::size_t kMaxRecord = 16384;      // bytes of a lock file read back

std::string LockPath(const std::string& profileDir) {
  return profileDir + (profileDir.empty() || profileDir.back() != '/' ? "/" : "") +
         DovraneProfileLock::kFileName;
}

// A whole-file write lock, to take or to ask about.
struct flock WholeFile(short type) {
  // The zeroing matters: the F_OFD_ commands refuse a lock whose l_pid is not 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however it grows, so rewriting the record does not
  // change what is locked.
  lock.l_len = 0;
  return lock;
}

bool WriteAll(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked: after 30 of 100, the other 70 go out at offset 30.
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += written;
  }
  return true;
}

std::string ReadRecord(int fd) {
  std::string text;
  char chunk[4096];
  off_t at = 0;
  while (text.size() < kMaxRecord) {
    ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

void ParseRecord(const std::string& text, DovraneLockHolder* holder) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.starts_with("pid=")) {
      long pid = 0;
      const char* first = line.data() + 4;
      auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), pid);
      // The digits must fill the line: "pid=4242" gives 4242, while "pid=42x" leaves the pid as it
      // was.
      if (ec == std::errc() && ptr == line.data() + line.size() && pid > 0) {
        holder->pid = static_cast<pid_t>(pid);
      }
    } else if (line == "role=serve") {
      holder->server = true;
    } else if (line.starts_with("command=")) {
      holder->command = std::string(line.substr(8));
    }
  }
}

std::string Reason(int error) { return NS_SystemErrorText(error); }

std::string Seconds(std::chrono::milliseconds wait) {
  // Rounds to the nearest tenth: 250 ms gives (250 + 50) / 100 = 3, "0.3 seconds"; 1000 ms gives
  // 10, "1 second".
  const auto tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (tenths == 10 ? " second" : " seconds");
}

}  // namespace

DovraneProfileLock::~DovraneProfileLock() { Release(); }

void DovraneProfileLock::Release() {
  if (mFd < 0) return;
  // Closing the only descriptor of the description drops its lock.
  ::close(mFd);
  mFd = -1;
}

DovraneProfileLock::Outcome DovraneProfileLock::Acquire(const std::string& profileDir,
                                                        const DovraneLockRecord& self,
                                                        std::chrono::milliseconds wait,
                                                        std::string* message,
                                                        std::chrono::milliseconds waitedBefore) {
  // An earlier lock is given up even if this call then fails. It must go first: a new open of the
  // same file is a separate description, which would conflict with this object's own lock.
  Release();
  // Owner-only, as the platform makes it; a failure shows in the open below.
  NS_CreateFolders(profileDir, 0700);
  const std::string path = LockPath(profileDir);
  // O_NOFOLLOW: a link planted at the name must not make us lock (or
  // truncate) a file elsewhere.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    *message = "cannot open the profile's lock file " + DovraneShown(path) + ": " +
               (error == ELOOP ? std::string("it is a symbolic link") : Reason(error));
    return Outcome::kFailed;
  }
  struct stat info {};
  // O_NOFOLLOW turns away only links; a FIFO, say, would get as far as this check.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *message = "the profile's lock file " + DovraneShown(path) + " is not a regular file";
    return Outcome::kFailed;
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    struct flock lock = WholeFile(F_WRLCK);
    // Tried before the deadline is checked, so a wait of 0 still makes one attempt. The call does
    // not block: EAGAIN or EACCES means that a conflicting lock exists.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EACCES) {
      ::close(fd);
      *message = "cannot lock the profile " + DovraneShown(profileDir) + ": " + Reason(error);
      return Outcome::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      *message = BusyMessage(profileDir, waitedBefore + wait);
      return Outcome::kBusy;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  std::string record = "pid=" + std::to_string(::getpid()) + "\n" +
                       (self.server ? "role=serve\n" : "role=command\n") + "command=" +
                       DovraneShown(self.command, kMaxCommandLine) + "\n";
  // The record is for others to read; a lock without one still locks.
  if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, record)) {
    std::fprintf(stderr, "dovrane: cannot write to the profile's lock file %s: %s\n",
                 DovraneShown(path).c_str(), Reason(errno).c_str());
  }
  // Set only on success, so IsHeld is false after kBusy or kFailed.
  mFd = fd;
  return Outcome::kAcquired;
}

std::string DovraneProfileLock::BusyMessage(const std::string& profileDir,
                                            std::chrono::milliseconds waited) {
  DovraneLockHolder holder;
  std::string ignored;
  Inspect(profileDir, &holder, &ignored);
  std::string who = holder.server ? "a running dovrane server" : "another dovrane";
  if (holder.pid > 0) {
    who += " (pid " + std::to_string(holder.pid);
    if (!holder.command.empty()) who += ": " + DovraneShown(holder.command);
    who += ")";
  } else {
    who += " (pid not known yet)";
  }
  return "the profile " + DovraneShown(profileDir) + " is in use by " + who +
         "; it was still busy after " + Seconds(waited) + ", try again later";
}

bool DovraneProfileLock::Inspect(const std::string& profileDir, DovraneLockHolder* holder,
                                 std::string* error) {
  *holder = DovraneLockHolder{};
  const std::string path = LockPath(profileDir);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing profile folder ends here too, with the holder left cleared.
    if (errno == ENOENT) return true;
    *error = "cannot open " + DovraneShown(path) + ": " + Reason(errno);
    return false;
  }
  // Asks whether a write lock would be refused, without taking one; l_type comes back as F_UNLCK
  // when nothing conflicts. Closing this descriptor leaves the holder's lock in place, since that
  // belongs to another open file description.
  struct flock probe = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    *error = "cannot examine the lock of " + DovraneShown(path) + ": " + Reason(errno);
    ::close(fd);
    return false;
  }
  if (probe.l_type != F_UNLCK) {
    holder->held = true;
    ParseRecord(ReadRecord(fd), holder);
  }
  ::close(fd);
  return true;
}

std::string DovraneProfileLock::CommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc && argv[i]; ++i) {
    std::string_view argument(argv[i]);
    const bool quote = argument.empty() ||
                       argument.find_first_of(" \t'\"\\") != std::string_view::npos;
    if (i > 0) line += ' ';
    if (!quote) {
      line += argument;
    } else {
      line += '\'';
      for (char c : argument) {
        if (c == '\'') {
          // A single quote cannot stand inside single quotes, so the quoting is closed, the quote
          // escaped and the quoting reopened: it's becomes 'it'\''s'.
          line += "'\\''";
        } else {
          line += c;
        }
      }
      line += '\'';
    }
    // Ends the work early on a long command line; the last argument may overshoot, so the limit is
    // passed to DovraneShown as well.
    if (line.size() > kMaxCommandLine) break;
  }
  return DovraneShown(line, kMaxCommandLine);
}
