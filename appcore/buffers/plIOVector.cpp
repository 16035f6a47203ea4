#include "appcore/buffers/plIOVector.h"

#include <prmem.h>

#include <cstring>

namespace {

// Longest text PL_ReadStringFromBuffer hands out, terminator not counted.
constexpr PRInt32 kMaxStringBytes = 128;

// The write step every writer shares: claims `count` bytes at the end of the
// data and answers where they go, or null when nothing may be stored. A write
// that does not fit still moves `length` up to the capacity, and a write after
// an error still moves it by `count`, so a caller that ignores the status sees
// a length that tells how much it tried to write, not what is there.
PRUint8* ClaimForWrite(PLIOVector* vector, PRInt64 count) {
  if (vector->length < 0 || vector->capacity < 0) {
    // An offset into the caller's memory before the buffer: never write there.
    vector->error = 1;
    return nullptr;
  }
  const PRInt32 at = vector->length;
  const PRInt64 remaining = static_cast<PRInt64>(vector->capacity) - vector->length;
  if (remaining < count) {
    vector->error = 1;
    vector->length = vector->capacity;
  } else {
    vector->length = static_cast<PRInt32>(vector->length + count);
  }
  if (vector->error || vector->buffer == nullptr) {
    return nullptr;
  }
  return vector->buffer + at;
}

// The `count` bytes at the cursor, advancing it, or null (cursor unmoved) when
// fewer remain. Reads never pass the capacity either, so a vector whose length
// is out of order cannot make a reader leave the buffer.
const PRUint8* TakeForRead(PLIOVector* vector, PRInt32 count) {
  if (vector == nullptr || vector->buffer == nullptr || vector->offset < 0) {
    return nullptr;
  }
  const PRInt64 end = vector->length < vector->capacity ? vector->length : vector->capacity;
  if (static_cast<PRInt64>(vector->offset) + count > end) {
    return nullptr;
  }
  const PRUint8* bytes = vector->buffer + vector->offset;
  vector->offset += count;
  return bytes;
}

template <typename T>
void WriteBigEndian(PLIOVector* vector, T value) {
  constexpr int kWidth = sizeof(T);
  PRUint8* out = ClaimForWrite(vector, kWidth);
  if (out == nullptr) {
    return;
  }
  for (int i = kWidth - 1; i >= 0; --i) {
    out[i] = static_cast<PRUint8>(value);
    value = static_cast<T>(value >> 8);
  }
}

template <typename T>
void WriteLittleEndian(PLIOVector* vector, T value) {
  constexpr int kWidth = sizeof(T);
  PRUint8* out = ClaimForWrite(vector, kWidth);
  if (out == nullptr) {
    return;
  }
  for (int i = 0; i < kWidth; ++i) {
    out[i] = static_cast<PRUint8>(value);
    value = static_cast<T>(value >> 8);
  }
}

template <typename T>
T ReadBigEndian(PLIOVector* vector) {
  const PRUint8* in = TakeForRead(vector, sizeof(T));
  if (in == nullptr) {
    return 0;
  }
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>((static_cast<PRUint64>(value) << 8) | in[i]);
  }
  return value;
}

template <typename T>
T ReadLittleEndian(PLIOVector* vector) {
  const PRUint8* in = TakeForRead(vector, sizeof(T));
  if (in == nullptr) {
    return 0;
  }
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) {
    value = static_cast<T>((static_cast<PRUint64>(value) << 8) | in[i]);
  }
  return value;
}

}  // namespace

PL_EXPORT PRInt32 PL_InitIOVector(PLIOVector* vector, PRUint8* buffer, PRInt32 length,
                                  PRInt32 capacity) {
  return PL_InitIOVectorWithOffset(vector, buffer, 0, length, capacity);
}

PL_EXPORT PRInt32 PL_InitIOVectorWithOffset(PLIOVector* vector, PRUint8* buffer, PRInt32 offset,
                                            PRInt32 length, PRInt32 capacity) {
  if (vector == nullptr || buffer == nullptr) {
    return -1;
  }
  vector->buffer = buffer;
  vector->offset = offset;
  vector->length = length;
  vector->capacity = capacity;
  vector->error = static_cast<PRUint32>(offset) > static_cast<PRUint32>(capacity) ? 1 : 0;
  return 0;
}

PL_EXPORT PRInt32 PL_ClearIOVector(PLIOVector* vector) {
  if (vector == nullptr) {
    return -1;
  }
  if (vector->buffer != nullptr && vector->capacity > 0) {
    std::memset(vector->buffer, 0, static_cast<size_t>(vector->capacity));
  }
  vector->length = 0;
  vector->offset = 0;
  vector->error = 0;
  return 0;
}

PL_EXPORT PRInt32 PL_WriteToIOVector(PLIOVector* vector, const void* data, PRInt32 size) {
  if (vector == nullptr || data == nullptr || size < 0) {
    return -1;
  }
  PRUint8* out = ClaimForWrite(vector, size);
  if (out == nullptr) {
    return -1;
  }
  if (size > 0) {
    std::memcpy(out, data, static_cast<size_t>(size));
  }
  return 0;
}

