#ifndef DOVRANE_FILE_DIGEST_H
#define DOVRANE_FILE_DIGEST_H

#include <cstdint>
#include <functional>
#include <string>

// The SHA-256 of a received archive, in the stub's fingerprint form
// ("sha256:" and 64 lower-case hex digits), through GnuTLS's hash (which
// uses the processor's SHA instructions where there are some). Blocking;
// any thread.

// Called after the first block, then at most ten times a second, and at the
// end, with the bytes hashed and the file's size; answering false stops the
// hashing (the result is then a failure).
using DovraneDigestProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Hashes the whole file at `path`. False with a one-line `error` when it
// cannot be read (or `progress` stopped it).
bool DovraneHashFile(const std::string& path, std::string& fingerprint, std::string& error,
                     const DovraneDigestProgress& progress = {});

// Whether two fingerprints name the same digest (the hex digits in either
// case).
bool DovraneSameFingerprint(const std::string& left, const std::string& right);

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Hashes a file while another writer appends to it (a download), on a
// thread of its own, so that once the last byte has arrived only the tail
// is left to hash. It reads from the start up to the file's current size,
// and waits for more. The writer must only append from where the follower
// started (a download that starts again below what was hashed needs a new
// follower: see Hashed).
class DovraneDigestFollower {
 public:
  // Called on the follower's thread: ok with the fingerprint of the file's
  // first `size` bytes, or not ok (the file cannot be read, or it shrank
  // under the follower) with a one-line error.
  using Done = std::function<void(bool ok, const std::string& fingerprint,
                                  const std::string& error)>;

  explicit DovraneDigestFollower(std::string path);
  ~DovraneDigestFollower();  // stops and waits for the thread
  DovraneDigestFollower(const DovraneDigestFollower&) = delete;
  DovraneDigestFollower& operator=(const DovraneDigestFollower&) = delete;

  // The file is complete at `size` bytes: hash up to there and call `done`
  // once. Only the first call counts.
  void Finish(std::uint64_t size, Done done);
  // Bytes hashed so far.
  std::uint64_t Hashed() const { return mHashed.load(); }

 private:
  void Run();

  const std::string mPath;
  std::atomic<std::uint64_t> mHashed{0};
  std::mutex mMutex;                // guards the three below
  std::condition_variable mWake;
  bool mStop = false;
  bool mFinishing = false;
  std::uint64_t mFinalSize = 0;
  Done mDone;                       // set by Finish
  std::thread mThread;
};

#endif
