/*
 * Turns preference text into nsPrefsEntry values and back. NS_ParsePrefs runs a Parser once over
 * the text: Run alternates SkipBlanks and Statement, and Statement reads the name and value
 * through String, Integer or Word, all moving one shared position, mPos. The first failure is
 * recorded by Fail with its line and message, and the false result travels straight up, so parsing
 * stops there without recovery. In the other direction NS_SerializePrefs writes the statements,
 * and NS_QuotePrefString escapes strings in forms the parser reads back.
 */
#include "platform/services/nsPrefsParser.h"

#include <cstdio>
#include <limits>

namespace {

class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser. A text shorter than three bytes simply
  // compares unequal to the mark.
  explicit Parser(std::string_view text) : mText(text) {
    if (mText.substr(0, 3) == "\xEF\xBB\xBF") mPos = 3;
  }

  // Succeeds only when the text ends between statements, so an empty or comment-only text gives
  // true and no entries. Entries read before an error stay in the vector; NS_ParsePrefs shields
  // its caller by passing a local one.
  bool Run(std::vector<nsPrefsEntry>* entries) {
    for (;;) {
      if (!SkipBlanks()) return false;
      if (AtEnd()) return true;
      nsPrefsEntry entry;
      if (!Statement(&entry)) return false;
      entries->push_back(std::move(entry));
    }
  }

  nsPrefsParseError mError;

 private:
  bool AtEnd() const { return mPos >= mText.size(); }
  // Gives '\0' past the end, as a real NUL byte in the text also does; AtEnd tells the two apart.
  char Peek(std::size_t ahead = 0) const {
    return mPos + ahead < mText.size() ? mText[mPos + ahead] : '\0';
  }

  // A zero `line` stands for the current line. The constant false result lets callers fail and
  // return in one statement.
  bool Fail(const std::string& message, unsigned line = 0) {
    mError.mLine = line ? line : mLine;
    mError.mMessage = message;
    return false;
  }

  // Stops on the newline instead of passing it, so that SkipBlanks counts the line.
  void SkipToLineEnd() {
    while (!AtEnd() && mText[mPos] != '\n') ++mPos;
  }

