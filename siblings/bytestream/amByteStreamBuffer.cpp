#include "siblings/bytestream/amByteStreamBuffer.h"

#include <prmem.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr PRUint32 kMaxLength = std::numeric_limits<PRUint32>::max();
// Small appends would otherwise reallocate for each of the first few bytes.
constexpr PRUint32 kMinimumRoom = 64;

}  // namespace

NS_IMPL_ISUPPORTS(amByteStreamBuffer, amIByteStreamBuffer)

amByteStreamBuffer::~amByteStreamBuffer() {
  PR_Free(mBytes);
}

bool amByteStreamBuffer::Reserve(PRUint32 needed, PRUint32 preferred) {
  if (needed <= mCapacity) {
    return true;
  }
  const PRUint32 target = needed > preferred ? needed : preferred;
  void* grown = PR_Realloc(mBytes, target);
  if (!grown) {
    return false;
  }
  mBytes = static_cast<PRUint8*>(grown);
  std::memset(mBytes + mCapacity, 0, target - mCapacity);
  mCapacity = target;
  return true;
}

nsresult amByteStreamBuffer::GetLength(PRUint32* length) {
  if (!length) {
    return NS_ERROR_NULL_POINTER;
  }
  *length = mLength;
  return NS_OK;
}

nsresult amByteStreamBuffer::GetBuffer(PRUint8** buffer) {
  if (!buffer) {
    return NS_ERROR_NULL_POINTER;
  }
  *buffer = mBytes;
  return NS_OK;
}

nsresult amByteStreamBuffer::SetCapacity(PRUint32 capacity) {
  // An explicit size is taken as given: the caller knows how much it needs.
  return Reserve(capacity, 0) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult amByteStreamBuffer::WriteBytes(const PRUint8* bytes, PRUint32 length) {
  if (!bytes && length > 0) {
    return NS_ERROR_NULL_POINTER;
  }
  if (!Reserve(length, 0)) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The bytes may come from this buffer itself (they then lie within the
  // old room, so Reserve did not move them).
  if (length > 0) {
    std::memmove(mBytes, bytes, length);
  }
  mLength = length;
  return NS_OK;
}

nsresult amByteStreamBuffer::AppendBytes(const PRUint8* bytes, PRUint32 length) {
  if (!bytes && length > 0) {
    return NS_ERROR_NULL_POINTER;
  }
  if (length == 0) {
    return NS_OK;
  }
  if (length > kMaxLength - mLength) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  const PRUint32 needed = mLength + length;

  // Appending a part of this very buffer must survive the block moving.
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(mBytes);
  const bool inside = mBytes && address >= start && address < start + mCapacity;
  const std::uintptr_t offset = inside ? address - start : 0;

  // Doubling keeps a run of appends linear in the bytes appended.
  const std::uint64_t doubled = static_cast<std::uint64_t>(mCapacity) * 2;
  PRUint32 preferred = doubled > kMaxLength ? kMaxLength : static_cast<PRUint32>(doubled);
  if (preferred < kMinimumRoom) {
    preferred = kMinimumRoom;
  }
  if (!Reserve(needed, preferred) && !Reserve(needed, 0)) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  const PRUint8* source = inside ? mBytes + offset : bytes;
  std::memmove(mBytes + mLength, source, length);
  mLength = needed;
  return NS_OK;
}

nsresult amByteStreamBuffer_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) {
    return NS_ERROR_NULL_POINTER;
  }
  *result = nullptr;
  if (outer) {
    return NS_ERROR_NO_AGGREGATION;
  }
  auto* buffer = new (std::nothrow) amByteStreamBuffer();
  if (!buffer) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The temporary reference makes a refused query destroy the object.
  buffer->AddRef();
  const nsresult rv = buffer->QueryInterface(iid, result);
  buffer->Release();
  return rv;
}
