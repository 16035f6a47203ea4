/*
 * Feeds HTTP header text to amResponseHead through Take and checks what it gathers: status,
 * length, tag, content range and retry delay. Take accepts one line, several or a whole head, and
 * each status line clears what the answer before it left, so one object can follow a series of
 * answers. Range turns the Content-Range text into numbers and returns false if it cannot.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siblings/pickup/amResponseHead.h"

namespace {

// An interim answer, then the real one.
const std::vector<std::string> kLines = {
    "HTTP/1.1 100 Continue\r\n",
    "\r\n",
    "HTTP/1.1 206 Partial Content\r\n",
    "Date: Wed, 23 Dec 2026 15:58:49 GMT\r\n",
    "content-range: bytes 5000-70535/700333\r\n",
    "Content-Length: 65536\r\n",
    "ETag: \"aaf2d-18f3eb85ce3e7cd2\"\r\n",
    "X-Note: a: b\r\n",
    "\r\n",
};

TEST(ResponseHeadTest, ReadsTheSameHeadHoweverTheLinesAreGrouped) {
  // Line by line, as libcurl hands them over as a rule; every split into
  // two groups; all at once, as after a pause.
  std::vector<std::vector<std::string>> groupings;
  groupings.push_back(kLines);
  // The nine lines give splits 1 to 8, so neither group is ever empty. With the other three forms
  // that makes eleven groupings.
  for (std::size_t split = 1; split < kLines.size(); ++split) {
    std::string first, second;
    for (std::size_t i = 0; i < kLines.size(); ++i) (i < split ? first : second) += kLines[i];
    groupings.push_back({first, second});
  }
  std::string all;
  for (const std::string& line : kLines) all += line;
  groupings.push_back({all});
  // Lines ended by a bare LF.
  std::string bare;
  // Drops the two bytes of CRLF and adds LF, so the blank line that ends a head becomes a lone LF.
  for (const std::string& line : kLines) bare += line.substr(0, line.size() - 2) + "\n";
  groupings.push_back({bare});

  for (std::size_t g = 0; g < groupings.size(); ++g) {
    SCOPED_TRACE("grouping " + std::to_string(g));
    amResponseHead head;
    for (const std::string& data : groupings[g]) head.Take(data);
    EXPECT_EQ(head.mStatus, 206);
    EXPECT_EQ(head.mContentRange, "bytes 5000-70535/700333");
    // Agrees with the range: 70535 - 5000 + 1 = 65536 bytes. The status is 206, not 100, because
    // the second status line replaces the interim one.
    EXPECT_EQ(head.mLength, 65536);
    EXPECT_EQ(head.mTag, "\"aaf2d-18f3eb85ce3e7cd2\"");
    std::int64_t first = 0, last = 0, total = 0;
    ASSERT_TRUE(head.Range(first, last, total));
    EXPECT_EQ(first, 5000);
    EXPECT_EQ(last, 70535);
    EXPECT_EQ(total, 700333);
  }
}

TEST(ResponseHeadTest, AStatusLineForgetsTheAnswerBefore) {
  amResponseHead head;
  head.Take(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n"
      "Content-Length: 10\r\nETag: \"x\"\r\n\r\n");
  head.Take("HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(head.mStatus, 404);
  EXPECT_EQ(head.mContentRange, "");
  EXPECT_EQ(head.mTag, "");
  // -1 stands for no known length, which keeps it apart from a stated length of 0.
  EXPECT_EQ(head.mLength, -1);
  std::int64_t first = 0, last = 0, total = 0;
  EXPECT_FALSE(head.Range(first, last, total));

  struct Case {
    std::string line;
    std::int64_t length;
  };
  // A value with anything but digits is dropped whole: 12x does not become 12. Extra spaces before
  // the number are skipped, and 4294967296 is 2 to the power of 32, one more than 32 bits can
  // hold.
  for (const Case& c :
       {Case{"Content-Length: 0", 0}, Case{"Content-Length: 12x", -1},
        Case{"Content-Length: -3", -1}, Case{"Content-Length:  4294967296", 4294967296LL}}) {
    SCOPED_TRACE(c.line);
    amResponseHead one;
    one.Take("HTTP/1.1 200 OK\r\n" + c.line + "\r\n");
    EXPECT_EQ(one.mStatus, 200);
    EXPECT_EQ(one.mLength, c.length);
  }
}

TEST(ResponseHeadTest, ReadsContentRanges) {
  struct Case {
    std::string value;
    bool valid;
    std::int64_t first, last, total;
  };
  // A total is believed only if the last byte fits in it. Byte 4999 needs a total of at least
  // 5000, so with 4999 the range still counts but the total becomes -1, as it does for an
  // asterisk. A range that runs backwards is refused.
  const std::vector<Case> cases = {
      {"bytes 0-0/1", true, 0, 0, 1},
      {"bytes 1000-4999/5000", true, 1000, 4999, 5000},
      {"bytes 1000-4999/*", true, 1000, 4999, -1},
      {"bytes 1000-4999/4999", true, 1000, 4999, -1},  // a total that cannot be
      {"bytes 5000000000-5000000009/6000000000", true, 5000000000LL, 5000000009LL, 6000000000LL},
      {"bytes 10-5/100", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes 0-9", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    amResponseHead head;
    head.Take("HTTP/1.1 206 Partial Content\r\nContent-Range: " + c.value + "\r\n");
    // No row expects -7, so a number that Range forgot to set would be noticed.
    std::int64_t first = -7, last = -7, total = -7;
    ASSERT_EQ(head.Range(first, last, total), c.valid);
    // What the three numbers hold after a failure is left open.
    if (!c.valid) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(total, c.total);
  }
}

}  // namespace

namespace {

TEST(ResponseHeadTest, RetryAfterIsReadInSecondsOnly) {
  struct Case {
    std::string line;
    long seconds;  // -1: not taken
  };
  // Only a plain count of seconds is taken, with spaces around it allowed. A date, a sign or a
  // unit gives -1, which differs from a stated 0, and a huge count is cut to 86400, one day.
  for (const Case& c : {Case{"Retry-After: 1", 1}, Case{"retry-after: 120 ", 120},
                        Case{"Retry-After: 0", 0}, Case{"Retry-After: -5", -1},
                        Case{"Retry-After: 3s", -1}, Case{"Retry-After: ", -1},
                        Case{"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT", -1},
                        Case{"Retry-After: 99999999999", 86400}}) {
    SCOPED_TRACE(c.line);
    amResponseHead head;
    head.Take("HTTP/1.1 503 Service Unavailable\r\n" + c.line + "\r\n");
    EXPECT_EQ(head.mStatus, 503);
    EXPECT_EQ(head.mRetryAfter, c.seconds);
    // The next answer does not keep it.
    head.Take("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(head.mRetryAfter, -1);
  }
}

}  // namespace
