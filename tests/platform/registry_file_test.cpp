/*
 * Checks that registry files written by NS_WriteRegistryFile read back unchanged, and that the
 * reader notices when a file is no longer as written. The seal rests on a checksum line at the end
 * of the file: missing when the last line is not one, broken when it does not match the text. It
 * is reported apart from the return code, so a file with a bad seal still reads with NS_OK. SealOf
 * stores a damaged copy and reads it.
 */
#include "platform/components/internal/nsRegistryFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace {

class RegistryFileTest : public TempFolderTest {
 protected:
  std::string Path() const { return (mRoot / "registry.ini").string(); }
  nsRegistrySeal SealOf(const std::string& text, nsresult expected = NS_OK) {
    WriteFile(Path(), text);
    std::vector<nsRegistrySection> sections;
    std::string error;
    // Starts as sealed, so a reader that leaves it alone cannot pass for one that found damage.
    nsRegistrySeal seal = nsRegistrySeal::kSealed;
    EXPECT_EQ(NS_ReadRegistryFile(Path(), &sections, &error, &seal), expected) << error;
    return seal;
  }
};

TEST_F(RegistryFileTest, OnlyTheWholeFileAsWrittenIsSealed) {
  // Brackets, "=", "%" and a line break inside names and values must come back as they were.
  const std::vector<nsRegistrySection> sections = {
      {"first", {{"a", "1"}, {"b", "two words"}}},
      {"second [odd]", {{"c=d", "%\n"}}},
  };
  std::string error;
  ASSERT_EQ(NS_WriteRegistryFile(Path(), "# a header\n# of two lines\n", sections, &error), NS_OK)
      << error;
  const std::string whole = ReadFile(Path());
  EXPECT_EQ(SealOf(whole), nsRegistrySeal::kSealed);
  std::vector<nsRegistrySection> read;
  ASSERT_EQ(NS_ReadRegistryFile(Path(), &read, &error), NS_OK);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].mName, "second [odd]");
  EXPECT_EQ(read[1].mEntries.at(0).second, "%\n");

  // Cut at every line boundary (down to nothing at all): never sealed.
  for (std::size_t end = whole.find('\n'); end != std::string::npos && end + 1 < whole.size();
       end = whole.find('\n', end + 1)) {
    // The loop stops before the last line break, so the whole file is never among the cuts.
    SCOPED_TRACE(end);
    EXPECT_EQ(SealOf(whole.substr(0, end + 1)), nsRegistrySeal::kMissing);
  }
  EXPECT_EQ(SealOf(""), nsRegistrySeal::kMissing);
  // One byte changed, or a line added before the checksum.
  std::string edited = whole;
  // The line becomes "x=1", still well formed, so only the checksum can tell.
  edited[edited.find("a=1")] = 'x';
  EXPECT_EQ(SealOf(edited), nsRegistrySeal::kBroken);
  std::string added = whole;
  // The checksum line is still last, hence broken and not missing.
  added.insert(added.find("# checksum"), "e=5\n");
  EXPECT_EQ(SealOf(added), nsRegistrySeal::kBroken);
  // A line after the checksum leaves the file without one at its end.
  EXPECT_EQ(SealOf(whole + "[third]\n"), nsRegistrySeal::kMissing);
}

TEST_F(RegistryFileTest, AFileTooLargeForARegistryIsCorrupt) {
  // Well-formed lines of 4099 bytes follow until 16 MiB is passed, so size is the only reason to
  // refuse.
  std::string huge = "[big]\n";
  while (huge.size() <= 16u * 1024 * 1024) huge += "k=" + std::string(4096, 'v') + "\n";
  std::vector<nsRegistrySection> sections;
  std::string error;
  WriteFile(Path(), huge);
  EXPECT_EQ(NS_ReadRegistryFile(Path(), &sections, &error), NS_ERROR_FILE_CORRUPTED);
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  EXPECT_TRUE(sections.empty());
}

}  // namespace
