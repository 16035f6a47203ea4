/*
 * Runs a table of Range headers and file sizes through amParseByteRange() and checks the kind of
 * answer and, for a part, its start and length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siblings/servant/amByteRange.h"

namespace {

TEST(ByteRangeTest, ReadsSingleRanges) {
  struct Case {
    std::string header;
    std::int64_t size;
    amByteRange::Kind kind;
    std::int64_t start, length;
  };
  const std::int64_t big = 5'000'000'000LL;  // past 32 bits
  // The rows fall into three groups. A range that touches the file is a part, with its end cut to
  // the file: "90-1000" of 100 becomes 90 to 99, length 10, and the suffix "-1000" becomes the
  // whole 100 bytes as a part. A well-formed range with no byte in the file is unsatisfiable.
  // Malformed headers, other units, several ranges and numbers too large to hold count as the
  // whole file. The row starting at 4294967296 (2 to the 32nd) leaves 705032704 bytes and would
  // start at 0 if cut to 32 bits.
  const std::vector<Case> cases = {
      {"bytes=0-", 100, amByteRange::kPart, 0, 100},
      {"bytes=10-", 100, amByteRange::kPart, 10, 90},
      {"bytes=10-19", 100, amByteRange::kPart, 10, 10},
      {"bytes=99-99", 100, amByteRange::kPart, 99, 1},
      {"bytes=90-1000", 100, amByteRange::kPart, 90, 10},
      {"bytes=-10", 100, amByteRange::kPart, 90, 10},
      {"bytes=-1000", 100, amByteRange::kPart, 0, 100},
      {" bytes = 5 - 6 ", 100, amByteRange::kPart, 5, 2},
      {"Bytes=1-2", 100, amByteRange::kPart, 1, 2},
      {"bytes=4294967296-", big, amByteRange::kPart, 4294967296LL, big - 4294967296LL},
      {"bytes=100-", 100, amByteRange::kUnsatisfiable, 0, 0},
      {"bytes=150-200", 100, amByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, amByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, amByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-5", 0, amByteRange::kUnsatisfiable, 0, 0},
      {"", 100, amByteRange::kWhole, 0, 0},
      {"bytes", 100, amByteRange::kWhole, 0, 0},
      {"bytes=", 100, amByteRange::kWhole, 0, 0},
      {"bytes=-", 100, amByteRange::kWhole, 0, 0},
      {"bytes=a-", 100, amByteRange::kWhole, 0, 0},
      {"bytes=1-a", 100, amByteRange::kWhole, 0, 0},
      {"bytes=+1-2", 100, amByteRange::kWhole, 0, 0},
      {"bytes=5-4", 100, amByteRange::kWhole, 0, 0},
      {"bytes=0-1,3-4", 100, amByteRange::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, amByteRange::kWhole, 0, 0},
      {"items=0-1", 100, amByteRange::kWhole, 0, 0},
      {"bytes 0-1", 100, amByteRange::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size));
    amByteRange range = amParseByteRange(c.header, c.size);
    EXPECT_EQ(range.mKind, c.kind);
    // Start and length carry meaning for a part alone, so the zeros in the other rows are fillers.
    if (c.kind == amByteRange::kPart) {
      EXPECT_EQ(range.mStart, c.start);
      EXPECT_EQ(range.mLength, c.length);
    }
  }
}

}  // namespace
