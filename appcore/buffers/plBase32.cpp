#include <prmem.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// For whole groups: each character's value already shifted to its place in
// the 40-bit group, one table per place, with bit 63 set for a skipped
// character so a single test covers all eight.
constexpr std::uint64_t kSkipBit = std::uint64_t{1} << 63;

constexpr std::array<std::array<std::uint64_t, 256>, 8> MakePlaceTables() {
  std::array<std::array<std::uint64_t, 256>, 8> tables{};
  for (int place = 0; place < 8; ++place) {
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t value = kDecodeTable[static_cast<size_t>(c)];
      tables[static_cast<size_t>(place)][static_cast<size_t>(c)] =
          value == kSkip ? kSkipBit : static_cast<std::uint64_t>(value) << (35 - 5 * place);
    }
  }
  return tables;
}

constexpr std::array<std::array<std::uint64_t, 256>, 8> kPlaceTables = MakePlaceTables();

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
  // Big-endian in memory, top 40 bits first: one 4-byte and one 1-byte store.
  std::uint64_t word = bits40 << 24;
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  std::memcpy(out, &word, 5);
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

std::size_t pl_base32::CountSymbols(const char* text, std::size_t size) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time by ranges: a letter other than L and O in either case,
  // or a digit 2 to 9. Bytes from 0x80 up compare as negative and match nothing.
  const __m128i caseFold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i beforeA = _mm_set1_epi8('A' - 1), afterZ = _mm_set1_epi8('Z' + 1);
  const __m128i letterL = _mm_set1_epi8('L'), letterO = _mm_set1_epi8('O');
  const __m128i before2 = _mm_set1_epi8('2' - 1), after9 = _mm_set1_epi8('9' + 1);
  for (; size - i >= 16; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i u = _mm_and_si128(c, caseFold);
    const __m128i letter = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi8(u, letterL), _mm_cmpeq_epi8(u, letterO)),
        _mm_and_si128(_mm_cmpgt_epi8(u, beforeA), _mm_cmplt_epi8(u, afterZ)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, before2), _mm_cmplt_epi8(c, after9));
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit)))));
  }
#endif
  for (; i < size; ++i) {
    count += IsSymbol(text[i]);
  }
  return count;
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
        const std::uint64_t group =
            kPlaceTables[0][in[0]] | kPlaceTables[1][in[1]] | kPlaceTables[2][in[2]] |
            kPlaceTables[3][in[3]] | kPlaceTables[4][in[4]] | kPlaceTables[5][in[5]] |
            kPlaceTables[6][in[6]] | kPlaceTables[7][in[7]];
        if (group & kSkipBit) {
          break;
        }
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
