/*
 * Hashes a file block by block with GnuTLS and writes and compares the resulting fingerprints as
 * text. The reading loop also reports progress, and a report answered with false ends it as a
 * failure.
 */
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

// Also the grain of stopping: `progress` is asked only between reads, so a stop takes effect after
// at most one more block.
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
  // Used for reporting only; the loop reads to the end of the file whatever this says. `info`
  // starts zeroed, so a failed fstat gives 0.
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
    // A signal interrupted the read before any data came; nothing is lost by asking again.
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
  // Writes the digest and frees the handle in one call, so it must run on failure too, before `ok`
  // is looked at.
  gnutls_hash_deinit(hash, digest);
  if (!ok) return false;
  // The answer no longer matters, as the hash is complete. For an empty file this is the only
  // report.
  if (progress) progress(done, total);
  fingerprint = DovraneSha256Fingerprint(digest);
  return true;
}

std::string DovraneSha256Fingerprint(const unsigned char* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  for (std::size_t i = 0; i < 32; ++i) {
    // High half first: the byte 0xA7 becomes "a7". `digest` must point to 32 readable bytes.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

bool DovraneSameFingerprint(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold.
    if (std::tolower(static_cast<unsigned char>(left[i])) !=
        std::tolower(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

