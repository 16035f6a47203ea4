/*
 * Turns the UTF-8 text of a ".properties" file into a table of UTF-16 keys and values.
 * NS_ParseProperties decodes the bytes and lets a Reader walk the text; ReadAll takes each entry
 * through ReadKey, SkipSeparator and ReadValue in that order, all moving the shared position mPos.
 * Nothing is refused: a broken escape or a line without a separator still gives an entry, and a
 * later duplicate of a key replaces the earlier text.
 */
#include "platform/intl/internal/nsPropertiesParser.h"

#include "platform/xpcom/nsStringTypes.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f'; }
bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Walks the text one logical line at a time.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : mText(text) {}

  void ReadAll(nsPropertiesTable* table) {
    while (!AtEnd()) {
      SkipBlanks();
      if (AtEnd()) break;
      char16_t c = mText[mPos];
      if (IsLineEnd(c)) {
        SkipLineEnd();
        continue;
      }
      // A comment ends with its physical line; a backslash at its end does not continue it.
      if (c == u'#' || c == u'!') {
        while (!AtEnd() && !IsLineEnd(mText[mPos])) ++mPos;
        SkipLineEnd();
        continue;
      }
      // A line "abc" alone gives the key "abc" with an empty text, and a line "=x" gives an empty
      // key.
      std::u16string key = ReadKey();
      SkipSeparator();
      std::u16string value = ReadValue();
      SkipLineEnd();
      (*table)[std::move(key)] = std::move(value);
    }
  }

 private:
  bool AtEnd() const { return mPos >= mText.size(); }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(mText[mPos])) ++mPos;
  }

  void SkipLineEnd() {
    if (AtEnd()) return;
    if (mText[mPos] == u'\r') {
      ++mPos;
      if (!AtEnd() && mText[mPos] == u'\n') ++mPos;
    } else if (mText[mPos] == u'\n') {
      ++mPos;
    }
  }

  // At a backslash that ends its line: steps onto the next line's first
  // character that is not a blank.
  bool SkipContinuation() {
    if (mText[mPos] != u'\\') return false;
    // A backslash that is the last character of the text counts as a continuation too, so it is
    // dropped.
    if (mPos + 1 < mText.size() && !IsLineEnd(mText[mPos + 1])) return false;
    ++mPos;
    SkipLineEnd();
    SkipBlanks();
    return true;
  }

  // At a backslash that does not end its line (or ends the text): appends
  // what it stands for.
  void ReadEscape(std::u16string* out) {
    ++mPos;  // the backslash
    if (AtEnd()) return;
    char16_t c = mText[mPos++];
    switch (c) {
      case u't':
        *out += u'\t';
        return;
      case u'n':
        *out += u'\n';
        return;
      case u'r':
        *out += u'\r';
        return;
      case u'f':
        *out += u'\f';
        return;
      case u'u':
        break;
      default:
        *out += c;
        return;
    }
    if (mText.size() - mPos >= 4) {
      int unit = 0;
      for (std::size_t i = 0; i < 4 && unit >= 0; ++i) {
        int digit = HexValue(mText[mPos + i]);
        unit = digit < 0 ? -1 : unit * 16 + digit;
      }
      if (unit >= 0) {
        *out += static_cast<char16_t>(unit);
        mPos += 4;
        return;
      }
    }
    *out += u'u';
  }

  std::u16string ReadKey() {
    std::u16string key;
    while (!AtEnd()) {
      char16_t c = mText[mPos];
      if (c == u'\\') {
        if (!SkipContinuation()) ReadEscape(&key);
        continue;
      }
      if (c == u'=' || c == u':' || IsBlank(c) || IsLineEnd(c)) break;
      key += c;
      ++mPos;
    }
    return key;
  }

  // Blanks, at most one "=" or ":", blanks; a continuation may fall
  // anywhere in between.
  void SkipSeparator() {
    bool sawMark = false;
    while (!AtEnd()) {
      char16_t c = mText[mPos];
      if (IsBlank(c)) {
        ++mPos;
      } else if (c == u'\\' && SkipContinuation()) {
        continue;
      } else if (!sawMark && (c == u'=' || c == u':')) {
        sawMark = true;
        ++mPos;
      } else {
        break;
      }
    }
  }

  std::u16string ReadValue() {
    std::u16string value;
    while (!AtEnd()) {
      char16_t c = mText[mPos];
      // Blanks before the line end are kept as part of the text.
      if (IsLineEnd(c)) break;
      if (c == u'\\') {
        if (!SkipContinuation()) ReadEscape(&value);
        continue;
      }
      value += c;
      ++mPos;
    }
    return value;
  }

  // Not owned; the string behind it must outlive the Reader.
  std::u16string_view mText;
  std::size_t mPos = 0;  // the next code unit to read
};

}  // namespace

nsPropertiesTable NS_ParseProperties(std::string_view utf8) {
  std::u16string text = NS_ConvertUTF8toUTF16(utf8);
  std::u16string_view view = text;
  // Left in place, the byte order mark would become part of the first key.
  if (!view.empty() && view.front() == u'\uFEFF') view.remove_prefix(1);
  nsPropertiesTable table;
  Reader(view).ReadAll(&table);
  return table;
}
