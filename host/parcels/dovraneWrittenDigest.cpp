/*
 * Hashes a file with SHA-256 while another thread is still writing it. The writer's calls change
 * the shared state under mMutex: bytes that continue the prefix are queued as copies, the rest
 * become ranges in mWritten, and the thread is woken. Run takes whichever holds the byte at
 * mHashed, from memory or from the file, and hashes it with the lock released. mClaimed shows the
 * writer how far that step reaches, and mGeneration shows the thread that its hash is void. Finish
 * fixes the end, and Run then fills the gaps and reports.
 */
#include "host/parcels/dovraneWrittenDigest.h"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>

#include "host/output/dovraneMessages.h"
#include "host/parcels/dovraneFileDigest.h"
#include "platform/fs/nsFileErrors.h"

DovraneWrittenDigest::DovraneWrittenDigest(std::string path, std::uint64_t prefix)
    : mPath(std::move(path)) {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    Remember(0, prefix);
  }
  // Started last, so that Run finds the prefix recorded as its first work.
  mThread = std::thread(&DovraneWrittenDigest::Run, this);
}

DovraneWrittenDigest::~DovraneWrittenDigest() {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    // Set under the lock, or the thread could test mStop, miss the notification and then sleep on.
    mStop = true;
  }
  mWake.notify_all();
  mRoom.notify_all();
  if (mThread.joinable()) mThread.join();
}

std::uint64_t DovraneWrittenDigest::Hashed() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mHashed;
}

DovraneWrittenDigest::Share DovraneWrittenDigest::Counts() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mShare;
}

void DovraneWrittenDigest::Wrote(std::uint64_t offset, const char* data, std::size_t size) {
  if (size == 0 || !data) return;
  {
    std::unique_lock<std::mutex> hold(mMutex);
    if (mLost || mFinishing) return;
    const std::uint64_t to = offset + size;
    if (Overlaps(offset, to)) {
      // The bytes seen there before are gone: what was hashed of them is
      // worth nothing, and the file alone knows what it holds now.
      StartOver(mInOrder);
      // StartOver made [0, mInOrder) one range to read back; this adds the write itself, which may
      // reach past it.
      Remember(offset, to);
    } else if (offset == mInOrder) {
      // Bytes arrive faster than SHA-256 takes them: a writer that waits a
      // moment for room copies them here, where the hash's own thread would
      // otherwise have to read them back, on the path that decides when the
      // digest is done. The wait is bounded: past it, they are read back.
      bool queued = Enqueue(offset, data, size);
      if (!queued) {
        mRoom.wait_for(hold, std::chrono::milliseconds(kRoomWaitMs), [&] {
          // One block is kept as a margin: a 3 MiB write goes on once 12 blocks or fewer are
          // queued, as 12 + 3 + 1 is 16.
          return mStop || mLost || mQueue.size() + (size + kBlockSize - 1) / kBlockSize + 1 <=
                                       kQueueBlocks;
        });
        queued = !mStop && !mLost && offset == mInOrder && Enqueue(offset, data, size);
      }
      if (queued) {
        mInOrder = to;
        Advance();
      } else if (!mLost) {
        // Remember moves mInOrder past these bytes too, so the next write still counts as in
        // order.
        Remember(offset, to);
      }
    } else {
      Remember(offset, to);
    }
  }
  mWake.notify_one();
}

void DovraneWrittenDigest::Resume(std::uint64_t offset) {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    if (mLost || mFinishing) return;
    // mClaimed, not mHashed: the thread may be hashing up to there right now without the lock.
    if (offset < mClaimed) {
      // The run rewrites bytes that were hashed (or are being hashed).
      DropQueue();
      mWritten.clear();
      // Reset first, because Advance only moves mInOrder forward and would leave it beyond offset.
      mInOrder = 0;
      StartOver(0);
    } else {
      ForgetFrom(offset);
    }
    // With mInOrder at 3 MiB and offset at 5 MiB, the 2 MiB between them are read back.
    Remember(mInOrder, offset);
  }
  mWake.notify_one();
}

void DovraneWrittenDigest::Finish(std::uint64_t size, Done done) {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    if (mFinishing) return;
    mFinishing = true;
    mFinalSize = size;
    mDone = std::move(done);
    if (mClaimed > size) {
      // The file ends before bytes that were hashed.
      DropQueue();
      mWritten.clear();
      mInOrder = 0;
      StartOver(0);
      Remember(0, size);
    } else {
      ForgetFrom(size);
    }
  }
  mWake.notify_one();
}

// --- Under mMutex ---------------------------------------------------------------

bool DovraneWrittenDigest::Overlaps(std::uint64_t from, std::uint64_t to) const {
  if (from < mInOrder) return true;
  // Ranges are disjoint and exclude their end, so two neighbours decide. With [10, 20) remembered,
  // a write of [20, 30) only touches it and is no overlap.
  auto next = mWritten.lower_bound(from);
  if (next != mWritten.end() && next->first < to) return true;
  return next != mWritten.begin() && std::prev(next)->second > from;
}

