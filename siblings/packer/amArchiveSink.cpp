/*
 * Gathers the archive's bytes into a ring of fixed-size blocks and writes each block to the
 * descriptor on the caller's thread while a second thread feeds the same block to SHA-256. mHead
 * counts the blocks handed over and mTail those hashed; mLock guards both. Open comes first, then
 * Write, optionally filling the space Room offers, and Finish last for the digest and size.
 */
#include "siblings/packer/internal/amArchiveSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "platform/io/nsLocalFile.h"

// The thread must have ended before the hash it uses is released. The descriptor is not closed
// here.
amArchiveSink::~amArchiveSink() {
  Stop();
  if (mHash) gnutls_hash_deinit(mHash, nullptr);
}

nsresult amArchiveSink::Open(int fd) {
  if (mHasher.joinable() || mHash) return NS_ERROR_FAILURE;
  try {
    mSlots.resize(kSlots);
    for (Slot& slot : mSlots) slot.mBytes.reset(new std::uint8_t[kSlotSize]);
  } catch (const std::bad_alloc&) {
    mSlots.clear();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (gnutls_hash_init(&mHash, GNUTLS_DIG_SHA256) < 0) {
    mHash = nullptr;
    return NS_ERROR_FAILURE;
  }
  try {
    mHasher = std::thread([this] { HashLoop(); });
  } catch (const std::system_error&) {
    // mHash stays set, so another Open is refused and the destructor releases it.
    return NS_ERROR_FAILURE;
  }
  mFd = fd;
  return NS_OK;
}

void amArchiveSink::HashLoop() {
  std::unique_lock lock(mLock);
  for (;;) {
    mFilled.wait(lock, [this] { return mTail < mHead || mClosing; });
    // Closing alone does not end the loop: blocks still queued are hashed first, or the digest
    // would miss the archive's tail.
    if (mTail == mHead) return;
    Slot& slot = mSlots[mTail % kSlots];
    // Hashing runs unlocked; the block cannot be refilled until mTail moves past it.
    lock.unlock();
    gnutls_hash(mHash, slot.mBytes.get(), slot.mLength);
    lock.lock();
    ++mTail;
    mFreed.notify_one();
  }
}

void amArchiveSink::Stop() {
  if (!mHasher.joinable()) return;
  {
    std::lock_guard lock(mLock);
    mClosing = true;
  }
  mFilled.notify_one();
  mHasher.join();
}

nsresult amArchiveSink::Write(const void* data, std::size_t length) {
  if (NS_FAILED(mStatus)) return mStatus;
  if (!mHasher.joinable()) return NS_ERROR_NOT_INITIALIZED;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    if (!mFilling) TakeSlot();
    const std::size_t piece = std::min(length, kSlotSize - mFilling->mLength);
    std::uint8_t* room = mFilling->mBytes.get() + mFilling->mLength;
    // Read into the room already: nothing to copy.
    if (room != bytes) std::memcpy(room, bytes, piece);
    mFilling->mLength += piece;
    bytes += piece;
    length -= piece;
    // A full block leaves at once, so Room always has at least one byte to offer.
    if (mFilling->mLength == kSlotSize) {
      nsresult rv = Flush();
      if (NS_FAILED(rv)) return rv;
    }
  }
  return NS_OK;
}

void amArchiveSink::TakeSlot() {
  std::unique_lock lock(mLock);
  // With four slots, mHead at 6 and mTail at 2, all are awaiting the hash and this blocks until
  // mTail reaches 3.
  mFreed.wait(lock, [this] { return mHead - mTail < kSlots; });
  mFilling = &mSlots[mHead % kSlots];
  mFilling->mLength = 0;
}

std::uint8_t* amArchiveSink::Room(std::size_t* room) {
  if (!mHasher.joinable()) {
    *room = 0;
    return nullptr;
  }
  if (!mFilling) TakeSlot();
  *room = kSlotSize - mFilling->mLength;
  return mFilling->mBytes.get() + mFilling->mLength;
}

nsresult amArchiveSink::Flush() {
  Slot* slot = std::exchange(mFilling, nullptr);
  {
    std::lock_guard lock(mLock);
    // Handed over before the disk write, so hashing and writing overlap.
    ++mHead;
  }
  mFilled.notify_one();
  // The hash reads the block too; neither changes it, and it is not filled
  // again before the hash has moved past it.
  const std::uint8_t* bytes = slot->mBytes.get();
  for (std::size_t at = 0; at < slot->mLength;) {
    const ssize_t done = ::write(mFd, bytes + at, slot->mLength - at);
    if (done < 0) {
      if (errno == EINTR) continue;
      mStatus = NS_ErrorFromErrno(errno);
      // mStatus must hold a failure code here, as later Write and Finish calls rely on it to stop.
      if (NS_SUCCEEDED(mStatus) || mStatus == NS_ERROR_INVALID_ARG) mStatus = NS_ERROR_FAILURE;
      return mStatus;
    }
    at += static_cast<std::size_t>(done);
  }
  mWritten += slot->mLength;
  return NS_OK;
}

nsresult amArchiveSink::Finish(std::array<std::uint8_t, 32>& digest, std::uint64_t& written) {
  if (!mHash) return NS_ERROR_NOT_INITIALIZED;
  // Sends the last, partly filled block; a failure shows in mStatus below.
  if (NS_SUCCEEDED(mStatus) && mFilling && mFilling->mLength > 0) Flush();
  // Joining the thread guarantees that every block is in the hash before the digest is taken.
  Stop();
  if (NS_FAILED(mStatus)) return mStatus;
  gnutls_hash_deinit(mHash, digest.data());
  mHash = nullptr;
  written = mWritten;
  return NS_OK;
}
