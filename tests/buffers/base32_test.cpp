/*
 * Checks the Base32 codec from both ends: known byte strings against known texts, then random
 * bytes through encoder and decoder and back. The Encode and Decode helpers cover the calls in
 * which the codec allocates its result, and they free that buffer with PR_Free. Other tests pass
 * their own buffer, padded with marker bytes that show a write past the documented size. The
 * decoder skips characters outside the alphabet, so a separate test holds the wide symbol counter
 * to the same answers as the per-character check.
 */
#include "appcore/buffers/plCodec.h"

#include <gtest/gtest.h>
#include <prmem.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "appcore/buffers/internal/plBase32Alphabet.h"

namespace {

// The pointer lives only as long as the string. Calls such as Bytes("abc") build a temporary,
// which lasts to the end of the full expression and so through the codec call. Since std::string
// ends its data with a zero, the result also suits a length of 0, where the codec measures the
// text itself.
const PRUint8* Bytes(const std::string& s) { return reinterpret_cast<const PRUint8*>(s.data()); }

// Encodes into a buffer the encoder allocates; empty on failure.
std::string Encode(const std::string& bytes, bool upper) {
  char* text = PL_Base32EncodeSpecial(Bytes(bytes), static_cast<PRUint32>(bytes.size()),
                                      upper ? PR_TRUE : PR_FALSE, nullptr);
  EXPECT_NE(text, nullptr);
  std::string result = text != nullptr ? text : "";
  PR_Free(text);
  return result;
}

// Decodes into an allocated buffer and hands back `expected` bytes of it plus
// the byte after them, which must be zero.
std::string Decode(const std::string& text, size_t expected) {
  PRUint8* bytes = PL_Base32Decode(text.c_str(), static_cast<PRUint32>(text.size()), nullptr);
  // A gtest ASSERT macro returns void and cannot be used in a helper with a result, so the null
  // case is recorded here and left by hand below.
  EXPECT_NE(bytes, nullptr);
  if (bytes == nullptr) {
    return {};
  }
  // The decoder reports no size, so `expected` must not exceed what the text decodes to; a larger
  // value would read beyond the buffer.
  std::string result(reinterpret_cast<char*>(bytes), expected);
  EXPECT_EQ(bytes[expected], 0) << "a zero byte follows the decoded bytes";
  PR_Free(bytes);
  return result;
}

// Rounds the bit count up to whole 5-bit symbols: 3 bytes are 24 bits, and (24 + 4) / 5 gives 5
// symbols.
size_t EncodedSize(size_t bytes) { return (bytes * 8 + 4) / 5; }

TEST(Base32Test, EncodesKnownValues) {
  struct Case {
    std::string bytes;
    const char* upper;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "NE"},
      {"abc", "NFTGG"},
      {"abcde", "NFTGG3DF"},
      {std::string(5, '\0'), "AAAAAAAA"},
      {std::string(5, '\xff'), "99999999"},
      // Every symbol value once: 0x00 0x44 0x32 0x14 0xC7 0x42 0x54 0xB6
      // 0x35 0xCF 0x84 0x65 0x3A 0x56 0xD7 0xC6 0x75 0xBE 0x77 0xDF.
      {std::string("\x00\x44\x32\x14\xC7\x42\x54\xB6\x35\xCF\x84\x65\x3A\x56\xD7\xC6\x75\xBE\x77"
                   "\xDF",
                   20),
       "ABCDEFGHIJKMNPQRSTUVWXYZ23456789"},
  };
  // Long enough for the wide kernel: the same 20 bytes five times over.
  const std::string every = cases[6].bytes;
  // Twenty bytes are 160 bits, exactly 32 symbols, so no bits carry over and the long text is the
  // short one repeated. The index 6 ties this to the order of the table: a case inserted above it
  // must move the index too.
  const std::string longer = every + every + every + every + every;
  EXPECT_EQ(Encode(longer, true), std::string(cases[6].upper) + cases[6].upper + cases[6].upper +
                                      cases[6].upper + cases[6].upper);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upper);
    EXPECT_EQ(Encode(c.bytes, true), c.upper);
    std::string lower = c.upper;
    for (char& ch : lower) {
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(Encode(c.bytes, false), lower);

    char* plain = PL_Base32Encode(Bytes(c.bytes), static_cast<PRUint32>(c.bytes.size()), nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), lower) << "PL_Base32Encode is the lower-case form";
    PR_Free(plain);
  }
}

TEST(Base32Test, LengthZeroMeasuresATextAndEmptyGivesEmpty) {
  char* text = PL_Base32EncodeSpecial(Bytes("abc"), 0, PR_TRUE, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "NFTGG");
  PR_Free(text);

  text = PL_Base32Encode(Bytes(""), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  PR_Free(text);

  PRUint8* bytes = PL_Base32Decode("", 0, nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0);
  PR_Free(bytes);

  // Five symbols carry 25 bits: three whole bytes and one spare bit, which is dropped. The string
  // comparison relies on the zero byte after the data.
  bytes = PL_Base32Decode("nftgg", 0, nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes), "abc");
  PR_Free(bytes);
}

