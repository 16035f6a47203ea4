#include "host/parcels/dovraneFileDigest.h"
#include "platform/fs/nsFileErrors.h"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "host/output/dovraneMessages.h"

namespace {

constexpr std::size_t kBlock = 1u << 20;

}  // namespace

bool DovraneHashFile(const std::string& path, std::string& fingerprint, std::string& error,
                     const DovraneDigestProgress& progress) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + DovraneShown(path) + ": " + NS_SystemErrorText(errno);
    return false;
  }
  struct stat info {};
  ::fstat(fd, &info);
  const auto total = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  gnutls_hash_hd_t hash = nullptr;
  if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) {
    ::close(fd);
    error = "cannot start a SHA-256 hash";
    return false;
  }
  std::vector<unsigned char> block(kBlock);
  std::uint64_t done = 0;
  // The first block is reported at once, the rest at most ten times a second.
  std::chrono::steady_clock::time_point lastReport{};
  bool ok = true;
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + DovraneShown(path) + ": " + NS_SystemErrorText(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    gnutls_hash(hash, block.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - lastReport >= std::chrono::milliseconds(100)) {
      lastReport = now;
      if (!progress(done, total)) {
        error = "the check was stopped";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  unsigned char digest[32];
  gnutls_hash_deinit(hash, digest);
  if (!ok) return false;
  if (progress) progress(done, total);
  static constexpr char kHex[] = "0123456789abcdef";
  fingerprint = "sha256:";
  for (unsigned char byte : digest) {
    fingerprint.push_back(kHex[byte >> 4]);
    fingerprint.push_back(kHex[byte & 15]);
  }
  return true;
}

bool DovraneSameFingerprint(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(left[i])) !=
        std::tolower(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

std::string Fingerprint(const unsigned char (&digest)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  for (unsigned char byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace

DovraneDigestFollower::DovraneDigestFollower(std::string path) : mPath(std::move(path)) {
  mThread = std::thread(&DovraneDigestFollower::Run, this);
}

DovraneDigestFollower::~DovraneDigestFollower() {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    mStop = true;
  }
  mWake.notify_all();
  if (mThread.joinable()) mThread.join();
}

void DovraneDigestFollower::Finish(std::uint64_t size, Done done) {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    if (mFinishing) return;
    mFinishing = true;
    mFinalSize = size;
    mDone = std::move(done);
  }
  mWake.notify_all();
}

void DovraneDigestFollower::Run() {
  const int fd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
  std::string error;
  if (fd < 0) error = "cannot open " + DovraneShown(mPath) + ": " + NS_SystemErrorText(errno);
  gnutls_hash_hd_t hash = nullptr;
  if (error.empty() && gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) {
    error = "cannot start a SHA-256 hash";
  }
  std::vector<unsigned char> block(kBlock);
  std::uint64_t at = 0;
  Done done;
  std::uint64_t finalSize = 0;
  while (true) {
    bool finishing = false;
    {
      std::unique_lock<std::mutex> hold(mMutex);
      if (mStop) break;
      finishing = mFinishing;
      finalSize = mFinalSize;
    }
    if (!error.empty()) {
      if (finishing) break;
      std::unique_lock<std::mutex> hold(mMutex);
      mWake.wait(hold, [this] { return mStop || mFinishing; });
      continue;
    }
    struct stat info {};
    std::uint64_t limit = finishing ? finalSize : 0;
    if (!finishing) {
      if (::fstat(fd, &info) != 0) {
        error = "cannot read " + DovraneShown(mPath) + ": " + NS_SystemErrorText(errno);
        continue;
      }
      limit = static_cast<std::uint64_t>(info.st_size);
      if (limit < at) {
        error = DovraneShown(mPath) + " shrank while it was hashed";
        continue;
      }
    }
    if (at < limit) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, limit - at));
      const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // At the end already although the file should be longer.
        if (finishing) error = DovraneShown(mPath) + " is shorter than it should be";
        else if (got < 0) error = "cannot read " + DovraneShown(mPath) + ": " + NS_SystemErrorText(errno);
        continue;
      }
      gnutls_hash(hash, block.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
      mHashed.store(at);
      continue;
    }
    if (finishing) break;
    // Caught up with the writer: look again shortly.
    std::unique_lock<std::mutex> hold(mMutex);
    mWake.wait_for(hold, std::chrono::milliseconds(2), [this] { return mStop || mFinishing; });
  }
  unsigned char digest[32] = {};
  if (hash) gnutls_hash_deinit(hash, digest);
  if (fd >= 0) ::close(fd);
  {
    std::lock_guard<std::mutex> hold(mMutex);
    if (mStop) return;  // the owner is going: nobody to tell
    done = std::move(mDone);
    mDone = nullptr;
  }
  if (!done) return;
  if (error.empty() && at == finalSize) {
    done(true, Fingerprint(digest), {});
  } else {
    done(false, {}, error.empty() ? std::string("the hash did not reach the end") : error);
  }
}
