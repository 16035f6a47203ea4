#ifndef PL_BASE32_ALPHABET_H
#define PL_BASE32_ALPHABET_H

#include <array>
#include <cstddef>
#include <cstdint>

// The slip alphabet's tables, shared by the codec and by tools that must know
// which characters the decoder counts (a streaming caller cuts its input
// after a whole number of 8-symbol groups).
namespace pl_base32 {

inline constexpr char kUpperAlphabet[] = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
inline constexpr char kLowerAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";

// Marks a character the decoder skips.
inline constexpr std::uint8_t kSkip = 0xFF;

// Symbol value of every character, either case; kSkip for the rest.
inline constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) {
    entry = kSkip;
  }
  for (int value = 0; value < 32; ++value) {
    table[static_cast<unsigned char>(kUpperAlphabet[value])] = static_cast<std::uint8_t>(value);
    table[static_cast<unsigned char>(kLowerAlphabet[value])] = static_cast<std::uint8_t>(value);
  }
  return table;
}();

inline bool IsSymbol(char c) { return kDecodeTable[static_cast<unsigned char>(c)] != kSkip; }

// How many characters of [text, text + size) the decoder counts as symbols;
// a streaming caller needs it to know how many bytes a block decodes to.
std::size_t CountSymbols(const char* text, std::size_t size);

}  // namespace pl_base32

#endif