TEST(Base32Test, EncodesIntoACallersBufferOfTheDocumentedSize) {
  const std::string bytes = "0123456789abcdefghijklmnopq";  // 27 bytes: a short final group
  // For 27 bytes this is 43 + 2 = 45: the 216 bits need 44 symbols, and one place is left for the
  // terminator. The four 'Z' bytes behind that must survive.
  const size_t size = bytes.size() * 8 / 5 + 2;
  std::vector<char> buffer(size + 4, 'Z');
  std::memset(buffer.data(), 0, size);
  char* text = PL_Base32EncodeSpecial(Bytes(bytes), static_cast<PRUint32>(bytes.size()), PR_TRUE,
                                      buffer.data());
  EXPECT_EQ(text, buffer.data());
  EXPECT_EQ(std::strlen(text), EncodedSize(bytes.size()));
  EXPECT_EQ(std::string(text), Encode(bytes, true));
  EXPECT_EQ(std::string(buffer.data() + size, 4), "ZZZZ") << "nothing past the documented size";
}

TEST(Base32Test, DecodeSkipsSeparatorsAndAcceptsEitherCase) {
  const char* texts[] = {"NFTGG",   "nftgg",     "NF TGG",      "nf-tgg",      "NfTgG",
                         "N\r\nFTGG", "==NFTGG==", " N F T G G ", "NLFOT0G1G-"};
  // The last text mixes in L, O, 0 and 1, which are not in the alphabet and are skipped just like
  // spaces, dashes and line ends.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode(text, 3), "abc");
  }
}

TEST(Base32Test, DecodeOfPartialGroups) {
  struct Case {
    const char* text;
    std::string bytes;  // followed by zero bytes
  };
  // Spare bits of an unfinished byte are dropped: "999" holds 15 bits, gives one 0xFF, and the
  // byte after it must be zero rather than 0xFE. A single symbol is the exception and still yields
  // a byte. In the last case B is value 1, so its bits 00001 are padded to 0x08.
  const Case cases[] = {
      {"9", "\xF8"},           // one symbol: its 5 bits, then three zero bits
      {"99", "\xFF"},          // 2 symbols: one byte
      {"999", "\xFF"},         // 3 symbols: still one byte
      {"9999", "\xFF\xFF"},    // 4 symbols: two bytes
      {"99999", "\xFF\xFF\xFF"},
      {"999999", "\xFF\xFF\xFF"},
      {"9999999", "\xFF\xFF\xFF\xFF"},
      {"99999999", "\xFF\xFF\xFF\xFF\xFF"},
      {"99999999B", "\xFF\xFF\xFF\xFF\xFF\x08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text, c.bytes.size()), c.bytes);
  }
}

TEST(Base32Test, SymbolCountMatchesTheDecodeTable) {
  // Every byte value, at every alignment and length around the wide counter's
  // 16-byte steps.
  std::string all;
  for (int c = 0; c < 256; ++c) {
    all.push_back(static_cast<char>(c));
  }
  // 24 letters in each case and the 8 digits 2-9.
  EXPECT_EQ(pl_base32::CountSymbols(all.data(), all.size()), 56u);
  // Rotating the table changes which values fall together in one wide step and which are left for
  // the tail.
  for (size_t shift = 0; shift < 256; shift += 7) {
    const std::string text = all.substr(shift) + all.substr(0, shift);
    for (size_t size : {0, 1, 15, 16, 17, 33, 100, 256}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " size " << size);
      size_t expected = 0;
      for (size_t i = 0; i < size; ++i) {
        expected += pl_base32::IsSymbol(text[i]);
      }
      EXPECT_EQ(pl_base32::CountSymbols(text.data(), size), expected);
    }
  }
}

TEST(Base32Test, DecodeRefusesNullSource) {
  EXPECT_EQ(PL_Base32Decode(nullptr, 4, nullptr), nullptr);
}

TEST(Base32Test, RoundTripsEveryLengthInBothCases) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(12345);
  for (size_t length = 0; length <= 64; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) {
      b = static_cast<char>(random());
    }
    for (bool upper : {true, false}) {
      SCOPED_TRACE(testing::Message() << "length " << length << (upper ? " upper" : " lower"));
      const std::string text = Encode(bytes, upper);
      ASSERT_EQ(text.size(), EncodedSize(length));
      const std::string alphabet = upper ? "ABCDEFGHIJKMNPQRSTUVWXYZ23456789"
                                         : "abcdefghijkmnpqrstuvwxyz23456789";
      ASSERT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;

      // Into an exact-size caller buffer, where any overrun shows.
      const size_t size = text.size() * 5 / 8 + 2;
      std::vector<PRUint8> out(size + 8, 0x5A);
      std::fill(out.begin(), out.begin() + static_cast<long>(size), 0);
      PRUint8* decoded =
          PL_Base32Decode(text.c_str(), static_cast<PRUint32>(text.size()), out.data());
      ASSERT_EQ(decoded, out.data());
      EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(length)), bytes);
      EXPECT_EQ(out[size], 0x5A);

      // Re-wrapped into lines as a slip is.
      std::string wrapped;
      // Seven is no multiple of the 8-symbol group, so the line ends also fall inside groups.
      for (size_t i = 0; i < text.size(); i += 7) {
        wrapped += text.substr(i, 7) + "\r\n";
      }
      EXPECT_EQ(Decode(wrapped, length), bytes);
    }
  }
}

}  // namespace
