/*
 * Checks the hashing of files against published SHA-256 values, and what the caller sees when it
 * goes wrong or is stopped: false, a message in `error`, and a fingerprint left as it was. The
 * files are written into the fixture's temporary folder. The comparison of fingerprints is tested
 * on plain strings.
 */
#include "host/parcels/dovraneFileDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace {

class FileDigestTest : public TempFolderTest {};

TEST_F(FileDigestTest, GivesTheStandardSHA256InTheStubsForm) {
  struct Case {
    const char* label;
    std::string content;
    const char* fingerprint;
  };
  // FIPS 180-2's examples, and one past the hash's block size many times.
  const Case cases[] = {
      {"empty", "", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "sha256:248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "sha256:cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The lengths exercise the padding: the 56 bytes of "two blocks" leave no room for the end mark
  // and the 8-byte length in one 64-byte block, and a million bytes fill exactly 15625 blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(mRoot / "file", c.content);
    std::string fingerprint;
    std::string error;
    ASSERT_TRUE(DovraneHashFile((mRoot / "file").string(), fingerprint, error)) << error;
    EXPECT_EQ(fingerprint, c.fingerprint);
  }
}

TEST_F(FileDigestTest, ReportsProgressAndCanBeStopped) {
  WriteFile(mRoot / "big", std::string(5u << 20, 'x'));
  std::vector<std::uint64_t> seen;
  std::string fingerprint;
  std::string error;
  ASSERT_TRUE(DovraneHashFile((mRoot / "big").string(), fingerprint, error,
                              [&](std::uint64_t done, std::uint64_t total) {
                                EXPECT_EQ(total, 5u << 20);
                                seen.push_back(done);
                                // Returning true lets the hashing go on; false, as further down,
                                // stops it and makes the whole call fail.
                                return true;
                              }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 5u << 20) << "the last report is the whole file";
  // The first report comes with the first block, so a stop is heard.
  fingerprint = "unchanged";
  EXPECT_FALSE(DovraneHashFile((mRoot / "big").string(), fingerprint, error,
                               [](std::uint64_t, std::uint64_t) { return false; }));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(fingerprint, "unchanged");
}

TEST_F(FileDigestTest, AFileThatCannotBeReadIsAnError) {
  std::string fingerprint = "unchanged";
  std::string error;
  EXPECT_FALSE(DovraneHashFile((mRoot / "missing").string(), fingerprint, error));
  // The message has to name the file, and below, to stay on a single line.
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  // A folder exists but has no content to hash, so it must fail as the missing file does.
  EXPECT_FALSE(DovraneHashFile(mRoot.string(), fingerprint, error)) << "a folder";
  EXPECT_EQ(fingerprint, "unchanged");
}

TEST(FileDigest, FingerprintsCompareWithoutRegardToTheCaseOfTheirDigits) {
  EXPECT_TRUE(DovraneSameFingerprint("sha256:ABcd", "sha256:abCD"));
  EXPECT_FALSE(DovraneSameFingerprint("sha256:abcd", "sha256:abce"));
  // A fingerprint that is merely the beginning of the other is not the same, and neither is an
  // empty one beside a bare prefix.
  EXPECT_FALSE(DovraneSameFingerprint("sha256:abcd", "sha256:abc"));
  EXPECT_FALSE(DovraneSameFingerprint("", "sha256:"));
}

}  // namespace
