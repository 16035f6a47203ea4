#include <prmem.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "appcore/buffers/plCodec.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in every entry of a character outside the alphabet; no valid value
// reaches this bit, so one test per group finds any bad character in it.
constexpr std::uint32_t kInvalid = 0x80000000u;

// The value of each character already shifted to its place in a 24-bit group,
// so decoding a group is four lookups and three ORs.
constexpr std::array<std::uint32_t, 256> MakeTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) {
    entry = kInvalid;
  }
  for (std::uint32_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kAlphabet[value])] = value << shift;
  }
  // Padding decodes as 0 wherever it stands.
  table[static_cast<unsigned char>('=')] = 0;
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable18 = MakeTable(18);
constexpr std::array<std::uint32_t, 256> kTable12 = MakeTable(12);
constexpr std::array<std::uint32_t, 256> kTable6 = MakeTable(6);
constexpr std::array<std::uint32_t, 256> kTable0 = MakeTable(0);

// Decodes the text into out; false on a character outside the alphabet or a
// lone trailing character.
bool Decode(const unsigned char* in, size_t size, PRUint8* out) {
  const unsigned char* const groupsEnd = in + size / 4 * 4;
  while (in != groupsEnd) {
    const std::uint32_t group =
        kTable18[in[0]] | kTable12[in[1]] | kTable6[in[2]] | kTable0[in[3]];
    if (group & kInvalid) {
      return false;
    }
    out[0] = static_cast<PRUint8>(group >> 16);
    out[1] = static_cast<PRUint8>(group >> 8);
    out[2] = static_cast<PRUint8>(group);
    in += 4;
    out += 3;
  }
  switch (size % 4) {
    case 0:
      return true;
    case 2: {
      const std::uint32_t group = kTable18[in[0]] | kTable12[in[1]];
      if (group & kInvalid) {
        return false;
      }
      out[0] = static_cast<PRUint8>(group >> 16);
      return true;
    }
    case 3: {
      const std::uint32_t group = kTable18[in[0]] | kTable12[in[1]] | kTable6[in[2]];
      if (group & kInvalid) {
        return false;
      }
      out[0] = static_cast<PRUint8>(group >> 16);
      out[1] = static_cast<PRUint8>(group >> 8);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

PL_EXPORT PRUint8* PL_Base64DecodeSpecial(const char* source, PRUint32 length,
                                          PRUint8* destination) {
  if (source == nullptr) {
    return nullptr;
  }
  size_t size = length != 0 ? length : std::strlen(source);
  if (size != 0 && size % 4 == 0 && source[size - 1] == '=') {
    --size;
    if (source[size - 1] == '=') {
      --size;
    }
  }
  PRUint8* allocated = nullptr;
  if (destination == nullptr) {
    const size_t bytes = size * 3 / 4;
    if (bytes >= PR_UINT32_MAX) {
      return nullptr;
    }
    allocated = static_cast<PRUint8*>(PR_Malloc(static_cast<PRUint32>(bytes + 1)));
    if (allocated == nullptr) {
      return nullptr;
    }
    allocated[bytes] = 0;
    destination = allocated;
  }
  if (!Decode(reinterpret_cast<const unsigned char*>(source), size, destination)) {
    PR_Free(allocated);
    return nullptr;
  }
  return destination;
}
