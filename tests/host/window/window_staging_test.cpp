/*
 * Runs DovraneWindowStaging against real folders under /tmp and checks both what it answers and
 * what is left on disk. The fixture gives each test a fresh root and names a staging folder in it.
 * A test opens the staging, asks for a batch and sends files in through Upload, which goes through
 * BeginFile, a write, a close and EndFile. Later tests leave out or replace steps of that sequence
 * to see what a broken, oversized, held or idle batch does.
 */
#include "host/window/dovraneWindowStaging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/commands/dovraneSendCommand.h"

namespace {

namespace fs = std::filesystem;

class WindowStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal; the name is read only after the call.
    char pattern[] = "/tmp/dovrane-staging-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
    // The folder is named but not created, so a test can put leftovers or a link there before
    // Open, or let Open start with nothing.
    mFolder = mRoot / "staging";
  }
  // This runs after the test body's locals are gone, so a staging has already cleaned up by now.
  // remove_all deletes a symbolic link itself and does not follow it.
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
    // The size is declared before any byte is written, because the bounds are checked here. The
    // descriptor is the caller's to close.
    const int fd = staging.BeginFile(batch, relative, text.size(), &error, &tooBig);
    // A refused file returns before EndFile, so EndFile is called only for an upload that
    // BeginFile accepted.
    if (fd < 0) return false;
    // A short write counts as a failure, but the file is still closed and ended so that the batch
    // does not keep an open upload.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    staging.EndFile(batch);
    return written;
  }

  fs::path mRoot;
  fs::path mFolder;
};

TEST_F(WindowStagingTest, OpeningRemovesWhatAnEarlierRunLeftWithoutFollowingLinks) {
  // The leftovers cover three shapes: a nested folder, a loose file and a link to a folder
  // outside. Opening must clear all three, and following the link would delete keep.txt.
  Write(mFolder / "0123456789abcdef" / "holiday" / "photo.jpg", "left over");
  Write(mFolder / "loose.txt", "left over");
  Write(mRoot / "outside" / "keep.txt", "not ours");
  fs::create_directory_symlink(mRoot / "outside", mFolder / "link");
  ::chmod(mFolder.c_str(), 0755);

  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  EXPECT_TRUE(fs::is_empty(mFolder));
  // The mode was set to 0755 beforehand, so this passes only if Open narrowed it to the owner
  // alone, 0700.
  EXPECT_EQ(fs::status(mFolder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(mRoot / "outside" / "keep.txt")) << "the link's target stays";
}

TEST_F(WindowStagingTest, AStagingFolderThatIsALinkIsRefused) {
  fs::create_directories(mRoot / "elsewhere");
  Write(mRoot / "elsewhere" / "keep.txt", "not ours");
  // The link points at a real folder, so a check that follows links would take it for an ordinary
  // one.
  fs::create_directory_symlink(mRoot / "elsewhere", mFolder);
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  EXPECT_FALSE(staging.Open(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(mRoot / "elsewhere" / "keep.txt"));
}

TEST_F(WindowStagingTest, ABatchGoesWhenItIsRemovedAndEveryOneWhenTheStagingGoes) {
  std::string error;
  // Both paths are kept outside the block because the staging's destructor runs at its end and the
  // disk is looked at afterwards.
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
    // BatchOf answers for the batch folder itself and for paths below it; a path outside gives an
    // empty string.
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
  // 1000 bytes are announced and only 4 arrive, as when a connection drops.
  const int fd = staging.BeginFile(batch, "big.bin", 1000, &error, &tooBig);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(::write(fd, "part", 4), 4);
  ::close(fd);
  // AbandonFile takes the place of EndFile here and is given the same name and size as BeginFile.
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
  // The loop runs kMaxDepth + 1 times. With a limit of 3 it would make "d/d/d/d/" and, with the
  // final "f", five components.
  for (std::size_t i = 0; i <= DovraneWindowStaging::kMaxDepth; ++i) deep += "d/";
  deep += "f";
  // The string with a NUL needs its explicit length 3; built from the literal alone it would end
  // at the NUL and be the acceptable name "a". The 256 letters are one more than the 255 bytes a
  // file name may have on common Linux file systems.
  const std::string refused[] = {
      "", "..", "../escape", "a/../../escape", "/etc/passwd", "a//b", "a/", ".", "./a",
      std::string("a\0b", 3), std::string(256, 'n'), deep,
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    // Each path is tried on the check itself and then through a real upload, so the test also
    // shows that BeginFile refuses it.
    EXPECT_FALSE(DovraneStagingPathIsSafe(path));
    EXPECT_FALSE(Upload(staging, batch, path, "x"));
  }
  // Batch folders lie directly in mFolder, so "../escape" would land here; the next line looks one
  // level further up.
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
  // The sizes below derive from this one reading. With 1000 bytes free, the second case asks for
  // 501: that fits once, but the file and its archive would need 1002. No data is written, since
  // the announced size alone decides.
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
    // Reset for each case, so every refusal has to set it itself.
    bool tooBig = false;
    EXPECT_LT(staging.BeginFile(batch, "huge.bin", c.size, &error, &tooBig), 0);
    EXPECT_TRUE(tooBig);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(fs::path(staging.BatchFolder(batch)) / "huge.bin"));
  }
}

