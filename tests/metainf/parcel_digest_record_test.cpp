/*
 * Checks the records that carry a parcel's digest, each a tag byte, a length byte and a value, and
 * the "sha256:" text form of the same digest. Expected bytes are put together by hand with Record
 * and Join, so the encoder and decoder are not tested against each other. Malformed input matters
 * as much as good input here: the decoder must tell no digest from broken bytes, stay within its
 * length and leave the caller's digest alone unless it read one.
 */
#include "appcore/metainf/amParcelDigestRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the digest with consecutive bytes, so a shifted or swapped byte shows. Counting(0x10) runs
// from 0x10 to 0x2f; Counting(0xf0) wraps after 0xff to 0x00 and ends at 0x0f.
amParcelDigest Counting(std::uint8_t first) {
  amParcelDigest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + i);
  return digest;
}

// GCC 12 at -O2 and above takes the range insert after a two-byte start for
// a copy past the old buffer (false -Warray-bounds and -Wstringop-overread
// inside libstdc++'s reallocation); the copy is in bounds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
// The length has one byte, so a value may have at most 255 bytes; a longer one would get a wrong
// length from the cast. The longest used here has 200.
Bytes Record(std::uint8_t tag, const Bytes& value) {
  Bytes record = {tag, static_cast<std::uint8_t>(value.size())};
  record.insert(record.end(), value.begin(), value.end());
  return record;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The parts need not be whole records, which is how the cases below build truncated ones.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes BytesOf(const amParcelDigest& digest) { return Bytes(digest.begin(), digest.end()); }

const Bytes kDigestValue = BytesOf(Counting(0x10));

TEST(ParcelDigestRecordTest, EncodesTagLengthAndTheDigest) {
  const auto record = amEncodeParcelDigestRecord(Counting(0x10));
  EXPECT_EQ(Bytes(record.begin(), record.end()), Record(0x01, kDigestValue));
  // One tag byte, one length byte and 32 digest bytes make 34.
  EXPECT_EQ(record.size(), 34u);
}

TEST(ParcelDigestRecordTest, ReadsTheDigestAmongOtherRecords) {
  struct Case {
    const char* what;
    Bytes bytes;
    amParcelDigestFound expected;
  };
  // Unknown tags are skipped by their length, but the whole input has to be well formed: a bad
  // record after a good digest still makes it malformed, as does a second digest or a length other
  // than 32. In the text case 'x' is read as a tag and 'y' as the length 121, with one byte left
  // to follow.
  const std::vector<Case> cases = {
      {"the digest alone", Record(0x01, kDigestValue), amParcelDigestFound::kDigest},
      {"after a tag it does not know", Join({Record(0x7f, {1, 2, 3}), Record(0x01, kDigestValue)}),
       amParcelDigestFound::kDigest},
      {"before one", Join({Record(0x01, kDigestValue), Record(0x02, {9})}),
       amParcelDigestFound::kDigest},
      {"between empty records",
       Join({Record(0x00, {}), Record(0x01, kDigestValue), Record(0xff, {})}),
       amParcelDigestFound::kDigest},
      {"nothing", {}, amParcelDigestFound::kNone},
      {"only other tags", Join({Record(0x02, {1}), Record(0x03, Bytes(200, 7))}),
       amParcelDigestFound::kNone},
      {"a lone tag byte", {0x01}, amParcelDigestFound::kMalformed},
      {"a digest cut short by the end", Join({{0x01, 32}, Bytes(31, 1)}),
       amParcelDigestFound::kMalformed},
      {"an unknown record running past the end", Join({Record(0x01, kDigestValue), {0x05, 3, 1}}),
       amParcelDigestFound::kMalformed},
      {"a digest of another length", Record(0x01, Bytes(31, 1)), amParcelDigestFound::kMalformed},
      {"a longer digest", Record(0x01, Bytes(33, 1)), amParcelDigestFound::kMalformed},
      {"two digests", Join({Record(0x01, kDigestValue), Record(0x01, kDigestValue)}),
       amParcelDigestFound::kMalformed},
      {"an older program's text", {'x', 'y', 'z'}, amParcelDigestFound::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read from a copy of exactly its size, so a read past it is caught
    // under the address sanitizer.
    std::unique_ptr<std::uint8_t[]> copy;
    // Empty input leaves the pointer null, so the decoder is also tried with null and length 0.
    if (!c.bytes.empty()) copy.reset(new std::uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    // Starts from bytes unlike the expected digest, so that an untouched result can be told from a
    // decoded one.
    amParcelDigest digest = Counting(0xa0);
    const amParcelDigestFound found =
        amDecodeParcelDigestRecords(copy.get(), c.bytes.size(), digest);
    EXPECT_EQ(found, c.expected);
    // Only a digest that was read changes what the caller holds.
    EXPECT_EQ(digest, found == amParcelDigestFound::kDigest ? Counting(0x10) : Counting(0xa0));
  }
}

TEST(ParcelDigestRecordTest, NeverReadsBeyondItsBytes) {
  // A valid record cut at every length: each prefix is malformed or empty,
  // never a digest made of bytes beyond the cut.
  const Bytes whole = Join({Record(0x09, {1, 2}), Record(0x01, kDigestValue)});
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::unique_ptr<std::uint8_t[]> prefix;
    if (cut > 0) prefix.reset(new std::uint8_t[cut]);
    std::copy(whole.begin(), whole.begin() + static_cast<long>(cut), prefix.get());
    amParcelDigest digest{};
    const amParcelDigestFound found = amDecodeParcelDigestRecords(prefix.get(), cut, digest);
    EXPECT_NE(found, amParcelDigestFound::kDigest);
    // A cut at 0 leaves nothing, and a cut at 4 falls exactly after the first record; both are
    // well formed without a digest. At 5, for example, a lone tag byte remains, which is
    // malformed.
    EXPECT_EQ(found, cut == 0 || cut == 4 ? amParcelDigestFound::kNone
                                          : amParcelDigestFound::kMalformed);
  }
}

TEST(ParcelDigestRecordTest, ReadsAnExtraDataBuffer) {
  amParcelDigest digest{};
  // The cast gives the null pointer the buffer type, so the overload for buffers is the one
  // called.
  EXPECT_EQ(amDecodeParcelDigestRecords(static_cast<amIByteStreamBuffer*>(nullptr), digest),
            amParcelDigestFound::kNone);
  nsCOMPtr<amIByteStreamBuffer> buffer;
  ASSERT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer),
                                      getter_AddRefs(buffer)),
            NS_OK);
  const Bytes record = Join({Record(0x42, {0}), Record(0x01, kDigestValue)});
  // The buffer is decoded just as the write left it, with no rewinding in between.
  ASSERT_EQ(buffer->WriteBytes(record.data(), static_cast<PRUint32>(record.size())), NS_OK);
  EXPECT_EQ(amDecodeParcelDigestRecords(buffer, digest), amParcelDigestFound::kDigest);
  EXPECT_EQ(digest, Counting(0x10));
}

