/*
 * Percent-encodes and decodes URL text one byte at a time. A table built at compile time holds,
 * for each byte value, a mask of the URL parts where that byte may stand unescaped. Escaping looks
 * bytes up there; unescaping needs only the hex helper and its flags. Neither direction reports
 * failure: a malformed escape has its "%" escaped by the one and copied unchanged by the other.
 */
#include <array>

#include "platform/net/nsNetUtil.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint32_t kAllParts = esc_Scheme | esc_Username | esc_Password | esc_Host |
                                    esc_Directory | esc_FileBaseName | esc_FileExtension |
                                    esc_Param | esc_Query | esc_Ref;

// For each byte, the parts in which it may stand literally.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  auto allow = [&table](const char* chars, std::uint32_t parts) {
    // Parts are ORed in, so calls add up: "-" gets its scheme bit from one call and the rest from
    // another. A byte that no call names keeps 0 and is escaped in every part.
    for (const char* c = chars; *c; ++c) table[static_cast<unsigned char>(*c)] |= parts;
  };
  constexpr const char* kAlpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr const char* kDigit = "0123456789";
  allow(kAlpha, kAllParts);
  allow(kDigit, kAllParts);
  allow("+-.", esc_Scheme);
  std::uint32_t notScheme = kAllParts & ~esc_Scheme;
  allow("-._~", notScheme);
  // Sub-delimiters, except ";" which starts the param of a path.
  allow("!$&'()*+,=", notScheme);
  allow(";", esc_Username | esc_Password | esc_Host | esc_Param | esc_Query | esc_Ref);
  allow(":", esc_Password | esc_Directory | esc_FileBaseName | esc_FileExtension | esc_Param |
                 esc_Query | esc_Ref);
  allow("@",
        esc_Directory | esc_FileBaseName | esc_FileExtension | esc_Param | esc_Query | esc_Ref);
  allow("/", esc_Directory | esc_Query | esc_Ref);
  allow("?", esc_Query | esc_Ref);
  return table;
}

constexpr std::array<std::uint32_t, 256> kAllowed = MakeTable();

}  // namespace

nsCString NS_EscapeURL(std::string_view text, std::uint32_t flags) {
  // Drops the behaviour flags; left in, they would match no table entry and every byte would be
  // escaped.
  std::uint32_t parts = flags & kAllParts;
  bool forced = (flags & esc_Forced) != 0;
  nsCString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // With several parts given, a byte must be allowed in all of them: "/" with esc_Directory |
    // esc_Param becomes "%2F", since the param lacks it.
    bool literal = parts != 0 && (kAllowed[c] & parts) == parts;
    if (c == '%' && !forced) {
      // An escape that is already there stays, so escaping twice is harmless.
      literal = i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  return out;
}

nsCString NS_UnescapeURL(std::string_view text, std::uint32_t flags) {
  nsCString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      auto byte = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      bool decode = true;
      if ((flags & esc_OnlyASCII) && (byte < 0x20 || byte > 0x7E)) decode = false;
      if ((flags & esc_OnlyNonASCII) && byte < 0x80) decode = false;
      if ((flags & esc_SkipControl) && (byte < 0x20 || byte == 0x7F)) decode = false;
      // A refused escape falls through and only its "%" is copied; the digits follow as ordinary
      // bytes. Decoded output is not scanned again, so "%2541" gives "%41".
      if (decode) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}