void DovraneWrittenDigest::Remember(std::uint64_t from, std::uint64_t to) {
  if (from >= to || mLost) return;
  // Merged with every range it touches, so that the ranges never overlap.
  auto at = mWritten.upper_bound(from);
  // Steps back to a range that reaches `from`. With [0, 10) and [20, 30) held, adding [10, 20)
  // leaves the single range [0, 30).
  if (at != mWritten.begin() && std::prev(at)->second >= from) --at;
  while (at != mWritten.end() && at->first <= to) {
    from = std::min(from, at->first);
    to = std::max(to, at->second);
    at = mWritten.erase(at);
  }
  mWritten.emplace(from, to);
  if (mWritten.size() > kMaxRanges) {
    // Writes this scattered are no download's: the whole file is hashed
    // once it is complete instead (the caller's fallback).
    mLost = true;
    // mLost is never cleared: later writes are ignored, and Run waits for Finish to report the
    // failure.
    mWritten.clear();
    DropQueue();
    return;
  }
  Advance();
}

// Voids the hash by raising mGeneration; the thread replaces the hash object itself, as it may be
// using it now. mInOrder is left alone, so callers that shorten the prefix set it to 0 first.
void DovraneWrittenDigest::StartOver(std::uint64_t to) {
  DropQueue();
  mHashed = 0;
  mClaimed = 0;
  ++mGeneration;
  ++mShare.restarts;
  Remember(0, to);
}

// Callers make sure that offset is not below mClaimed, so nothing already hashed is cut. A queued
// block at 4 MiB holding 1 MiB, cut at 4.5 MiB, keeps its first 512 KiB.
void DovraneWrittenDigest::ForgetFrom(std::uint64_t offset) {
  while (!mQueue.empty() && mQueue.back().offset >= offset) {
    mQueued -= mQueue.back().used;
    mFree.push_back(std::move(mQueue.back().data));
    mQueue.pop_back();
  }
  if (!mQueue.empty() && mQueue.back().offset + mQueue.back().used > offset) {
    const std::size_t keep = static_cast<std::size_t>(offset - mQueue.back().offset);
    mQueued -= mQueue.back().used - keep;
    mQueue.back().used = keep;
  }
  for (auto at = mWritten.lower_bound(offset); at != mWritten.end();) at = mWritten.erase(at);
  if (!mWritten.empty() && std::prev(mWritten.end())->second > offset) {
    std::prev(mWritten.end())->second = offset;
  }
  mInOrder = std::min(mInOrder, offset);
}

void DovraneWrittenDigest::Advance() {
  // With mInOrder at 10, a range [10, 30) moves it to 30. The range stays in mWritten, since its
  // bytes still have to be read back.
  for (;;) {
    auto at = mWritten.upper_bound(mInOrder);
    if (at == mWritten.begin() || std::prev(at)->second <= mInOrder) return;
    mInOrder = std::prev(at)->second;
  }
}

bool DovraneWrittenDigest::Enqueue(std::uint64_t offset, const char* data, std::size_t size) {
  std::size_t room = 0;  // in the last block, where it continues
  const bool continues = !mQueue.empty() && mQueue.back().offset + mQueue.back().used == offset;
  if (continues) room = kBlockSize - mQueue.back().used;
  // With 700 KiB in the last block, a write of 1500 KiB puts 324 there and needs two more blocks,
  // for 1024 and 152.
  const std::size_t rest = size > room ? size - room : 0;
  const std::size_t blocks = (rest + kBlockSize - 1) / kBlockSize;
  if (mQueue.size() + blocks > kQueueBlocks) return false;  // full: read back later
  std::size_t done = 0;
  if (continues && room > 0) {
    const std::size_t n = std::min(room, size);
    std::memcpy(mQueue.back().data.get() + mQueue.back().used, data, n);
    mQueue.back().used += n;
    done = n;
  }
  while (done < size) {
    Block block;
    if (!mFree.empty()) {
      block.data = std::move(mFree.back());
      mFree.pop_back();
    } else {
      block.data.reset(new (std::nothrow) char[kBlockSize]);
      if (!block.data) {
        // What was copied stays queued; the rest is read back.
        mQueued += done;
        // Set before Remember, whose Advance then carries mInOrder over the rest.
        mInOrder = offset + done;
        Remember(offset + done, offset + size);
        return true;
      }
    }
    block.offset = offset + done;
    block.used = std::min(kBlockSize, size - done);
    std::memcpy(block.data.get(), data + done, block.used);
    done += block.used;
    mQueue.push_back(std::move(block));
  }
  mQueued += size;
  return true;
}

void DovraneWrittenDigest::DropQueue() {
  for (Block& block : mQueue) mFree.push_back(std::move(block.data));
  mQueue.clear();
  mQueued = 0;
}

// --- The digest's thread --------------------------------------------------------------