TEST(ParcelDigestRecordTest, FingerprintTextsRoundTrip) {
  const amParcelDigest digest = Counting(0xf0);
  const std::string text = amFormatParcelFingerprint(digest);
  // This digest covers hex letters as well as bytes below 0x10, which must keep their leading
  // zero.
  EXPECT_EQ(text, "sha256:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f");
  amParcelDigest parsed{};
  ASSERT_TRUE(amParseParcelFingerprint(text, parsed));
  EXPECT_EQ(parsed, digest);

  std::string upper = text;
  // Starts at 7, the length of "sha256:", so the prefix stays in lower case and only the hex
  // digits change.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_TRUE(amParseParcelFingerprint(upper, parsed));
  EXPECT_EQ(parsed, digest);

  const std::string hex = text.substr(7);
  // Besides wrong lengths, prefixes and digits, the last text has the right length but ends in "
  // 0", a pair that a lenient number parser such as strtoul would accept.
  for (const std::string& bad :
       {std::string(), std::string("sha256:"), "sha256:" + hex.substr(2), "sha256:" + hex + "00",
        "sha256:" + hex.substr(0, 63) + "x", "sha256 " + hex, "sha512:" + hex, " sha256:" + hex,
        "sha256:" + hex.substr(0, 62) + " 0"}) {
    SCOPED_TRACE(bad);
    amParcelDigest untouched = Counting(1);
    EXPECT_FALSE(amParseParcelFingerprint(bad, untouched));
    // A refused text must not leave a partly parsed digest behind.
    EXPECT_EQ(untouched, Counting(1));
  }
}

}  // namespace
