/*
 * Splits a raw request path at its slashes and only then unescapes each half, so an escaped slash
 * can't act as a separator. Each segment is filtered byte by byte as it is decoded, then checked
 * again in decoded form. The results are built in locals and moved out once both halves have
 * passed.
 */
#include "siblings/servant/amServantPath.h"

#include <utility>

namespace {

// Returns -1 for anything but a hex digit, since 0 is a valid value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes a path segment may hold literally (RFC 3986 pchar without "%"),
// and bytes above 0x7F, which some clients send unescaped.
bool IsSegmentByte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':  // sub-delims
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// May leave out partly filled on failure, so the caller passes locals.
bool UnescapeSegment(std::string_view raw, std::string& out) {
  if (raw.empty()) return false;
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // Two characters must follow the "%": in "a%4", i is 1 and 1 + 2 reaches the size 3, so it
      // is refused.
      if (i + 2 >= raw.size()) return false;
      int high = HexValue(raw[i + 1]);
      int low = HexValue(raw[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (IsSegmentByte(c)) {
      out += static_cast<char>(c);
    } else {
      return false;
    }
  }
  // Checked after decoding, so "%2e%2e" (2 * 16 + 14 = 46, a dot, twice) is refused just like
  // "..".
  if (out == "." || out == "..") return false;
  for (char ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    // No separator may come out of an escape, and no escape out of a
    // second unescaping: archive names never hold "%".
    if (c == '/' || c == '\\' || c == '%' || IsControl(c)) return false;
  }
  return true;
}

}  // namespace

bool amParseServantPath(std::string_view rawPath, std::string& folder, std::string& file) {
  // The shortest valid path, "/a/b", has four characters.
  if (rawPath.size() < 4 || rawPath[0] != '/') return false;
  std::string_view rest = rawPath.substr(1);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view rawFolder = rest.substr(0, slash);
  std::string_view rawFile = rest.substr(slash + 1);
  // Refuses "/a/b/c" and also "/a/b/", whose rest after the folder is "b/".
  if (rawFile.find('/') != std::string_view::npos) return false;
  std::string folderText, fileText;
  if (!UnescapeSegment(rawFolder, folderText) || !UnescapeSegment(rawFile, fileText)) return false;
  folder = std::move(folderText);
  file = std::move(fileText);
  return true;
}
