/*
 * Feeds short property texts to NS_ParseProperties and compares the table it returns with the
 * entries expected. The first three tests loop over rows of name, text and entries: one for line
 * shapes and separators, one for backslash escapes, one for lines joined by a trailing backslash.
 * The last test checks UTF-8 input directly. ExpectTable does the comparing throughout, and the
 * row name goes into the trace, so a failure tells which row it came from. Rows share no state,
 * and a failed row does not stop the ones after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/intl/internal/nsPropertiesParser.h"

namespace {

struct Entry {
  std::u16string key;
  std::u16string value;
};

// ASCII as it stands, anything else as its code in decimal (\u{252}), for traces.
std::string Printable(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
  }
  return out;
}

// The size check together with a lookup of each expected key makes this an exact match, provided
// the expected keys are distinct. That is why the "last key wins" row lists one entry for its two
// lines.
void ExpectTable(const nsPropertiesTable& table, const std::vector<Entry>& expected) {
  EXPECT_EQ(table.size(), expected.size());
  for (const Entry& entry : expected) {
    SCOPED_TRACE(Printable(entry.key));
    auto found = table.find(entry.key);
    // Stops before found is dereferenced at the end of the table. ASSERT_NE returns from this
    // helper alone, so the calling test still goes on to its next row.
    ASSERT_NE(found, table.end()) << "missing key";
    EXPECT_EQ(found->second, entry.value) << Printable(found->second);
  }
}

TEST(PropertiesParserTest, ReadsEachKindOfLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> entries;
  };
  // A separator is at most one '=' or ':' with the blanks around it. In "a==b" the first '=' ends
  // the key and the second is kept, giving "=b". Blanks after the text belong to it, while those
  // before the key are dropped.
  const Case cases[] = {
      {"equals", "a=b", {{u"a", u"b"}}},
      {"blanks around equals", "a  =  b", {{u"a", u"b"}}},
      {"colon", "a: b", {{u"a", u"b"}}},
      {"blank alone", "a b c", {{u"a", u"b c"}}},
      {"tab separator", "a\tb", {{u"a", u"b"}}},
      {"blanks then equals", "a \t = \t b", {{u"a", u"b"}}},
      {"second equals is text", "a==b", {{u"a", u"=b"}}},
      {"colon after equals is text", "a=:b", {{u"a", u":b"}}},
      {"trailing blanks stay", "a = b  ", {{u"a", u"b  "}}},
      {"leading blanks of line", "   \t a=b", {{u"a", u"b"}}},
      {"key alone", "lonely", {{u"lonely", u""}}},
      {"key and separator alone", "a =   ", {{u"a", u""}}},
      {"empty key", "=b", {{u"", u"b"}}},
      {"hash comment", "# a=b\nc=d", {{u"c", u"d"}}},
      {"bang comment", "  ! a=b\nc=d", {{u"c", u"d"}}},
      {"hash inside text", "a=b # c", {{u"a", u"b # c"}}},
      {"hash inside key", "a#b=c", {{u"a#b", u"c"}}},
      {"blank lines", "\n\n  \n\t\na=b\n\n", {{u"a", u"b"}}},
      {"CRLF lines", "a=b\r\nc=d\r\n", {{u"a", u"b"}, {u"c", u"d"}}},
      {"CR lines", "a=b\rc=d", {{u"a", u"b"}, {u"c", u"d"}}},
      {"last key wins", "a=1\na=2", {{u"a", u"2"}}},
      {"nothing", "", {}},
      {"only comments", "# one\n! two\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTable(NS_ParseProperties(c.text), c.entries);
  }
}

TEST(PropertiesParserTest, ReadsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"control characters", R"(a=1\t2\n3\r4\f5)", {{u"a", u"1\t2\n3\r4\f5"}}},
      {"backslash", R"(a=C:\\dir\\file)", {{u"a", u"C:\\dir\\file"}}},
      {"unicode", R"(a=\u00fc\u00DF\u20ac)", {{u"a", u"\u00fc\u00df\u20ac"}}},
      {"surrogate pair", R"(a=\ud83d\ude00)", {{u"a", u"\U0001F600"}}},
      {"unicode then digits", R"(a=\u00e91234)", {{u"a", u"\u00e91234"}}},
      {"short unicode is a plain u", R"(a=\u12)", {{u"a", u"u12"}}},
      {"unicode with a non-digit", R"(a=\u12g4x)", {{u"a", u"u12g4x"}}},
      {"unicode in key", R"(\u0041b=c)", {{u"Ab", u"c"}}},
      {"other escapes stand for themselves", R"(a=\q\"\'\#\!)", {{u"a", u"q\"'#!"}}},
      {"escaped separators in key", R"(a\=b\:c\ d=e)", {{u"a=b:c d", u"e"}}},
      {"escaped leading blank of text", R"(a=\  b)", {{u"a", u"  b"}}},
      {"escaped hash starts no comment", "\\#a=b", {{u"#a", u"b"}}},
      {"percent stays", "a=%S and %1$S and %%", {{u"a", u"%S and %1$S and %%"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTable(NS_ParseProperties(c.text), c.entries);
  }
}

TEST(PropertiesParserTest, JoinsContinuedLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> entries;
  };
  // What counts is whether the run of backslashes before the line end is odd. In the "odd
  // backslashes" row there are three: the first two make one backslash and the third joins the
  // lines, giving 1\2. Leading blanks of the joined line are dropped, so a blank wanted between
  // the words must stand before the backslash.
  const Case cases[] = {
      {"text goes on", "a=one \\\n    two\nb=c", {{u"a", u"one two"}, {u"b", u"c"}}},
      {"CRLF continuation", "a=one\\\r\n  two\r\n", {{u"a", u"onetwo"}}},
      {"CR continuation", "a=one\\\r  two", {{u"a", u"onetwo"}}},
      {"several lines", "a=1\\\n 2\\\n\t3", {{u"a", u"123"}}},
      {"continued line that looks like a comment", "a=1\\\n  # 2", {{u"a", u"1# 2"}}},
      {"even backslashes end the line", "a=1\\\\\nb=2", {{u"a", u"1\\"}, {u"b", u"2"}}},
      {"odd backslashes go on", "a=1\\\\\\\n2", {{u"a", u"1\\2"}}},
      {"key goes on", "ke\\\n   y=v", {{u"key", u"v"}}},
      {"separator goes on", "a \\\n  = \\\n  b", {{u"a", u"b"}}},
      {"backslash at the end of the text", "a=b\\", {{u"a", u"b"}}},
      {"comment never goes on", "# note \\\na=b", {{u"a", u"b"}}},
      {"continuation onto an empty last line", "a=b\\\n", {{u"a", u"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTable(NS_ParseProperties(c.text), c.entries);
  }
}

TEST(PropertiesParserTest, ReadsUtf8) {
  // A byte-order mark is no part of the first key; bad bytes still give an
  // entry, with the replacement character in place.
  ExpectTable(
      NS_ParseProperties(
          "\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F=Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x80\x9Ex\xE2\x80\x9C"),
      {{u"gr\u00fc\u00df", u"Gr\u00fc\u00df\u00e9 \u201ex\u201c"}});
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // the c would otherwise become part of it.
  ExpectTable(NS_ParseProperties("a=b\xFF"
                                 "c\nd=e"),
              {{u"a", u"b\uFFFDc"}, {u"d", u"e"}});
  // Four UTF-8 bytes become a surrogate pair, two units in the stored text.
  ExpectTable(NS_ParseProperties("smile=\xF0\x9F\x98\x80"), {{u"smile", u"\U0001F600"}});
}

}  // namespace
