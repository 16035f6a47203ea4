/*
 * Makes text fit for one-line messages: one function escapes control bytes and cuts long text
 * between characters, the other lowers the capital that opens a message.
 */
#include "host/output/dovraneMessages.h"

#include <cctype>
#include <cstdio>

std::string DovraneShown(std::string_view text, std::size_t limit) {
  std::string shown;
  std::size_t used = 0;  // bytes of `text` taken so far
  // `limit` is held against the bytes written, escapes included, before each input byte: a line
  // break met at 199 of 200 still goes in whole and gives 203.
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
  // The lead byte tells how long its character is: a cut right after 0xC3, which needs two bytes,
  // drops that byte, while a complete character stays.
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(shown[start - 1]);
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (shown.size() - (start - 1) < needed) shown.resize(start - 1);
  }
  return shown + "...";
}

namespace {

void LowerWordAt(std::string& text, std::size_t at) {
  if (at + 1 >= text.size()) return;
  // A capitalised word, or the article "A".
  const bool word = std::isupper(static_cast<unsigned char>(text[at])) &&
                    std::islower(static_cast<unsigned char>(text[at + 1]));
  if (word || (text[at] == 'A' && text[at + 1] == ' ')) {
    text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
  }
}

}  // namespace

std::string DovraneLowerFirst(std::string message) {
  LowerWordAt(message, 0);
  const std::size_t colon = message.find(": ");
  // The first space must be the one after the colon, so only a one-word prefix counts.
  if (colon != std::string::npos && message.find(' ') > colon) LowerWordAt(message, colon + 2);
  return message;
}
