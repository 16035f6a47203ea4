/*
 * Converts IDs between their text form and the fields of nsID, and hashes them for use as table
 * keys. Parse moves one position along the text through small readers and fills a local ID, so a
 * failed parse leaves the object unchanged. ToString writes the braced form that Parse accepts.
 */
#include "platform/xpcom/nsID.h"

#include <cstdio>
#include <cstring>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits at `pos`; false on anything else.
bool ReadHex(std::string_view text, std::size_t& pos, int digits, std::uint32_t& out) {
  if (pos + static_cast<std::size_t>(digits) > text.size()) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[pos++]);
    if (v < 0) return false;
    // Each digit moves the earlier ones up four bits: "1f" gives 1, then 0x1f. Eight digits just
    // fill the 32 bits.
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool nsID::Parse(std::string_view text) {
  bool braced = !text.empty() && text.front() == '{';
  if (braced) {
    // A lone "{" fails here, so the size is at least two when the braces are cut off.
    if (text.back() != '}') return false;
    text = text.substr(1, text.size() - 2);
  }
  // 32 hex digits and four dashes; the reads below use up exactly this length, so no trailing text
  // is accepted.
  if (text.size() != 36) return false;
  nsID id{};
  std::size_t pos = 0;
  std::uint32_t v = 0;
  if (!ReadHex(text, pos, 8, v)) return false;
  id.m0 = v;
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
  id.m1 = static_cast<std::uint16_t>(v);
  if (!Expect(text, pos, '-') || !ReadHex(text, pos, 4, v)) return false;
  id.m2 = static_cast<std::uint16_t>(v);
  if (!Expect(text, pos, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !Expect(text, pos, '-')) return false;
    if (!ReadHex(text, pos, 2, v)) return false;
    id.m3[i] = static_cast<std::uint8_t>(v);
  }
  *this = id;
  return true;
}

std::string nsID::ToString() const {
  // 38 characters with braces and dashes, plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(m0), m1, m2, m3[0], m3[1], m3[2], m3[3], m3[4], m3[5],
                m3[6], m3[7]);
  return text;
}

std::size_t nsIDHash::operator()(const nsID& id) const noexcept {
  // Packs the first three fields without overlap: m0=1, m1=2, m2=3 gives 0x0000000100020003.
  std::uint64_t a = (std::uint64_t{id.m0} << 32) | (std::uint64_t{id.m1} << 16) | id.m2;
  std::uint64_t b = 0;
  // Copies the bytes in memory order, so the hash depends on the machine's byte order and suits
  // only in-memory tables.
  std::memcpy(&b, id.m3, sizeof b);
  return static_cast<std::size_t>(a * 0x9e3779b97f4a7c15ull ^ (b + 0x7f4a7c159e3779b9ull + (a << 6)));
}
