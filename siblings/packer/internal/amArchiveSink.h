#ifndef AM_ARCHIVE_SINK_H
#define AM_ARCHIVE_SINK_H

#include <gnutls/crypto.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/xpcom/nsError.h"

// Where the archive's bytes go: a file, and SHA-256 over the same bytes.
//
// The bytes are gathered into blocks of kSlotSize, so the file is written
// in large pieces however small the pieces handed in. Hashing is as slow as
// writing, so it runs on a thread of its own: each full block goes to the
// hash thread and is written to the file from the same memory meanwhile.
// The blocks form a ring of kSlots; a block is filled again only once the
// hash is through with it. Memory is the ring, kSlots * kSlotSize bytes.
//
// One thread writes (Write, Finish); the hash thread is the sink's own.
class amArchiveSink {
 public:
  // A block fits the core's second-level cache, so the bytes a read just
  // put there are still there when they are written out and hashed: packing
  // 1 GiB ran about 1.5 times faster than with 1 MiB blocks, which spill.
  static constexpr std::size_t kSlotSize = 128u << 10;
  static constexpr std::size_t kSlots = 32;

  amArchiveSink() = default;
  amArchiveSink(const amArchiveSink&) = delete;
  amArchiveSink& operator=(const amArchiveSink&) = delete;
  // Stops the hash thread if Finish did not run; the file is left to the
  // caller.
  ~amArchiveSink();

  // Starts hashing into a sink over `fd` (open for writing; the sink does
  // not close it). NS_ERROR_OUT_OF_MEMORY, or NS_ERROR_FAILURE when the hash
  // or the thread cannot be made.
  nsresult Open(int fd);
  // Takes all `length` bytes for the file and the hash. The first write
  // failure is kept and answered from then on (a full disk is
  // NS_ERROR_FILE_NO_DEVICE_SPACE).
  nsresult Write(const void* data, std::size_t length);
  // Where the next bytes go, and how many fit there (at least one): bytes
  // read straight into this room and then handed to Write from the same
  // address are taken without a copy. Valid until the next Write. Null when
  // the sink is not open.
  std::uint8_t* Room(std::size_t* room);
  // The first write failure, or NS_OK.
  nsresult Status() const { return mStatus; }
  // Waits for the hash of everything written; the digest and the byte count
  // are valid after NS_OK. Once only.
  nsresult Finish(std::array<std::uint8_t, 32>& digest, std::uint64_t& written);

 private:
  struct Slot {
    std::unique_ptr<std::uint8_t[]> mBytes;  // kSlotSize bytes
    std::size_t mLength = 0;                 // bytes filled
  };

  void HashLoop();
  void Stop();
  // Makes a free block the one being filled, waiting for the hash if the
  // ring is full.
  void TakeSlot();
  // Hands the block being filled to the hash and writes it to the file.
  nsresult Flush();

  int mFd = -1;                   // the archive file, not owned
  gnutls_hash_hd_t mHash = nullptr;  // SHA-256 of everything handed over
  std::uint64_t mWritten = 0;     // bytes written to the file
  nsresult mStatus = NS_OK;       // first write failure

  std::vector<Slot> mSlots;       // the ring
  Slot* mFilling = nullptr;       // the block being filled, if any
  std::mutex mLock;               // guards the counters below
  std::condition_variable mFilled;  // a slot was filled, or the end came
  std::condition_variable mFreed;   // a slot was hashed
  std::uint64_t mHead = 0;        // slots filled so far
  std::uint64_t mTail = 0;        // slots hashed so far
  bool mClosing = false;          // no more slots will come
  std::thread mHasher;            // runs HashLoop
};

#endif
