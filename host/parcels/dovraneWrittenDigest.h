#ifndef DOVRANE_WRITTEN_DIGEST_H
#define DOVRANE_WRITTEN_DIGEST_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The SHA-256 of a file being written (a download), from the bytes its
// writer writes, hashed on a thread of its own as they come: once the last
// byte is written only what is still queued is left to hash.
//
// The writer tells each write after it made it (Wrote, with the bytes).
// Bytes that continue the in-order prefix are copied into a bounded queue
// and hashed from there; the file is never read for them. What cannot be
// hashed in order from memory is remembered as a range of the file and read
// back from it when the prefix reaches it, once: bytes written ahead of the
// prefix (out of order), bytes that came while the queue stayed full (a
// writer in order waits up to kRoomWaitMs for room first), and the bytes a
// resumed run keeps. A write over bytes seen before (a rewrite)
// starts the hash again, from the file. So the digest is always that of the
// file's bytes, whatever the order of the writes; memory stays within the
// queue and a bounded number of ranges (beyond it the digest gives up: see
// Finish).
//
// Wrote, Resume and Finish come from one writer thread; Done is called on
// the digest's own thread.
class DovraneWrittenDigest {
 public:
  // ok with the fingerprint ("sha256:" and 64 lower-case hex digits) of the
  // file's first `size` bytes, or not ok with a one-line error (the file
  // cannot be read, or the writes were too scattered to follow).
  using Done = std::function<void(bool ok, const std::string& fingerprint,
                                  const std::string& error)>;
  // Where the hashed bytes came from.
  struct Share {
    std::uint64_t copied = 0;    // from the writes, in order
    std::uint64_t readBack = 0;  // read back from the file
    unsigned restarts = 0;       // rewrites that started the hash again
  };

  static constexpr std::size_t kBlockSize = 1u << 20;  // one queued copy, one read
  static constexpr std::size_t kQueueBlocks = 16;      // the queue's bound: 16 MiB
  static constexpr std::size_t kMaxRanges = 1024;      // ranges remembered at once
  // How long a write in order waits for room in a full queue before its
  // bytes are left to be read back. Far longer than one block takes to hash
  // on a machine with time to spare; short enough that a hash starved of
  // the processor does not hold the download back with it.
  static constexpr long kRoomWaitMs = 20;

  // The file at `path` keeps its first `prefix` bytes; the writes come after
  // them (0: the file is written anew). The prefix is read back at once.
  DovraneWrittenDigest(std::string path, std::uint64_t prefix);
  ~DovraneWrittenDigest();  // stops and waits for the thread; Done is not called
  DovraneWrittenDigest(const DovraneWrittenDigest&) = delete;
  DovraneWrittenDigest& operator=(const DovraneWrittenDigest&) = delete;

  // `size` bytes at `data` were written at byte `offset` of the file.
  void Wrote(std::uint64_t offset, const char* data, std::size_t size);
  // A new run keeps the file's first `offset` bytes and writes from there:
  // what was seen beyond them is forgotten, what lies below and was not
  // seen is read back.
  void Resume(std::uint64_t offset);
  // The file is complete at `size` bytes: everything of it not hashed yet
  // is (read back where it was never written in sight), then `done` is
  // called once. Only the first call counts.
  void Finish(std::uint64_t size, Done done);

  // Bytes hashed so far, and where they came from.
  std::uint64_t Hashed() const;
  Share Counts() const;

 private:
  struct Block {
    std::uint64_t offset = 0;  // where its bytes lie in the file
    std::size_t used = 0;
    std::unique_ptr<char[]> data;
  };

  void Run();
  // Under mMutex.
  void Remember(std::uint64_t from, std::uint64_t to);
  void StartOver(std::uint64_t to);  // everything below `to` is read back anew
  void ForgetFrom(std::uint64_t offset);
  void Advance();
  bool Overlaps(std::uint64_t from, std::uint64_t to) const;
  bool Enqueue(std::uint64_t offset, const char* data, std::size_t size);
  void DropQueue();

  const std::string mPath;
  mutable std::mutex mMutex;  // guards everything below but mThread
  std::condition_variable mWake;  // the digest's thread: more to do, or stop
  std::condition_variable mRoom;  // the writer: the queue has room again
  std::deque<Block> mQueue;                          // copies to hash, in file order
  std::size_t mQueued = 0;                           // bytes in mQueue
  std::vector<std::unique_ptr<char[]>> mFree;        // blocks to reuse
  std::map<std::uint64_t, std::uint64_t> mWritten;   // start -> end: in the file, to read back
  std::uint64_t mHashed = 0;                         // bytes [0, mHashed) are hashed
  std::uint64_t mClaimed = 0;                        // and those the thread is hashing now
  std::uint64_t mInOrder = 0;                        // [0, mInOrder) is hashed, queued or remembered
  unsigned mGeneration = 0;                          // counts the hash's fresh starts
  bool mLost = false;                                // too many ranges: the digest gave up
  bool mStop = false;
  bool mFinishing = false;
  std::uint64_t mFinalSize = 0;
  Done mDone;
  Share mShare;
  std::thread mThread;
};

#endif