void DovraneWrittenDigest::Run() {
  gnutls_hash_hd_t hash = nullptr;
  std::string error;
  if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) {
    hash = nullptr;
    error = "cannot start a SHA-256 hash";
  }
  int fd = -1;
  std::unique_ptr<char[]> readBlock;
  unsigned generation = 0;
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStop) {
    // The old hash holds bytes that no longer count. Deinit is what frees it, so its digest goes
    // to scrap.
    if (generation != mGeneration && error.empty()) {
      generation = mGeneration;
      unsigned char scrap[32];
      if (hash) gnutls_hash_deinit(hash, scrap);
      if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) {
        hash = nullptr;
        error = "cannot start a SHA-256 hash";
      }
    }
    // After a failure the thread stays until Finish brings the callback to report to.
    if (!error.empty() || mLost) {
      if (mFinishing) break;
      mWake.wait(lock);
      continue;
    }
    const std::uint64_t limit = mFinishing ? mFinalSize : UINT64_MAX;
    if (mHashed >= limit) break;
    // A front block further on means that bytes before it must be read back first.
    if (!mQueue.empty() && mQueue.front().offset == mHashed) {
      Block block = std::move(mQueue.front());
      mQueue.pop_front();
      mQueued -= block.used;
      mRoom.notify_one();
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.used, limit - mHashed));
      // Set before unlocking, so that Resume and Finish know these bytes are going into the hash.
      mClaimed = mHashed + n;
      lock.unlock();
      gnutls_hash(hash, block.data.get(), n);
      lock.lock();
      mFree.push_back(std::move(block.data));
      // A restart came meanwhile: mHashed belongs to the new hash and must not be overwritten.
      if (generation != mGeneration) continue;
      mHashed = mClaimed;
      mShare.copied += n;
      continue;
    }
    // Bytes that are in the file but were not seen in order; once the file
    // is complete, also the bytes no write in sight brought.
    std::uint64_t to = 0;
    auto next = mWritten.upper_bound(mHashed);
    if (next != mWritten.begin() && std::prev(next)->second > mHashed) {
      to = std::prev(next)->second;
    } else if (mFinishing) {
      to = limit;
      // Stops where remembered or queued bytes begin: with mHashed at 10 and the next range at 40,
      // the gap ends at 40.
      if (next != mWritten.end()) to = std::min(to, next->first);
      if (!mQueue.empty()) to = std::min(to, std::max(mQueue.front().offset, mHashed));
    }
    // One block at a time, so a stop or restart is noticed between reads; a 2.5 MiB range takes
    // three.
    to = std::min({to, limit, mHashed + kBlockSize});
    if (to <= mHashed) {
      mWake.wait(lock);
      continue;
    }
    const std::uint64_t from = mHashed;
    const auto want = static_cast<std::size_t>(to - from);
    mClaimed = to;
    lock.unlock();
    std::string failure;
    if (!readBlock) readBlock.reset(new (std::nothrow) char[kBlockSize]);
    if (fd < 0) fd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (!readBlock) {
      failure = "out of memory";
    } else if (fd < 0) {
      failure = "cannot open " + DovraneShown(mPath) + ": " + NS_SystemErrorText(errno);
    } else {
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(fd, readBlock.get() + got, want - got,
                                  static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failure = "cannot read " + DovraneShown(mPath) + ": " + NS_SystemErrorText(errno);
          break;
        }
        if (n == 0) {
          failure = DovraneShown(mPath) + " is shorter than it should be";
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      if (failure.empty()) gnutls_hash(hash, readBlock.get(), want);
    }
    lock.lock();
    // Tested before the failure, so an error from a read that a restart made void is dropped.
    if (generation != mGeneration) continue;
    if (!failure.empty()) {
      error = failure;
      mClaimed = mHashed;
      continue;
    }
    mHashed = to;
    mShare.readBack += want;
    // The range read back is done with; the rest of it stays.
    auto range = mWritten.upper_bound(from);
    // Looked up anew, since the writer may have merged or trimmed ranges during the read. A range
    // of 5 MiB from 0, read up to 1 MiB, becomes [1 MiB, 5 MiB).
    if (range != mWritten.begin() && std::prev(range)->second > from) {
      --range;
      const std::uint64_t end = range->second;
      mWritten.erase(range);
      if (end > to) mWritten.emplace(to, end);
    }
  }
  const bool stopped = mStop;
  const bool ok = error.empty() && !mLost && mFinishing && mHashed == mFinalSize;
  if (!ok && error.empty()) {
    error = mLost ? "the writes to " + DovraneShown(mPath) + " were too scattered to follow"
                  : "the hash did not reach the end";
  }
  // Taken under the lock but called without it, so the callback can use Hashed or Counts without a
  // deadlock.
  Done done = std::move(mDone);
  mDone = nullptr;
  lock.unlock();
  unsigned char digest[32] = {};
  if (hash) gnutls_hash_deinit(hash, digest);
  if (fd >= 0) ::close(fd);
  if (stopped || !done) return;
  if (ok) {
    done(true, DovraneSha256Fingerprint(digest), {});
  } else {
    done(false, {}, error);
  }
}
