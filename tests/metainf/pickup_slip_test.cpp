/*
 * Checks how bytes become a pickup slip: a begin marker, Base32 lines of at most 41 symbols and an
 * end marker, joined by CRLF. Slips of several sizes are split into lines, measured, and decoded
 * again to compare with the input. Empty and null input are covered separately.
 */
#include "appcore/metainf/amPickupSlip.h"

#include <gtest/gtest.h>
#include <prmem.h>

#include <string>
#include <vector>

#include "appcore/buffers/plCodec.h"

namespace {

// Spelled out instead of taken from the library, so a changed marker text makes these tests fail.
const std::string kBegin = "[BEGIN AMBREL DOVRANE PICKUP SLIP]";
const std::string kEnd = "[END AMBREL DOVRANE PICKUP SLIP]";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(text.substr(start, at - start));
  }
  // Keeps whatever follows the last break, so a slip ending in CRLF would show an empty last line.
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<PRUint8> Pattern(size_t size) {
  std::vector<PRUint8> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // The factor 37 is odd, so no value repeats within 256 bytes; the sequence starts 11, 48, 85.
    bytes[i] = static_cast<PRUint8>(i * 37 + 11);
  }
  return bytes;
}

TEST(PickupSlipTest, ThreeBytesGiveOneLine) {
  nsCString slip;
  ASSERT_EQ(WritePickupSlip(reinterpret_cast<const PRUint8*>("abc"), 3, slip), NS_OK);
  // The 24 bits of "abc" split into 12, 5, 17, 6 and, with one zero bit added, 6. Counted from
  // zero in the symbol set used below, these are N, F, T, G, G.
  EXPECT_EQ(slip, kBegin + "\r\nNFTGG\r\n" + kEnd);
}

TEST(PickupSlipTest, NoBytesGiveTheMarkersAlone) {
  const PRUint8 none[1] = {'x'};  // not a text: the length says there is nothing
  nsCString slip = "old";
  ASSERT_EQ(WritePickupSlip(none, 0, slip), NS_OK);
  EXPECT_EQ(slip, kBegin + "\r\n" + kEnd);
}

TEST(PickupSlipTest, BodyLinesHoldAtMost41Symbols) {
  struct Case {
    size_t bytes;
    std::vector<size_t> lineLengths;
  };
  // Symbols are bytes times 8 divided by 5, rounded up: 26 bytes are 208 bits, so 42 symbols,
  // which leaves one for a second line.
  const Case cases[] = {
      {1, {2}},
      {25, {40}},      // 40 symbols
      {26, {41, 1}},   // 42 symbols
      {50, {41, 39}},  // 80 symbols
      {52, {41, 41, 2}},
      {200, {41, 41, 41, 41, 41, 41, 41, 33}},  // 320 symbols
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<PRUint8> bytes = Pattern(c.bytes);
    nsCString slip;
    ASSERT_EQ(WritePickupSlip(bytes.data(), static_cast<PRUint32>(bytes.size()), slip), NS_OK);
    const std::vector<std::string> lines = SplitLines(slip);
    // Must be an ASSERT, as the loop below indexes the lines by the expected count.
    ASSERT_EQ(lines.size(), c.lineLengths.size() + 2);
    EXPECT_EQ(lines.front(), kBegin);
    EXPECT_EQ(lines.back(), kEnd) << "no line break after the end marker";
    for (size_t i = 0; i < c.lineLengths.size(); ++i) {
      EXPECT_EQ(lines[i + 1].size(), c.lineLengths[i]) << "line " << i;
      EXPECT_EQ(lines[i + 1].find_first_not_of("ABCDEFGHIJKMNPQRSTUVWXYZ23456789"),
                std::string::npos);
    }

    // What a reader does: decode the lines between the markers, breaks and all.
    const size_t from = kBegin.size();
    const std::string between = slip.substr(from, slip.size() - from - kEnd.size());
    // With a null destination the decoder allocates the result itself, so it has to be given back
    // with PR_Free.
    PRUint8* decoded =
        PL_Base32Decode(between.c_str(), static_cast<PRUint32>(between.size()), nullptr);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::vector<PRUint8>(decoded, decoded + c.bytes), bytes);
    PR_Free(decoded);
  }
}

TEST(PickupSlipTest, NullBytesLeaveTheTextAlone) {
  nsCString slip = "untouched";
  EXPECT_EQ(WritePickupSlip(nullptr, 3, slip), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(slip, "untouched");
}

}  // namespace
