#include "host/output/dovraneMessages.h"

#include <cstdio>

std::string DovraneShown(std::string_view text, std::size_t limit) {
  std::string shown;
  std::size_t used = 0;  // bytes of `text` taken so far
  for (; used < text.size() && shown.size() < limit; ++used) {
    const auto byte = static_cast<unsigned char>(text[used]);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  if (used == text.size()) return shown;
  // The cut may fall inside a character: drop its first bytes too.
  std::size_t start = shown.size();
  while (start > 0 && (static_cast<unsigned char>(shown[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(shown[start - 1]);
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (shown.size() - (start - 1) < needed) shown.resize(start - 1);
  }
  return shown + "...";
}