  // Blanks and comments; false only for an unterminated comment.
  bool SkipBlanks() {
    while (!AtEnd()) {
      char c = mText[mPos];
      if (c == '\n') {
        ++mLine;
        ++mPos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++mPos;
      } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
        SkipToLineEnd();
      } else if (c == '/' && Peek(1) == '*') {
        unsigned start = mLine;
        mPos += 2;
        for (;;) {
          // mLine may have moved far on by now, so the error names the line where the comment
          // opened.
          if (AtEnd()) return Fail("comment not closed with */", start);
          if (mText[mPos] == '*' && Peek(1) == '/') {
            mPos += 2;
            break;
          }
          if (mText[mPos] == '\n') ++mLine;
          ++mPos;
        }
      } else {
        break;
      }
    }
    return true;
  }

  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  std::string_view Word() {
    std::size_t start = mPos;
    while (!AtEnd() && IsWordChar(mText[mPos])) ++mPos;
    return mText.substr(start, mPos - start);
  }

  bool Expect(char c, const char* what) {
    if (!SkipBlanks()) return false;
    if (Peek() != c || AtEnd()) return Fail(std::string("expected ") + what);
    ++mPos;
    return true;
  }

  bool Statement(nsPrefsEntry* entry) {
    std::string_view word = Word();
    if (word.empty()) return Fail("expected user_pref(");
    // The whole run of word characters is compared, so user_prefs is an unknown statement, not
    // user_pref with a stray s.
    if (word != "user_pref") {
      // A one-line message: the word is the file's, of any length.
      return Fail("unknown statement \"" + std::string(word.substr(0, 64)) +
                  (word.size() > 64 ? "...\"" : "\""));
    }
    if (!Expect('(', "( after user_pref")) return false;
    if (!SkipBlanks()) return false;
    // String takes whatever character comes first as its quote, so this check must precede the
    // call.
    if (Peek() != '"' && Peek() != '\'') return Fail("expected the preference name as a string");
    if (!String(&entry->mName)) return false;
    if (!Expect(',', ", after the preference name")) return false;
    if (!SkipBlanks()) return false;
    if (!Value(entry)) return false;
    if (!Expect(')', ") after the value")) return false;
    return Expect(';', "; at the end of the statement");
  }

  // Picks the type from the first character and sets only the matching field; the others keep
  // their defaults. Expects blanks to be skipped already.
  bool Value(nsPrefsEntry* entry) {
    char c = Peek();
    if (AtEnd()) return Fail("expected a value");
    if (c == '"' || c == '\'') {
      entry->mType = nsPrefsEntry::kString;
      return String(&entry->mString);
    }
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      entry->mType = nsPrefsEntry::kInt;
      return Integer(&entry->mInt);
    }
    std::string_view word = Word();
    if (word == "true" || word == "false") {
      entry->mType = nsPrefsEntry::kBool;
      entry->mBool = word == "true";
      return true;
    }
    return Fail("expected a string, an integer, true or false as the value");
  }

  bool Integer(std::int32_t* value) {
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
      negative = Peek() == '-';
      ++mPos;
    }
    if (!(Peek() >= '0' && Peek() <= '9') || AtEnd()) return Fail("expected digits");
    std::int64_t magnitude = 0;
    // 2147483648, one above the largest int32, because a negative number may reach that magnitude.
    // Testing after each digit also keeps the 64-bit sum from overflowing on long digit runs.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      magnitude = magnitude * 10 + (Peek() - '0');
      if (magnitude > kLimit) return Fail("integer out of the 32-bit range");
      ++mPos;
    }
    // Rejects forms such as 12ab or 0x10 here, rather than later as a missing parenthesis.
    if (!AtEnd() && IsWordChar(Peek())) return Fail("expected digits only in an integer");
    // The sign decides the boundary case: -2147483648 fits, 2147483648 does not.
    if (!negative && magnitude == kLimit) return Fail("integer out of the 32-bit range");
    *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
  }

  // Writes one code point as one to four bytes. For example 0xE9 falls in the two-byte case: 0xC0
  // | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
  static void AppendUTF8(std::string* out, std::uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // `digits` hex digits after the current position; false when they are not there.
  bool Hex(int digits, std::uint32_t* value) {
    std::uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
      char c = Peek(static_cast<std::size_t>(i));
      // Peek's '\0' is no hex digit either, but this test makes the end of the text explicit.
      if (mPos + static_cast<std::size_t>(i) >= mText.size()) return false;
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      result = result * 16 + static_cast<std::uint32_t>(digit);
    }
    // The position moves only on success, so a failed call consumes nothing.
    mPos += static_cast<std::size_t>(digits);
    *value = result;
    return true;
  }

  // Starts on the opening quote and ends just after the matching one; the other kind of quote is
  // ordinary text inside.
  bool String(std::string* out) {
    char quote = mText[mPos++];
    out->clear();
    for (;;) {
      if (AtEnd()) return Fail("string not closed");
      char c = mText[mPos++];
      if (c == quote) return true;
      // Since no string spans lines, mLine needs no counting here and still names the right line
      // in the error.
      if (c == '\n') return Fail("line break inside a string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (AtEnd()) return Fail("string not closed");
      char e = mText[mPos++];
      std::uint32_t code = 0;
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'v': out->push_back('\v'); break;
        case '0': out->push_back('\0'); break;
        case '\n': return Fail("line break inside a string");
        case 'x':
          if (!Hex(2, &code)) return Fail("expected two hex digits after \\x");
          // The two digits are a code point, not a raw byte: \xE9 appends the two bytes 0xC3 0xA9.
          AppendUTF8(out, code);
          break;
        case 'u':
          if (!Hex(4, &code)) return Fail("expected four hex digits after \\u");
          if (code >= 0xD800 && code <= 0xDBFF && Peek() == '\\' && Peek(1) == 'u') {
            // Remembers the start of the second escape. If it is no low surrogate, or is
            // malformed, the position goes back so that the main loop decodes or reports it by
            // itself.
            std::size_t save = mPos;
            mPos += 2;
            std::uint32_t low = 0;
            if (Hex(4, &low) && low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              mPos = save;
            }
          }
          // A surrogate left alone has no UTF-8 form.
          if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
          AppendUTF8(out, code);
          break;
        default:
          out->push_back(e);  // \\, \", \' and any other character stand for themselves
          break;
      }
    }
  }

  std::string_view mText;
  std::size_t mPos = 0;
  unsigned mLine = 1;
};

}  // namespace

bool NS_ParsePrefs(std::string_view text, std::vector<nsPrefsEntry>* entries,
                   nsPrefsParseError* error) {
  Parser parser(text);
  // Collects into a local vector, so the caller's entries are untouched on failure and replaced,
  // not extended, on success. Repeated names are all kept, in file order.
  std::vector<nsPrefsEntry> found;
  if (!parser.Run(&found)) {
    if (error) *error = parser.mError;
    return false;
  }
  *entries = std::move(found);
  return true;
}

std::string NS_QuotePrefString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // pass the < 0x20 test. They must go out unescaped, because \xHH reads back as a code
        // point and would turn one byte into two.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // Room for the backslash, the x, two digits and the closing NUL, as in \x1b.
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Keeps the order given, without sorting or merging. No entries gives just the header, whose //
// lines the parser skips.
std::string NS_SerializePrefs(const std::vector<nsPrefsEntry>& entries) {
  std::string out =
      "// Preferences of this profile, written by the program whenever they change.\n"
      "// One user_pref(\"name\", value); per line; edit only while the program is closed.\n\n";
  for (const nsPrefsEntry& entry : entries) {
    out += "user_pref(";
    out += NS_QuotePrefString(entry.mName);
    out += ", ";
    switch (entry.mType) {
      case nsPrefsEntry::kBool: out += entry.mBool ? "true" : "false"; break;
      case nsPrefsEntry::kInt: out += std::to_string(entry.mInt); break;
      case nsPrefsEntry::kString: out += NS_QuotePrefString(entry.mString); break;
    }
    out += ");\n";
  }
  return out;
}
