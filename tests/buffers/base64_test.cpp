#include "appcore/buffers/plCodec.h"

#include <gtest/gtest.h>
#include <prmem.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Decodes into an allocated buffer; the decoded size is what the text implies
// (the caller "knows it from the data"), checked against the zero byte the
// decoder puts after the data.
std::optional<std::string> Decode(const std::string& text, size_t expectedSize) {
  PRUint8* bytes =
      PL_Base64DecodeSpecial(text.c_str(), static_cast<PRUint32>(text.size()), nullptr);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  std::string result(reinterpret_cast<char*>(bytes), expectedSize);
  EXPECT_EQ(bytes[expectedSize], 0);
  PR_Free(bytes);
  return result;
}

TEST(Base64Test, DecodesStandardTexts) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QUJDRA", "ABCD"},  // unpadded tails decode the same
      {"QUJDREU", "ABCDE"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAAA", std::string(3, '\0')},
      {"////", "\xFF\xFF\xFF"},
      {"Zm9vYmFy", "foobar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text, c.bytes.size()), c.bytes);
  }
}

TEST(Base64Test, EqualsSignCountsAsZeroUnlessDroppedAtTheEnd) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      // Length 3: nothing is dropped, so "=" is the value 0 and two bytes come out.
      {"QQ=", std::string("A\0", 2)},
      // Only two trailing "=" go; a third one decodes as 0.
      {"Q===", std::string("@", 1)},
      {"====", std::string(1, '\0')},
      // Inside the text "=" is 0 as well.
      {"QQ==QUJD", std::string("A\0\0ABC", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text, c.bytes.size()), c.bytes);
  }
}

TEST(Base64Test, FailsOnBadCharactersAndALoneTrailingCharacter) {
  const char* texts[] = {"Q",     "QUJDR",    "QUJD\n", "QU D",  "QUJ-", "QU_D",
                         "QQ==\r\n", "QUJD*A==", "\x80QQQ", "QUJDRA!="};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode(text, 0), std::nullopt);
  }
  EXPECT_EQ(PL_Base64DecodeSpecial(nullptr, 4, nullptr), nullptr);
}

TEST(Base64Test, LengthZeroMeasuresTheText) {
  PRUint8* bytes = PL_Base64DecodeSpecial("QUJD", 0, nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes), "ABC");
  PR_Free(bytes);

  bytes = PL_Base64DecodeSpecial("", 0, nullptr);
  ASSERT_NE(bytes, nullptr) << "empty text is an empty result, not a failure";
  EXPECT_EQ(bytes[0], 0);
  PR_Free(bytes);
}

TEST(Base64Test, CallersBufferGetsOnlyTheDecodedBytes) {
  const std::string text = "QUJDREU=";  // "ABCDE", after dropping one "=" 7 chars, 5 bytes
  std::vector<PRUint8> out(8, 0x5A);
  PRUint8* bytes =
      PL_Base64DecodeSpecial(text.c_str(), static_cast<PRUint32>(text.size()), out.data());
  ASSERT_EQ(bytes, out.data());
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "ABCDE");
  EXPECT_EQ(out[5], 0x5A) << "no terminator in a caller's buffer";

  // A failure answers null and leaves the caller's buffer to the caller.
  EXPECT_EQ(PL_Base64DecodeSpecial("QUJD!!!!", 8, out.data()), nullptr);
}

}  // namespace
