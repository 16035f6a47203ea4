/*
 * Checks DovraneParse from the outside: it must answer false with an error text, both for texts
 * nested too deep and for values or syntax the parser cannot take. Each test walks a table of
 * labelled texts and gives every one a fresh document and error, so no case sees what another
 * left. The depth cases are built from kDovraneMaxJsonDepth and so move with it.
 */
#include "host/output/dovraneJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Depth 2 with braces around 1 gives {"a":{"a":1}}: an object needs a key at each level, an array
// does not.
std::string Nested(std::size_t depth, char open, char close, const std::string& inner) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"a\":") : "[";
  text += inner;
  text += std::string(depth, close);
  return text;
}

TEST(JsonTest, NestingBeyondTheBoundIsRefusedBeforeParsing) {
  struct Case {
    const char* label;
    std::string text;
    bool parses;
  };
  const std::size_t bound = kDovraneMaxJsonDepth;
  // The last two cases aim at slips in counting: taking the second backslash for an escape of the
  // quote would hide the brackets after it in a string, and letting 1000 stray closers count below
  // zero would make room for bound + 1 openers.
  const Case cases[] = {
      {"objects at the bound", Nested(bound, '{', '}', "1"), true},
      {"arrays at the bound", Nested(bound, '[', ']', "1"), true},
      {"objects one past it", Nested(bound + 1, '{', '}', "1"), false},
      {"arrays one past it", Nested(bound + 1, '[', ']', "1"), false},
      {"a hundred thousand objects", Nested(100000, '{', '}', "1"), false},
      {"a hundred thousand unclosed arrays", std::string(100000, '['), false},
      {"brackets inside a string do not count",
       "{\"a\":\"" + std::string(1000, '[') + "\"}", true},
      {"nor after an escaped quote", "{\"a\":\"\\\"" + std::string(1000, '{') + "\"}", true},
      {"a string ending in a backslash closes",
       "[\"\\\\\"," + Nested(bound, '[', ']', "1") + "]", false},
      {"closing brackets do not earn depth",
       std::string(1000, ']') + Nested(bound + 1, '[', ']', "1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DovraneJson document;
    std::string error;
    EXPECT_EQ(DovraneParse(c.text, document, error), c.parses) << error;
    // A deep text is refused for its depth, not as malformed JSON.
    if (!c.parses) {
      EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
    }
  }
}

TEST(JsonTest, WhatTheParserCannotHoldIsRefusedNotThrown) {
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"an integer of five thousand digits", "{\"op\":" + std::string(5000, '1') + "}"},
      {"an exponent past any double", "{\"op\":1e999999}"},
      {"a negative one", "[-1e400]"},
      {"not JSON at all", "{\"op\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DovraneJson document;
    std::string error;
    // Starts as true so that a throw, which skips the assignment, also fails the check for false.
    bool parsed = true;
    EXPECT_NO_THROW(parsed = DovraneParse(c.text, document, error));
    EXPECT_FALSE(parsed);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
