// Base32 over arbitrary input, two ways:
//  - the input as text: the decoder, into a destination of exactly the
//    documented size, must agree with a plain bit-by-bit decoding of the
//    symbols it contains, and must leave a zero after them when it allocates;
//  - the input as bytes: encoding in either case, into an exact-size buffer,
//    must agree with the table path and decode back to the input.
// Destinations are exact-size PR_Malloc blocks, so AddressSanitizer catches
// any write past the documented size.
#include <prmem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appcore/buffers/internal/plBase32Alphabet.h"
#include "appcore/buffers/internal/plBase32Encode.h"
#include "appcore/buffers/plCodec.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The decoding the fast paths must match: symbols, 5 bits each, most
// significant first; a final group of n symbols keeps floor(5n / 8) bytes but
// at least one.
std::vector<std::uint8_t> Reference(const char* text, size_t size) {
  std::vector<std::uint8_t> values;
  for (size_t i = 0; i < size; ++i) {
    const std::uint8_t v = pl_base32::kDecodeTable[static_cast<unsigned char>(text[i])];
    if (v != pl_base32::kSkip) {
      values.push_back(v);
    }
  }
  std::vector<std::uint8_t> bytes;
  for (size_t group = 0; group < values.size(); group += 8) {
    const size_t n = values.size() - group < 8 ? values.size() - group : 8;
    std::uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) {
      bits = bits << 5 | (i < n ? values[group + i] : 0);
    }
    const size_t keep = n == 8 ? 5 : (n * 5 / 8 == 0 ? 1 : n * 5 / 8);
    for (size_t i = 0; i < keep; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> (32 - 8 * i)));
    }
  }
  return bytes;
}

void DecodeAsText(const std::uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const PRUint32 length = static_cast<PRUint32>(size);
  const std::vector<std::uint8_t> expected = Reference(text, size);
  size_t symbols = 0;
  for (size_t i = 0; i < size; ++i) {
    symbols += pl_base32::IsSymbol(text[i]);
  }
  Check(pl_base32::CountSymbols(text, size) == symbols);

  const size_t room = size * 5 / 8 + 2;
  auto* exact = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(room)));
  std::memset(exact, 0, room);
  Check(PL_Base32Decode(text, length, exact) == exact);
  Check(expected.size() < room);
  Check(expected.empty() || std::memcmp(exact, expected.data(), expected.size()) == 0);
  PR_Free(exact);

  PRUint8* allocated = PL_Base32Decode(text, length, nullptr);
  Check(allocated != nullptr);
  Check(expected.empty() || std::memcmp(allocated, expected.data(), expected.size()) == 0);
  Check(allocated[expected.size()] == 0);
  PR_Free(allocated);
}

void RoundTrip(const std::uint8_t* data, size_t size) {
  const size_t symbols = (size * 8 + 4) / 5;
  const size_t room = size * 8 / 5 + 2;
  for (const bool upper : {true, false}) {
    auto* text = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(room)));
    std::memset(text, 0, room);
    Check(PL_Base32EncodeSpecial(data, static_cast<PRUint32>(size), upper ? PR_TRUE : PR_FALSE,
                                 text) == text);
    Check(std::strlen(text) == symbols);

    std::vector<char> table(symbols + 1, '\0');
    pl_base32::EncodeScalar(data, size, upper, table.data());
    Check(std::memcmp(text, table.data(), symbols + 1) == 0);

    const size_t back = symbols * 5 / 8 + 2;
    auto* bytes = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(back)));
    std::memset(bytes, 0, back);
    Check(PL_Base32Decode(text, static_cast<PRUint32>(symbols), bytes) == bytes);
    Check(std::memcmp(bytes, data, size) == 0);
    PR_Free(bytes);
    PR_Free(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // A length of 0 means "measure a zero-terminated text", which fuzz input is not.
  if (size == 0) {
    return 0;
  }
  DecodeAsText(data, size);
  RoundTrip(data, size);
  return 0;
}