PL_EXPORT PRInt32 PL_WriteStringToBuffer(PLIOVector* vector, const char* text) {
  if (text == nullptr) {
    text = "";
  }
  const size_t size = std::strlen(text) + 1;
  if (vector != nullptr && size > static_cast<size_t>(PR_INT32_MAX)) {
    // Larger than any vector can hold: the write step's "does not fit".
    ClaimForWrite(vector, static_cast<PRInt64>(size));
    return -1;
  }
  return PL_WriteToIOVector(vector, text, static_cast<PRInt32>(size));
}

PL_EXPORT void PL_WriteByteToBuffer(PLIOVector* vector, PRUint8 value) {
  WriteBigEndian<PRUint8>(vector, value);
}
PL_EXPORT void PL_WriteCharToBuffer(PLIOVector* vector, PRUint8 value)
    __attribute__((alias("PL_WriteByteToBuffer")));

PL_EXPORT void PL_WriteWordToBuffer(PLIOVector* vector, PRUint16 value) {
  WriteBigEndian<PRUint16>(vector, value);
}

PL_EXPORT void PL_WriteDoubleWordToBuffer(PLIOVector* vector, PRUint32 value) {
  WriteBigEndian<PRUint32>(vector, value);
}

PL_EXPORT void PL_WriteQuadWordToBuffer(PLIOVector* vector, PRUint64 value) {
  WriteBigEndian<PRUint64>(vector, value);
}

PL_EXPORT void PL_WriteLWordToBuffer(PLIOVector* vector, PRUint16 value) {
  WriteLittleEndian<PRUint16>(vector, value);
}

PL_EXPORT void PL_WriteLDoubleWordToBuffer(PLIOVector* vector, PRUint32 value) {
  WriteLittleEndian<PRUint32>(vector, value);
}

PL_EXPORT void PL_WriteLQuadWordToBuffer(PLIOVector* vector, PRUint64 value) {
  WriteLittleEndian<PRUint64>(vector, value);
}

PL_EXPORT PRInt32 PL_ReadFromIOVector(void* destination, PRInt32 size, PLIOVector* vector) {
  if (vector == nullptr || vector->buffer == nullptr || destination == nullptr) {
    return -1;
  }
  const PRInt64 end = vector->length < vector->capacity ? vector->length : vector->capacity;
  PRInt64 count = size < 0 || vector->offset < 0 ? 0 : size;
  if (count > 0 && vector->offset + count > end) {
    count = end - vector->offset;
    if (count < 0) {
      count = 0;
    }
  }
  if (count > 0) {
    std::memcpy(destination, vector->buffer + vector->offset, static_cast<size_t>(count));
    vector->offset += static_cast<PRInt32>(count);
  }
  return static_cast<PRInt32>(count);
}

PL_EXPORT PRUint8 PL_ReadByteFromBuffer(PLIOVector* vector) {
  return ReadBigEndian<PRUint8>(vector);
}
PL_EXPORT PRUint8 PL_ReadCharFromBuffer(PLIOVector* vector)
    __attribute__((alias("PL_ReadByteFromBuffer")));

PL_EXPORT PRUint16 PL_ReadWordFromBuffer(PLIOVector* vector) {
  return ReadBigEndian<PRUint16>(vector);
}

PL_EXPORT PRUint32 PL_ReadDoubleWordFromBuffer(PLIOVector* vector) {
  return ReadBigEndian<PRUint32>(vector);
}

PL_EXPORT PRUint64 PL_ReadQuadWordFromBuffer(PLIOVector* vector) {
  return ReadBigEndian<PRUint64>(vector);
}

PL_EXPORT PRUint16 PL_ReadLWordFromBuffer(PLIOVector* vector) {
  return ReadLittleEndian<PRUint16>(vector);
}

PL_EXPORT PRUint32 PL_ReadLDoubleWordFromBuffer(PLIOVector* vector) {
  return ReadLittleEndian<PRUint32>(vector);
}

PL_EXPORT PRUint64 PL_ReadLQuadWordFromBuffer(PLIOVector* vector) {
  return ReadLittleEndian<PRUint64>(vector);
}

PL_EXPORT char* PL_ReadStringFromBuffer(PLIOVector* vector) {
  if (vector == nullptr || vector->buffer == nullptr) {
    return nullptr;
  }
  char scratch[kMaxStringBytes];
  PRInt32 count = 0;
  const PRInt32 end = vector->length < vector->capacity ? vector->length : vector->capacity;
  // A cursor before the buffer reads as no data rather than someone else's memory.
  while (vector->offset >= 0 && count < kMaxStringBytes && vector->offset < end) {
    const PRUint8 byte = vector->buffer[vector->offset++];
    if (byte == 0 || byte == 0xFF) {
      break;
    }
    scratch[count++] = static_cast<char>(byte);
  }
  char* text = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(count) + 1));
  if (text == nullptr) {
    return nullptr;
  }
  std::memcpy(text, scratch, static_cast<size_t>(count));
  text[count] = '\0';
  return text;
}
