#include "host/window/dovraneWindowStaging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/commands/dovraneSendCommand.h"

namespace {

namespace fs = std::filesystem;

class WindowStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dovrane-staging-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
    mFolder = mRoot / "staging";
  }
  void TearDown() override { fs::remove_all(mRoot); }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Writes a whole file into a batch as an upload does.
  static bool Upload(DovraneWindowStaging& staging, const std::string& batch,
                     const std::string& relative, const std::string& text) {
    std::string error;
    bool tooBig = false;
    const int fd = staging.BeginFile(batch, relative, text.size(), &error, &tooBig);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  fs::path mRoot;
  fs::path mFolder;
};

TEST_F(WindowStagingTest, OpeningRemovesWhatAnEarlierRunLeftWithoutFollowingLinks) {
  Write(mFolder / "0123456789abcdef" / "holiday" / "photo.jpg", "left over");
  Write(mFolder / "loose.txt", "left over");
  Write(mRoot / "outside" / "keep.txt", "not ours");
  fs::create_directory_symlink(mRoot / "outside", mFolder / "link");
  ::chmod(mFolder.c_str(), 0755);

  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  EXPECT_TRUE(fs::is_empty(mFolder));
  EXPECT_EQ(fs::status(mFolder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(mRoot / "outside" / "keep.txt")) << "the link's target stays";
}

TEST_F(WindowStagingTest, AStagingFolderThatIsALinkIsRefused) {
  fs::create_directories(mRoot / "elsewhere");
  Write(mRoot / "elsewhere" / "keep.txt", "not ours");
  fs::create_directory_symlink(mRoot / "elsewhere", mFolder);
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  EXPECT_FALSE(staging.Open(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(mRoot / "elsewhere" / "keep.txt"));
}

TEST_F(WindowStagingTest, ABatchGoesWhenItIsRemovedAndEveryOneWhenTheStagingGoes) {
  std::string error;
  fs::path first;
  fs::path second;
  {
    DovraneWindowStaging staging(mFolder.string());
    ASSERT_TRUE(staging.Open(&error)) << error;
    const std::string a = staging.NewBatch(&error);
    const std::string b = staging.NewBatch(&error);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    first = staging.BatchFolder(a);
    second = staging.BatchFolder(b);
    ASSERT_TRUE(Upload(staging, a, "holiday/day one/photo.jpg", "jpeg"));
    ASSERT_TRUE(Upload(staging, b, "notes.txt", "notes"));
    EXPECT_EQ(staging.BatchOf(first.string() + "/holiday"), a);
    EXPECT_EQ(staging.BatchOf(second.string()), b);
    EXPECT_EQ(staging.BatchOf((mRoot / "elsewhere").string()), "");

    staging.Remove(a);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(staging.BatchFolder(a), "");
    EXPECT_FALSE(Upload(staging, a, "late.txt", "late")) << "a removed batch takes nothing";
    EXPECT_TRUE(fs::exists(second / "notes.txt"));
  }
  EXPECT_FALSE(fs::exists(second)) << "abandoned when the staging went";
  EXPECT_TRUE(fs::is_empty(mFolder));
}

TEST_F(WindowStagingTest, AnUploadThatBrokeOffLeavesNothing) {
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  const std::string batch = staging.NewBatch(&error);
  bool tooBig = false;
  const int fd = staging.BeginFile(batch, "big.bin", 1000, &error, &tooBig);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(::write(fd, "part", 4), 4);
  ::close(fd);
  staging.AbandonFile(batch, "big.bin", 1000);
  EXPECT_FALSE(fs::exists(fs::path(staging.BatchFolder(batch)) / "big.bin"));
  // The same name may come again.
  EXPECT_TRUE(Upload(staging, batch, "big.bin", "whole"));
}

TEST_F(WindowStagingTest, PathsThatLeaveTheBatchOrNameAFileTwiceAreRefused) {
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  const std::string batch = staging.NewBatch(&error);
  std::string deep;
  for (std::size_t i = 0; i <= DovraneWindowStaging::kMaxDepth; ++i) deep += "d/";
  deep += "f";
  const std::string refused[] = {
      "", "..", "../escape", "a/../../escape", "/etc/passwd", "a//b", "a/", ".", "./a",
      std::string("a\0b", 3), std::string(256, 'n'), deep,
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(DovraneStagingPathIsSafe(path));
    EXPECT_FALSE(Upload(staging, batch, path, "x"));
  }
  EXPECT_FALSE(fs::exists(mFolder / "escape"));
  EXPECT_FALSE(fs::exists(mRoot / "escape"));
  ASSERT_TRUE(Upload(staging, batch, "a/b.txt", "x"));
  EXPECT_FALSE(Upload(staging, batch, "a/b.txt", "y")) << "no file is written twice";
  EXPECT_FALSE(Upload(staging, "no-such-batch", "c.txt", "x"));
}

TEST_F(WindowStagingTest, UploadsAreBoundedByTheFreeSpaceAndTheParcelSize) {
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  const std::string batch = staging.NewBatch(&error);
  const std::uint64_t free = staging.FreeBytes();
  ASSERT_GT(free, 0u);
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  // The file and the archive it becomes must fit with the reserve left.
  const Case cases[] = {
      {"more than the free space", free + 1},
      {"the free space, but not twice", free / 2 + 1},
      {"a parcel's bound", static_cast<std::uint64_t>(kDovraneMaxParcelSize) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool tooBig = false;
    EXPECT_LT(staging.BeginFile(batch, "huge.bin", c.size, &error, &tooBig), 0);
    EXPECT_TRUE(tooBig);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(fs::path(staging.BatchFolder(batch)) / "huge.bin"));
  }
}

}  // namespace
