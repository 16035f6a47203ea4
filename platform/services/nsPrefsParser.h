#ifndef NS_PREFS_PARSER_H
#define NS_PREFS_PARSER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text form of prefs.js: statements
//   user_pref("name", value);
// where the name is a string literal and the value a string literal, an
// integer (32-bit, optional sign) or true/false. String literals take double
// or single quotes and the escapes \\ \" \' \n \r \t \b \f \v \0 \xHH \uHHHH
// (pairs of \u surrogates combine); other bytes stand for themselves, and
// the text is UTF-8. Blanks, // and # line comments and /* */ comments may
// appear between tokens. A leading UTF-8 byte-order mark is skipped.

struct nsPrefsEntry {
  enum Type { kBool, kInt, kString };
  std::string mName;
  Type mType = kBool;
  bool mBool = false;
  std::int32_t mInt = 0;
  std::string mString;  // UTF-8

  bool operator==(const nsPrefsEntry&) const = default;
};

struct nsPrefsParseError {
  unsigned mLine = 0;    // 1-based line where the text stops making sense
  std::string mMessage;  // what was expected there
};

// All the statements of `text`, in order, or false with the first error.
// Nothing is kept of a text with an error.
bool NS_ParsePrefs(std::string_view text, std::vector<nsPrefsEntry>* entries,
                   nsPrefsParseError* error);

// The statements for `entries`, one line each, after a short comment
// header; NS_ParsePrefs reads them back as the same entries.
std::string NS_SerializePrefs(const std::vector<nsPrefsEntry>& entries);

// A double-quoted string literal for `text`.
std::string NS_QuotePrefString(std::string_view text);

#endif