TEST_F(WindowStagingTest, AbandonedBatchesGoAfterTheIdleLimitAndTheBoundRecovers) {
  using Clock = DovraneWindowStaging::Clock;
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  staging.SetIdleLimit(std::chrono::minutes(10));
  // Every batch the bound allows, each with a file, none ever sent.
  std::vector<std::string> batches;
  for (std::size_t i = 0; i < DovraneWindowStaging::kMaxBatches; ++i) {
    batches.push_back(staging.NewBatch(&error));
    ASSERT_FALSE(batches.back().empty()) << error;
    ASSERT_TRUE(Upload(staging, batches.back(), "photo.jpg", "bytes"));
  }
  EXPECT_TRUE(staging.NewBatch(&error).empty());
  // One is being sent, one has a file on its way: both stay.
  staging.Hold(batches[0]);
  bool tooBig = false;
  // Only EndFile or AbandonFile finishes an upload. Closing the descriptor does not, so this batch
  // still counts as busy below.
  const int fd = staging.BeginFile(batches[1], "slow.bin", 10, &error, &tooBig);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);

  // ExpireIdle is told the time, so the test passes moments in the future and does not sleep: 9
  // minutes is under the limit of 10, and 11 is over it.
  EXPECT_EQ(staging.ExpireIdle(Clock::now() + std::chrono::minutes(9)), 0u);
  EXPECT_EQ(staging.ExpireIdle(Clock::now() + std::chrono::minutes(11)),
            DovraneWindowStaging::kMaxBatches - 2);
  EXPECT_FALSE(staging.BatchFolder(batches[0]).empty());
  EXPECT_FALSE(staging.BatchFolder(batches[1]).empty());
  EXPECT_TRUE(staging.BatchFolder(batches[2]).empty());
  EXPECT_FALSE(fs::exists(mFolder / batches[2]));
  // Uploads and new sends go on.
  EXPECT_FALSE(staging.NewBatch(&error).empty()) << error;

  // Once its last upload ends, the batch's idle time begins.
  staging.EndFile(batches[1]);
  EXPECT_EQ(staging.ExpireIdle(Clock::now() + std::chrono::minutes(9)), 0u);
  // Two go: batches[1], whose upload has now ended, and the unnamed batch made just above to show
  // that new ones are possible again.
  EXPECT_EQ(staging.ExpireIdle(Clock::now() + std::chrono::minutes(11)), 2u);
  EXPECT_TRUE(staging.BatchFolder(batches[1]).empty());
  EXPECT_FALSE(staging.BatchFolder(batches[0]).empty()) << "a send holds it";

  // The page gives up a failed one at once; never one a send holds.
  const std::string failed = staging.NewBatch(&error);
  ASSERT_TRUE(Upload(staging, failed, "half.bin", "bytes"));
  EXPECT_TRUE(staging.GiveUp(failed));
  EXPECT_FALSE(fs::exists(mFolder / failed));
  // The batch is already gone, so giving it up a second time reports false.
  EXPECT_FALSE(staging.GiveUp(failed));
  EXPECT_FALSE(staging.GiveUp(batches[0]));
  EXPECT_TRUE(fs::exists(mFolder / batches[0] / "photo.jpg"));
}

TEST_F(WindowStagingTest, NewBatchesEndAbandonedOnesWhoseTimeIsUp) {
  DovraneWindowStaging staging(mFolder.string());
  std::string error;
  ASSERT_TRUE(staging.Open(&error)) << error;
  staging.SetIdleLimit(std::chrono::milliseconds(1));
  const std::string first = staging.NewBatch(&error);
  ASSERT_FALSE(first.empty()) << error;
  // Made at once, they are not all idle by the last: the bound holds.
  std::size_t made = 1;
  while (made < DovraneWindowStaging::kMaxBatches && !staging.NewBatch(&error).empty()) ++made;
  // The staging reads its own clock here, so the test retries until a batch is granted, for at
  // most 10 seconds, and does not rely on one fixed wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string fresh;
  while (fresh.empty() && std::chrono::steady_clock::now() < until) fresh = staging.NewBatch(&error);
  EXPECT_FALSE(fresh.empty()) << error;
  // The first batch is the oldest and was not touched after it was made, so its time is up before
  // that of the others.
  EXPECT_TRUE(staging.BatchFolder(first).empty());
  EXPECT_FALSE(fs::exists(mFolder / first));
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mFolder)) ++folders;
  // Counted on disk, so a batch that was forgotten but whose folder stayed behind would show.
  EXPECT_LE(folders, DovraneWindowStaging::kMaxBatches);
}

}  // namespace
