/*
 * Checks how amParseServantPath splits a raw request path into a folder and a file name. One table
 * holds paths that must parse, next to the percent-decoded parts expected of them. The other holds
 * paths that must be refused, and there the two output strings have to keep what they held before
 * the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siblings/servant/amServantPath.h"

namespace {

TEST(ServantPathTest, ReadsFolderAndFile) {
  struct Case {
    std::string raw, folder, file;
  };
  const std::vector<Case> cases = {
      {"/Photos-abc/Photos.parc", "Photos-abc", "Photos.parc"},
      {"/Sommer%202026-x/Fotos%20%C3%A4.parc", "Sommer 2026-x", "Fotos \xc3\xa4.parc"},
      {"/raw\xc3\xa4-x/a.parc", "raw\xc3\xa4-x", "a.parc"},
      {"/a/b", "a", "b"},
      {"/.hidden/..parc", ".hidden", "..parc"},
      {"/a;b=c/d@e:f", "a;b=c", "d@e:f"},
      {"/%41%62/%7e", "Ab", "~"},
      {"/a+b/c(1)!.parc", "a+b", "c(1)!.parc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // Both start with junk, so a parser that appended to them would fail the comparison below.
    std::string folder = "x", file = "y";
    ASSERT_TRUE(amParseServantPath(c.raw, folder, file));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(file, c.file);
  }
}

TEST(ServantPathTest, RefusesEverythingElse) {
  // The string with a NUL inside is built with its length, 6, because a plain literal would end at
  // the NUL and read as "/a/b", which parses.
  const std::vector<std::string> refused = {
      "",
      "/",
      "a/b",
      "/a",
      "/a/",
      "//b",
      "/a//b",
      "/a/b/",
      "/a/b/c",
      "\\a\\b",
      "/../b",
      "/a/..",
      "/./b",
      "/a/.",
      "/%2e%2e/b",
      "/a/%2E",
      "/a/.%2e",
      "/a%2Fb/c",
      "/a/b%2fc",
      "/a%5Cb/c",
      "/a\\b/c",
      "/a/b\\..",
      "/a%252Fb/c",
      "/a/%2525",
      "/a/b%25",
      "/a/b%00",
      "/a/b%00c",
      "/a/%0Ab",
      "/a/%7F",
      "/a/b\x01",
      std::string("/a/b\0c", 6),
      "/a/b%",
      "/a/b%4",
      "/a/b%G0",
      "/a/b c",
      "/a/b\"",
      "/a/<b>",
      "/a/b#c",
      "/a/b?c",
      "/a/{b}",
      "/a/b|c",
      "/a/b^",
      "/a/b`",
  };
  for (const std::string& raw : refused) {
    SCOPED_TRACE(raw);
    std::string folder = "kept", file = "kept";
    EXPECT_FALSE(amParseServantPath(raw, folder, file));
    EXPECT_EQ(folder, "kept");
    EXPECT_EQ(file, "kept");
  }
}

}  // namespace
