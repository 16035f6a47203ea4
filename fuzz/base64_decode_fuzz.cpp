// Base64 decoding of arbitrary text must agree with a plain reading of the
// rules (one or two trailing "=" dropped from a text whose length is a
// multiple of 4, "=" as 0 elsewhere, failure on a foreign character or a lone
// trailing one), must write no more than length * 3 / 4 bytes into a
// caller's buffer (an exact-size PR_Malloc block, so AddressSanitizer sees an
// overrun), and must end an allocated result with a zero byte.
#include <prmem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "appcore/buffers/plCodec.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;
  return -1;
}

std::optional<std::vector<std::uint8_t>> Reference(const char* text, size_t size) {
  if (size % 4 == 0 && size > 0 && text[size - 1] == '=') {
    --size;
    if (text[size - 1] == '=') {
      --size;
    }
  }
  std::vector<int> values;
  for (size_t i = 0; i < size; ++i) {
    if (Value(text[i]) < 0) {
      return std::nullopt;
    }
    values.push_back(Value(text[i]));
  }
  if (size % 4 == 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const int v : values) {
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
      bytes.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // A length of 0 means "measure a zero-terminated text", which fuzz input is not.
  if (size == 0) {
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(data);
  const PRUint32 length = static_cast<PRUint32>(size);
  const auto expected = Reference(text, size);

  PRUint8* allocated = PL_Base64DecodeSpecial(text, length, nullptr);
  Check((allocated != nullptr) == expected.has_value());
  if (allocated != nullptr) {
    Check(expected->empty() || std::memcmp(allocated, expected->data(), expected->size()) == 0);
    Check(allocated[expected->size()] == 0);
    PR_Free(allocated);
  }

  // The documented room, from the length before any "=" is dropped.
  const size_t room = size * 3 / 4;
  auto* exact = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(room > 0 ? room : 1)));
  PRUint8* result = PL_Base64DecodeSpecial(text, length, exact);
  Check(result == (expected ? exact : nullptr));
  if (expected) {
    Check(expected->size() <= room);
    Check(expected->empty() || std::memcmp(exact, expected->data(), expected->size()) == 0);
  }
  PR_Free(exact);
  return 0;
}
