/*
 * Runs the demo command from start to end and checks what it prints, what it leaves on disk and
 * which sizes it refuses. Demo points TMPDIR at a folder inside the test's own root, and Left
 * lists that folder, so leftovers of other programs never count. Demo has to run before Left,
 * because it creates the folder that Left reads.
 */
#include "host/commands/dovraneDemoCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class DemoCommandTest : public ProgramTest {
 protected:
  // The demo's temporary folders under the test's own TMPDIR.
  std::vector<fs::path> Left() const {
    std::vector<fs::path> found;
    // directory_iterator throws when the folder does not exist.
    for (const auto& entry : fs::directory_iterator(Temporary())) found.push_back(entry.path());
    return found;
  }
  Outcome Demo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "demo");
    fs::create_directories(Temporary());
    return Dovrane(arguments, {}, {{"TMPDIR", Temporary().string()}});
  }
  fs::path Temporary() const { return mRoot / "tmp"; }
};

TEST_F(DemoCommandTest, TheWholeJourneyChecksOutAndLeavesNothingBehind) {
  const Outcome run = Demo({"--size", "2"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Each phrase is searched for on its own, so their order in the output is not checked.
  for (const char* said :
       {"== The sender serves it on 127.0.0.1", "== The recipient picks it up",
        "== The sender's parcels", "== The recipient's parcels", "(sent, active)",
        "(picked up, active)", "transfer: complete", "5 files", "download: ", "B/s",
        "each the same as its original", "The demo went well."}) {
    EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
  }
  EXPECT_NE(run.out.find("digest:   sha256:"), std::string::npos) << run.out;
  // The message after << is built only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(Left().empty()) << Left().front();
}

TEST_F(DemoCommandTest, KeepLeavesTheProfilesToLookAt) {
  const Outcome run = Demo({"--keep", "--size", "1"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<fs::path> left = Left();
  // Fatal on failure, since left[0] is used from here on.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(run.out.find("Kept " + left[0].string()), std::string::npos) << run.out;
  // Both profiles still read: the recipient has the parcel, checked and unpacked.
  const Json listed = OnJson(left[0] / "recipient", {"list"});
  ASSERT_EQ(listed["parcels"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["parcels"][0]["pending"], false);
  EXPECT_TRUE(fs::is_directory(left[0] / "recipient-files/unpacked/Holiday 2026"));
}

TEST_F(DemoCommandTest, ASizeOutOfRangeIsAUsageError) {
  // Two numbers outside the range and one word that is no number are refused alike.
  for (const char* size : {"0", "3073", "big"}) {
    SCOPED_TRACE(size);
    const Outcome run = Demo({"--size", size});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(Left().empty());
  }
}

}  // namespace
