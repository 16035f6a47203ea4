/*
 * Checks how package folders of unfinished sends are noted on disk and cleared away by a later
 * session. The fixture makes a profile folder, under which the notes are kept, and an archive
 * folder for the package folders; a note belongs to the folder whose name it bears. One test
 * follows a single note from DovraneNoteSend to DovraneForgetSend. The other lays out noted,
 * tracked and foreign folders, sweeps twice and compares what is left on disk.
 */
#include "host/parcels/dovraneSendJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// The journal of sends under way and what the next session removes: the
// noted package folders that nothing tracks, and nothing else.
class SendJournalTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    mProfile = mRoot / "profile";
    mArchive = mRoot / "archive";
    fs::create_directories(mProfile);
    fs::create_directories(mArchive);
  }
  // A folder in the archive folder with a file in it.
  fs::path Folder(const std::string& name) {
    const fs::path folder = mArchive / name;
    fs::create_directories(folder);
    // These 1000 bytes are the size the sweep has to report for the one folder it removes.
    WriteFile(folder / "Parcel.parc", std::string(1000, 'x'));
    return folder;
  }
  // Writes the note by hand instead of through DovraneNoteSend, which refuses names such as Taxes;
  // the sweep has to be tried on those too.
  void Note(const std::string& name) {
    fs::create_directories(DovraneSendJournalFolder(mProfile.string()));
    WriteFile(fs::path(DovraneSendJournalFolder(mProfile.string())) / name, "");
  }
  std::size_t Sweep(const std::set<std::string>& tracked, std::string* said = nullptr) {
    std::ostringstream errors;
    // The predicate is asked with a folder's full path, so the tracked set must hold paths under
    // mArchive and not bare names.
    const std::size_t removed = DovraneSweepSendJournal(
        mProfile.string(), mArchive.string(),
        [&](const std::string& folder) { return tracked.count(folder) > 0; }, errors);
    if (said) *said = errors.str();
    return removed;
  }

  fs::path mProfile;
  fs::path mArchive;
};

TEST_F(SendJournalTest, ANoteLastsFromTheNamingOfTheFolderUntilTheSendSettles) {
  const fs::path folder = mArchive / "Box-abcdefghijklmnop";
  ASSERT_TRUE(DovraneNoteSend(mProfile.string(), folder.string()));
  const fs::path note = fs::path(DovraneSendJournalFolder(mProfile.string())) / folder.filename();
  EXPECT_TRUE(fs::exists(note));
  // Exactly read and write for the owner: a bit for the group or for others would fail the
  // comparison too.
  EXPECT_EQ(fs::status(note).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  DovraneForgetSend(mProfile.string(), folder.string());
  EXPECT_FALSE(fs::exists(note));
  // Only a package folder's name is ever noted.
  EXPECT_FALSE(DovraneNoteSend(mProfile.string(), (mArchive / "Taxes").string()));
  EXPECT_TRUE(fs::is_empty(DovraneSendJournalFolder(mProfile.string())));
}

TEST_F(SendJournalTest, OnlyNotedUntrackedPackageFoldersAreRemoved) {
  struct Case {
    const char* what;
    std::string name;
    bool noted;
    bool tracked;
    bool removed;
  };
  const Case cases[] = {
      {"a send cut short", "Box-abcdefghijklmnop", true, false, true},
      {"a send cut short once its parcel was tracked", "Done-bcdefghijklmnopq", true, true,
       false},
      {"another profile's parcel or send in the same archive folder", "Theirs-cdefghijklmnopqr",
       false, false, false},
      {"a note of a folder that is no package folder", "Taxes", true, false, false},
      {"a note whose random part is not Base32", "Box-ABCDEFGHIJKLMNOP", true, false, false},
  };
  std::set<std::string> tracked;
  for (const Case& c : cases) {
    Folder(c.name);
    if (c.noted) Note(c.name);
    if (c.tracked) tracked.insert((mArchive / c.name).string());
  }
  // A noted name that is a link to a folder elsewhere, and one whose
  // folder is gone already.
  fs::create_directories(mRoot / "elsewhere");
  WriteFile(mRoot / "elsewhere" / "keep.txt", "mine");
  fs::create_directory_symlink(mRoot / "elsewhere", mArchive / "Link-defghijklmnopqrs");
  Note("Link-defghijklmnopqrs");
  Note("Gone-efghijklmnopqrst");

  std::string said;
  // Six notes but one removal: the others name a tracked folder, two folders with unfit names, a
  // link and a folder that is gone.
  EXPECT_EQ(Sweep(tracked, &said), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fs::exists(mArchive / c.name), !c.removed);
    if (!c.removed) {
      EXPECT_TRUE(fs::exists(mArchive / c.name / "Parcel.parc"));
    }
  }
  // is_symlink looks at the link itself, whereas exists would follow it to the folder elsewhere.
  EXPECT_TRUE(fs::is_symlink(mArchive / "Link-defghijklmnopqrs"));
  EXPECT_EQ(ReadFile(mRoot / "elsewhere" / "keep.txt"), "mine");
  EXPECT_NE(said.find("removed 1 package folder (1000 bytes)"), std::string::npos) << said;
  // Every note is settled, and a second session has nothing to do.
  EXPECT_TRUE(fs::is_empty(DovraneSendJournalFolder(mProfile.string())));
  // The kept folders still stand here, but without notes the sweep has no reason to look at them.
  EXPECT_EQ(Sweep(tracked, &said), 0u);
  EXPECT_TRUE(said.empty()) << said;
}

}  // namespace
