// Runs a fuzzer-chosen series of reads (and a few writes) over a vector whose
// buffer is an exact-size PR_Malloc block and whose offset and length are
// arbitrary, including negative and past the buffer. Whatever the fields
// say, no call may touch memory outside the buffer (AddressSanitizer), reads
// must never take bytes outside [offset, min(length, capacity)), and a failed
// read must leave the cursor where it was.
#include <fuzzer/FuzzedDataProvider.h>
#include <prmem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appcore/buffers/plIOVector.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::int64_t DataEnd(const PLIOVector& v) {
  return v.length < v.capacity ? v.length : v.capacity;
}

// Checks an integer read of `width` bytes against the bytes it should take.
template <typename T>
void CheckRead(PLIOVector* v, T (*read)(PLIOVector*), int width, bool littleEndian) {
  const PRInt32 before = v->offset;
  const bool fits = before >= 0 && std::int64_t{before} + width <= DataEnd(*v);
  const T value = read(v);
  if (!fits) {
    Check(value == 0 && v->offset == before);
    return;
  }
  Check(v->offset == before + width);
  std::uint64_t expected = 0;
  for (int i = 0; i < width; ++i) {
    const int at = littleEndian ? width - 1 - i : i;
    expected = expected << 8 | v->buffer[before + at];
  }
  Check(value == static_cast<T>(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<std::uint8_t> content =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 512));
  auto* buffer = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(content.size() + 1)));
  if (!content.empty()) {
    std::memcpy(buffer, content.data(), content.size());
  }
  const PRInt32 capacity = static_cast<PRInt32>(content.size());

  PLIOVector v;
  // Mostly sensible fields, sometimes anything at all.
  const PRInt32 length = input.ConsumeBool() ? input.ConsumeIntegralInRange<PRInt32>(0, capacity)
                                             : input.ConsumeIntegral<PRInt32>();
  const PRInt32 offset = input.ConsumeBool() ? input.ConsumeIntegralInRange<PRInt32>(0, capacity)
                                             : input.ConsumeIntegral<PRInt32>();
  Check(PL_InitIOVectorWithOffset(&v, buffer, offset, length, capacity) == 0);
  Check(v.error == (static_cast<PRUint32>(offset) > static_cast<PRUint32>(capacity)));

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 11)) {
      case 0:
        CheckRead<PRUint8>(&v, PL_ReadByteFromBuffer, 1, false);
        break;
      case 1:
        CheckRead<PRUint16>(&v, PL_ReadWordFromBuffer, 2, false);
        break;
      case 2:
        CheckRead<PRUint32>(&v, PL_ReadDoubleWordFromBuffer, 4, false);
        break;
      case 3:
        CheckRead<PRUint64>(&v, PL_ReadQuadWordFromBuffer, 8, false);
        break;
      case 4:
        CheckRead<PRUint16>(&v, PL_ReadLWordFromBuffer, 2, true);
        break;
      case 5:
        CheckRead<PRUint32>(&v, PL_ReadLDoubleWordFromBuffer, 4, true);
        break;
      case 6:
        CheckRead<PRUint64>(&v, PL_ReadLQuadWordFromBuffer, 8, true);
        break;
      case 7: {
        const PRInt32 before = v.offset;
        char* text = PL_ReadStringFromBuffer(&v);
        Check(text != nullptr);
        const size_t taken = std::strlen(text);
        Check(taken <= 128);
        if (taken > 0) {
          Check(before >= 0 && std::int64_t{before} + static_cast<std::int64_t>(taken) <= DataEnd(v));
          Check(std::memcmp(text, buffer + before, taken) == 0);
        }
        // The cursor moves by the text, plus its terminator if one was met.
        Check(v.offset == before + static_cast<PRInt32>(taken) ||
              v.offset == before + static_cast<PRInt32>(taken) + 1);
        PR_Free(text);
        break;
      }
      case 8: {
        const PRInt32 want = input.ConsumeIntegralInRange<PRInt32>(-4, 600);
        const PRInt32 before = v.offset;
        auto* out = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(want > 0 ? want : 1)));
        const PRInt32 got = PL_ReadFromIOVector(out, want, &v);
        Check(got >= 0 && got <= (want > 0 ? want : 0));
        Check(v.offset == before + got);
        if (got > 0) {
          Check(before >= 0 && std::int64_t{before} + got <= DataEnd(v));
          Check(std::memcmp(out, buffer + before, static_cast<size_t>(got)) == 0);
        }
        PR_Free(out);
        break;
      }
      case 9: {
        // A write may only land in [length, capacity) and only while sound.
        const std::vector<std::uint8_t> bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
        const PRInt32 before = v.length;
        const bool sound = !v.error && before >= 0 &&
                           std::int64_t{before} + static_cast<std::int64_t>(bytes.size()) <= capacity;
        static const std::uint8_t kNothing = 0;
        const PRInt32 status = PL_WriteToIOVector(&v, bytes.empty() ? &kNothing : bytes.data(),
                                                  static_cast<PRInt32>(bytes.size()));
        Check((status == 0) == sound);
        if (sound && !bytes.empty()) {
          Check(std::memcmp(buffer + before, bytes.data(), bytes.size()) == 0);
        }
        break;
      }
      case 10:
        PL_WriteQuadWordToBuffer(&v, input.ConsumeIntegral<PRUint64>());
        Check(v.length <= capacity || v.length < 0 || v.error);
        break;
      case 11:
        // Another arbitrary cursor over the same buffer.
        v.offset = input.ConsumeIntegral<PRInt32>();
        break;
    }
  }
  PR_Free(buffer);
  return 0;
}
