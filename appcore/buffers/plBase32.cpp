#include <prmem.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "appcore/buffers/internal/plBase32Alphabet.h"
#include "appcore/buffers/internal/plBase32Encode.h"
#include "appcore/buffers/plCodec.h"

namespace {

using pl_base32::kDecodeTable;
using pl_base32::kSkip;

// Two symbols per 10 bits, so the encoder does four lookups per 5-byte group
// instead of eight.
using SymbolPair = std::array<char, 2>;

constexpr std::array<SymbolPair, 1024> MakePairs(const char* alphabet) {
  std::array<SymbolPair, 1024> pairs{};
  for (int bits = 0; bits < 1024; ++bits) {
    pairs[static_cast<size_t>(bits)] = {alphabet[bits >> 5], alphabet[bits & 31]};
  }
  return pairs;
}

constexpr std::array<SymbolPair, 1024> kUpperPairs = MakePairs(pl_base32::kUpperAlphabet);
constexpr std::array<SymbolPair, 1024> kLowerPairs = MakePairs(pl_base32::kLowerAlphabet);

// Symbols a final group of n bytes (index) yields; bytes a final group of n
// symbols (index) yields.
constexpr int kTailSymbols[5] = {0, 2, 4, 5, 7};
constexpr int kTailBytes[8] = {0, 1, 1, 1, 2, 3, 3, 4};

inline std::uint64_t LoadBigEndian64(const PRUint8* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Writes the 8 symbols of a 40-bit group held in the top 40 bits of `word`.
inline void EncodeGroup(const SymbolPair* pairs, std::uint64_t word, char* out) {
  std::memcpy(out + 0, pairs[word >> 54].data(), 2);
  std::memcpy(out + 2, pairs[(word >> 44) & 1023].data(), 2);
  std::memcpy(out + 4, pairs[(word >> 34) & 1023].data(), 2);
  std::memcpy(out + 6, pairs[(word >> 24) & 1023].data(), 2);
}

inline void StoreGroup(std::uint64_t bits40, PRUint8* out) {
  out[0] = static_cast<PRUint8>(bits40 >> 32);
  out[1] = static_cast<PRUint8>(bits40 >> 24);
  out[2] = static_cast<PRUint8>(bits40 >> 16);
  out[3] = static_cast<PRUint8>(bits40 >> 8);
  out[4] = static_cast<PRUint8>(bits40);
}

}  // namespace

void pl_base32::EncodeScalar(const PRUint8* source, size_t size, bool upperCase, char* out) {
  const SymbolPair* pairs = upperCase ? kUpperPairs.data() : kLowerPairs.data();
  const PRUint8* in = source;
  const PRUint8* const end = source + size;
  // An 8-byte load covers a 5-byte group as long as 8 bytes remain readable;
  // the second group of a pass reads up to in + 13.
  while (end - in >= 13) {
    EncodeGroup(pairs, LoadBigEndian64(in), out);
    EncodeGroup(pairs, LoadBigEndian64(in + 5), out + 8);
    in += 10;
    out += 16;
  }
  // The last groups, the final one possibly short: padded with zero
  // bytes, of which only the symbols that carry source bits are written.
  while (in < end) {
    const size_t take = end - in < 5 ? static_cast<size_t>(end - in) : 5;
    PRUint8 group[8] = {};
    std::memcpy(group, in, take);
    char symbols[8];
    EncodeGroup(pairs, LoadBigEndian64(group), symbols);
    const size_t written = take == 5 ? 8 : static_cast<size_t>(kTailSymbols[take]);
    std::memcpy(out, symbols, written);
    in += take;
    out += written;
  }
}

PL_EXPORT char* PL_Base32EncodeSpecial(const PRUint8* source, PRUint32 length, PRBool upperCase,
                                       char* destination) {
  size_t size = length;
  if (size == 0 && source != nullptr) {
    size = std::strlen(reinterpret_cast<const char*>(source));
  }
  if (destination == nullptr) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * 8 / 5 + 2;
    if (bytes > PR_UINT32_MAX) {
      return nullptr;
    }
    destination = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(bytes)));
    if (destination == nullptr) {
      return nullptr;
    }
    std::memset(destination, 0, static_cast<size_t>(bytes));
  }
  if (size == 0) {
    return destination;
  }

  // The wide kernel takes what it can of the front; the groups it leaves,
  // the final short one included, go through the table path.
  const size_t wide = pl_base32::EncodeGroupsWide(source, size, upperCase != 0, destination);
  pl_base32::EncodeScalar(source + wide, size - wide, upperCase != 0,
                          destination + wide / 5 * 8);
  return destination;
}

PL_EXPORT char* PL_Base32Encode(const PRUint8* source, PRUint32 length, char* destination) {
  return PL_Base32EncodeSpecial(source, length, PR_FALSE, destination);
}

PL_EXPORT PRUint8* PL_Base32Decode(const char* source, PRUint32 length, PRUint8* destination) {
  if (source == nullptr) {
    return nullptr;
  }
  const size_t size = length != 0 ? length : std::strlen(source);
  if (destination == nullptr) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * 5 / 8 + 2;
    if (bytes >= PR_UINT32_MAX) {
      return nullptr;
    }
    destination = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(bytes + 1)));
    if (destination == nullptr) {
      return nullptr;
    }
    std::memset(destination, 0, static_cast<size_t>(bytes + 1));
  }

  const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
  const unsigned char* const end = in + size;
  PRUint8* out = destination;
  std::uint64_t bits = 0;  // symbols of the group being collected
  int count = 0;           // how many
  while (in < end) {
    if (count == 0) {
      // Text without separators: whole groups at a time. Any skipped
      // character sends the group to the careful path below.
      while (end - in >= 8) {
        const std::uint8_t v0 = kDecodeTable[in[0]], v1 = kDecodeTable[in[1]];
        const std::uint8_t v2 = kDecodeTable[in[2]], v3 = kDecodeTable[in[3]];
        const std::uint8_t v4 = kDecodeTable[in[4]], v5 = kDecodeTable[in[5]];
        const std::uint8_t v6 = kDecodeTable[in[6]], v7 = kDecodeTable[in[7]];
        if ((v0 | v1 | v2 | v3 | v4 | v5 | v6 | v7) & 0x80) {
          break;
        }
        const std::uint64_t group =
            static_cast<std::uint64_t>(v0) << 35 | static_cast<std::uint64_t>(v1) << 30 |
            static_cast<std::uint64_t>(v2) << 25 | static_cast<std::uint64_t>(v3) << 20 |
            static_cast<std::uint64_t>(v4) << 15 | static_cast<std::uint64_t>(v5) << 10 |
            static_cast<std::uint64_t>(v6) << 5 | v7;
        StoreGroup(group, out);
        out += 5;
        in += 8;
      }
      if (in == end) {
        break;
      }
    }
    const std::uint8_t value = kDecodeTable[*in++];
    if (value == kSkip) {
      continue;
    }
    bits = bits << 5 | value;
    if (++count == 8) {
      StoreGroup(bits, out);
      out += 5;
      bits = 0;
      count = 0;
    }
  }
  if (count != 0) {
    bits <<= 5 * (8 - count);
    for (int i = 0; i < kTailBytes[count]; ++i) {
      *out++ = static_cast<PRUint8>(bits >> (32 - 8 * i));
    }
  }
  return destination;
}
