/*
 * Pins down how foreign text is made fit for a message: DovraneShown cuts and escapes it,
 * DovraneLowerFirst adapts its first letter. Both are checked by tables of input and exact output.
 */
#include "host/output/dovraneMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DovraneShown, KeepsAMessageOneShortLine) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string shown;
  };
  // The limit counts bytes of the text, and the dots come on top. With limit 3, "ab" and a
  // two-byte character make 4 bytes; a cut at 3 would split the character, so it moves back to 2.
  const Case cases[] = {
      {"short and plain", "report.pdf", 200, "report.pdf"},
      {"exactly the limit", std::string(10, 'a'), 10, std::string(10, 'a')},
      {"one past the limit", std::string(11, 'a'), 10, std::string(10, 'a') + "..."},
      {"line breaks and escapes", "a\nb\r\x1b[2J\x7f", 200, "a\\x0Ab\\x0D\\x1B[2J\\x7F"},
      {"a cut inside a character", "ab\xc3\xa9", 3, "ab..."},
      {"a cut after a whole character", "a\xc3\xa9z", 3, "a\xc3\xa9..."},
      {"a cut inside a four-byte character", "a\xf0\x9f\x98\x80z", 4, "a..."},
      {"empty", "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DovraneShown(c.text, c.limit), c.shown);
  }
  const std::string huge(1000000, 'x');
  EXPECT_EQ(DovraneShown(huge).size(), kDovraneQuoteLimit + 3);
}

TEST(DovraneLowerFirst, BeginsAMessageInLowerCaseButKeepsNamesAndOptions) {
  // A capital is lowered when a small letter or a blank follows it, also behind an option's
  // "--size: ". A second capital marks a name, as in PATH, and a lone "A" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"A subcommand is required", "a subcommand is required"},
      {"Could not convert: x", "could not convert: x"},
      {"--size: Value x not in range 1 to 3072", "--size: value x not in range 1 to 3072"},
      {"PATH is required", "PATH is required"},
      {"--profile: 1 required TEXT missing", "--profile: 1 required TEXT missing"},
      {"NS_ERROR_FAILURE", "NS_ERROR_FAILURE"},
      {"already lower", "already lower"},
      {"", ""},
      {"A", "A"},
  };
  for (const auto& [text, lowered] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DovraneLowerFirst(text), lowered);
  }
}

}  // namespace
