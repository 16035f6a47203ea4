/*
 * Checks a writer that puts new contents in a temporary file beside the target and renames it into
 * place, so that a failure at any step leaves the old file whole. Temporary names have the form
 * .name.tmp- and six letters or digits, and a separate sweep removes those left by writers that
 * were killed. Most tests compare the listing of the whole folder as well as the target, to catch
 * stray files. Two hooks choose the temporary names to try and make a numbered step fail; they
 * hold until reset, which the fixture does after each test.
 */
#include "platform/fs/nsAtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/nsFileErrors.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public TempFolderTest {
 protected:
  void TearDown() override {
    // Both hooks outlive the test that set them, so a check that returned early would otherwise
    // pass its fault on to the next test.
    NS_SetAtomicWriteFaultForTesting(0, 0);
    NS_SetAtomicWriteSuffixesForTesting({});
    TempFolderTest::TearDown();
  }

  // Uses lstat, so a link is judged by itself and not by what it points to. The mask keeps the
  // permission, set-ID and sticky bits and drops the file type.
  static unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // The names in `folder`, sorted.
  static std::set<std::string> Names(const fs::path& folder) {
    // Lists one level only, and includes names with a leading dot, so a forgotten temporary file
    // shows up.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  nsresult Write(const fs::path& path, const std::string& contents, std::uint32_t mode = 0644,
                 std::string* failure = nullptr) {
    return NS_WriteFileAtomically(path.string(), contents, mode, failure);
  }
};

TEST_F(AtomicFileTest, ANewFileGetsExactlyItsModeAndAnOldOneKeepsItsOwn) {
  // This mask would cut 0644 down to 0600 if the mode were simply passed to open, so the writer
  // has to set the mode explicitly.
  const mode_t oldMask = ::umask(077);
  const fs::path fresh = mRoot / "fresh";
  EXPECT_EQ(Write(fresh, "new\n", 0644), NS_OK);
  ::umask(oldMask);
  EXPECT_EQ(ReadFile(fresh), "new\n");
  EXPECT_EQ(ModeOf(fresh), 0644u) << "the umask does not apply";

  // 0400 is among them because replacing a file by rename needs write permission on the folder,
  // not on the file.
  for (unsigned mode : {0600u, 0640u, 0664u, 0755u, 0400u}) {
    SCOPED_TRACE(mode);
    const fs::path kept = mRoot / "kept";
    // If the file were overwritten in place without being cut, the tail of this longer text would
    // remain.
    WriteFile(kept, "old contents, longer than the new ones\n");
    ASSERT_EQ(::chmod(kept.c_str(), mode), 0);
    // The 0600 passed here must have no effect: the mode argument is for new files, while an
    // existing file hands on its own.
    EXPECT_EQ(Write(kept, "new\n", 0600), NS_OK);
    EXPECT_EQ(ReadFile(kept), "new\n");
    EXPECT_EQ(ModeOf(kept), mode);
    fs::remove(kept);
  }
  EXPECT_EQ(Names(mRoot), (std::set<std::string>{"fresh"})) << "no temporary file stays";

  // A secret stays owner-only whatever the file it replaces allowed.
  const fs::path secret = mRoot / "key.pem";
  WriteFile(secret, "old key\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
  // The flag turns the rule above round, so the given mode wins over the 0644 of the old file.
  EXPECT_EQ(NS_WriteFileAtomically(secret.string(), "new key\n", 0600, nullptr,
                                   NS_ATOMIC_WRITE_EXACT_MODE),
            NS_OK);
  EXPECT_EQ(ReadFile(secret), "new key\n");
  EXPECT_EQ(ModeOf(secret), 0600u);
}

TEST_F(AtomicFileTest, AnOldFileKeepsItsOwnerWhereTheSystemAllowsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to someone else";
  const fs::path path = mRoot / "owned";
  WriteFile(path, "old\n");
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  // A renamed temporary file is a new file that belongs to the writer, here root, so owner and
  // group have to be carried over on purpose.
  EXPECT_EQ(Write(path, "new\n"), NS_OK);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
}

TEST_F(AtomicFileTest, WhateverStandsAtATemporaryNameIsNeverOpenedOrFollowed) {
  const fs::path target = mRoot / "store.rdf";
  const fs::path victim = mRoot / "victim";
  WriteFile(victim, "precious\n");
  // The first names tried are taken: by a link to a file, by a link to
  // nowhere (which O_CREAT alone would create), by a file and by a folder.
  const std::vector<std::string> taken = {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"};
  // The dangerous case: opening this name for writing would follow the link and overwrite the
  // victim.
  fs::create_symlink(victim, mRoot / ".store.rdf.tmp-AAAAAA");
  fs::create_symlink(mRoot / "created-through-link", mRoot / ".store.rdf.tmp-BBBBBB");
  WriteFile(mRoot / ".store.rdf.tmp-CCCCCC", "someone else's\n");
  fs::create_directory(mRoot / ".store.rdf.tmp-DDDDDD");
  // The writer tries these first. All four are taken, so it has to pass over each and go on to a
  // name of its own.
  NS_SetAtomicWriteSuffixesForTesting(taken);

  EXPECT_EQ(Write(target, "<rdf/>\n"), NS_OK);
  EXPECT_EQ(ReadFile(target), "<rdf/>\n");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_FALSE(fs::exists(mRoot / "created-through-link"));
  EXPECT_EQ(ReadFile(mRoot / ".store.rdf.tmp-CCCCCC"), "someone else's\n");
  EXPECT_TRUE(fs::is_symlink(mRoot / ".store.rdf.tmp-AAAAAA"));
  EXPECT_TRUE(fs::is_symlink(mRoot / ".store.rdf.tmp-BBBBBB"));
  // The victim, the four taken names and store.rdf make six. A file created through the dangling
  // link or a leftover temporary would make seven.
  EXPECT_EQ(Names(mRoot).size(), 6u) << "only the target was added";
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsWrittenThroughAndStaysALink) {
  fs::create_directories(mRoot / "elsewhere");
  const fs::path real = mRoot / "elsewhere" / "prefs.js";
  WriteFile(real, "old\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  struct Case {
    const char* name;
    fs::path link;
    fs::path pointsTo;  // as written in the link
  };
  fs::create_directories(mRoot / "profile");
  fs::create_symlink(real, mRoot / "middle");
  // A relative link is resolved from the folder that holds it, not from the working directory:
  // ../middle in profile is the link in mRoot, which leads on to prefs.js.
  const Case cases[] = {
      {"absolute", mRoot / "profile" / "absolute.js", real},
      {"relative", mRoot / "profile" / "relative.js", "../elsewhere/prefs.js"},
      {"a chain of two", mRoot / "profile" / "chain.js", "../middle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.pointsTo, c.link);
    const std::string contents = std::string("written via ") + c.name + "\n";
    // Asks for 0600, yet prefs.js must keep 0640: the rule for existing files applies to the end
    // of the chain.
    EXPECT_EQ(Write(c.link, contents, 0600), NS_OK);
    EXPECT_TRUE(fs::is_symlink(c.link));
    // Compares the text of the link, since replacing it with another link to the same file would
    // also read back correctly.
    EXPECT_EQ(fs::read_symlink(c.link), c.pointsTo);
    EXPECT_EQ(ReadFile(real), contents);
    EXPECT_EQ(ModeOf(real), 0640u);
  }
  EXPECT_EQ(Names(mRoot / "elsewhere"), (std::set<std::string>{"prefs.js"}));
  EXPECT_EQ(Names(mRoot / "profile"),
            (std::set<std::string>{"absolute.js", "relative.js", "chain.js"}));

  // A link to a file not made yet makes it; a loop of links writes nothing.
  fs::create_symlink("made-later", mRoot / "dangling");
  // The end of the link does not exist, so this counts as a new file and gets the mode passed in.
  EXPECT_EQ(Write(mRoot / "dangling", "now\n", 0600), NS_OK);
  EXPECT_EQ(ReadFile(mRoot / "made-later"), "now\n");
  EXPECT_EQ(ModeOf(mRoot / "made-later"), 0600u);
  fs::create_symlink("loop-b", mRoot / "loop-a");
  fs::create_symlink("loop-a", mRoot / "loop-b");
  std::string failure;
  EXPECT_EQ(Write(mRoot / "loop-a", "never\n", 0600, &failure), NS_ERROR_FILE_UNRESOLVABLE_SYMLINK);
  EXPECT_NE(failure.find("loop-a"), std::string::npos) << failure;
}

TEST_F(AtomicFileTest, OnlyARegularFileIsReplaced) {
  const fs::path folder = mRoot / "a folder";
  fs::create_directory(folder);
  const fs::path pipe = mRoot / "a pipe";
  // A writer that opened the pipe for writing would wait for a reader, so the kind of file has to
  // be checked first.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, mRoot / "link to the pipe");
  struct Case {
    fs::path path;
    nsresult expected;
  };
  const Case cases[] = {
      {folder, NS_ERROR_FILE_IS_DIRECTORY},
      {pipe, NS_ERROR_FILE_ACCESS_DENIED},
      {mRoot / "link to the pipe", NS_ERROR_FILE_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string failure;
    EXPECT_EQ(Write(c.path, "x", 0644, &failure), c.expected);
    EXPECT_FALSE(failure.empty());
  }
  EXPECT_TRUE(fs::is_directory(folder));
  // Asks about the entry itself without following links, so the pipe must still be there as a
  // pipe.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_EQ(Names(mRoot), (std::set<std::string>{"a folder", "a pipe", "link to the pipe"}));

  for (const char* path : {"relative/file", "", "/no/trailing/slash/"}) {
    SCOPED_TRACE(path);
    // The path has to be absolute and end in a file name. There is no folder to put a temporary
    // file in otherwise, so it is refused before anything is touched.
    EXPECT_EQ(NS_WriteFileAtomically(path, "x", 0644), NS_ERROR_FILE_UNRECOGNIZED_PATH);
  }
}

TEST_F(AtomicFileTest, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path path = mRoot / "compreg.ini";
  WriteFile(path, "old\n");
  struct Case {
    // Steps run from 1 to 4: create the temporary file, write it, flush it, rename it.
    int step;
    int error;
    nsresult expected;
    const char* says;
  };
  // A full disk and an exceeded quota share one result code, while EIO has none of its own and
  // becomes the general failure. The messages still carry the system's text for the exact error.
  const Case cases[] = {
      {1, EACCES, NS_ERROR_FILE_ACCESS_DENIED, "cannot create a temporary file beside"},
      {2, ENOSPC, NS_ERROR_FILE_NO_DEVICE_SPACE, "cannot write"},
      {3, EIO, NS_ERROR_FAILURE, "cannot flush"},
      {4, EDQUOT, NS_ERROR_FILE_NO_DEVICE_SPACE, "cannot rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    NS_SetAtomicWriteFaultForTesting(c.step, c.error);
    std::string failure;
    EXPECT_EQ(Write(path, "new\n", 0644, &failure), c.expected);
    // Switched off before the checks, so the fault hits just the one write.
    NS_SetAtomicWriteFaultForTesting(0, 0);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(failure.rfind(c.says, 0), 0u) << failure;
    EXPECT_NE(failure.find(NS_SystemErrorText(c.error)), std::string::npos) << failure;
    EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    EXPECT_EQ(ReadFile(path), "old\n");
    // Matters most for step 4, where a complete temporary file already exists and has to be
    // deleted again.
    EXPECT_EQ(Names(mRoot), (std::set<std::string>{"compreg.ini"}));
  }
  EXPECT_EQ(Write(path, "new\n"), NS_OK);
  EXPECT_EQ(ReadFile(path), "new\n");
}

TEST_F(AtomicFileTest, TellsItsOwnTemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // A name counts only with a leading dot, at least one character before .tmp- and exactly six
  // letters or digits after it. The sweep deletes by such names, so each near miss here is a file
  // that must survive.
  const Case cases[] = {
      {".prefs.js.tmp-Ab12Cd", true},
      {".store.rdf.tmp-XXXXXX", true},
      {".a.tmp-000000", true},
      {".x.tmp-ABCDE", false},     // five characters
      {".x.tmp-ABCDEFG", false},   // seven
      {".x.tmp-ABC-EF", false},    // not a letter or digit
      {"prefs.js.tmp-Ab12Cd", false},
      {".tmp-Ab12Cd", false},      // no name before the mark
      {".prefs.js.tmp", false},
      {"compreg.ini.tmp", false},
      {"prefs.js", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NS_IsAtomicTemporaryName(c.name), c.temporary);
  }
}

TEST_F(AtomicFileTest, LeftoversOfKilledWritersAreSweptAndNothingElse) {
  const fs::path victim = mRoot / "victim";
  WriteFile(victim, "precious\n");
  const fs::path folder = mRoot / "profile";
  fs::create_directories(folder / "sub");
  WriteFile(folder / ".prefs.js.tmp-Ab12Cd", "half a file");
  WriteFile(folder / ".store.rdf.tmp-Zz9Yy8", std::string(4096, 'x'));
  // A link with a matching name goes too, but the sweep must remove the link itself and leave the
  // victim alone.
  fs::create_symlink(victim, folder / ".compreg.ini.tmp-Qq1Ww2");
  // Matches the pattern but is a folder, so it stays.
  fs::create_directory(folder / ".folder.tmp-Ab12Cd");
  WriteFile(folder / "sub" / ".deeper.tmp-Ab12Cd", "not visited");
  WriteFile(folder / ".x.tmp-ABCDE", "not ours");
  WriteFile(folder / "prefs.js", "kept");
  WriteFile(folder / "lock", "kept");

  std::vector<std::string> removed;
  // Reports bare file names without the folder. They are compared as sets, since the order of a
  // directory listing is not fixed.
  ASSERT_EQ(NS_RemoveAtomicLeftovers(folder.string(), &removed), NS_OK);
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
            (std::set<std::string>{".prefs.js.tmp-Ab12Cd", ".store.rdf.tmp-Zz9Yy8",
                                   ".compreg.ini.tmp-Qq1Ww2"}));
  EXPECT_EQ(Names(folder), (std::set<std::string>{".folder.tmp-Ab12Cd", ".x.tmp-ABCDE", "lock",
                                                  "prefs.js", "sub"}));
  EXPECT_TRUE(fs::exists(folder / "sub" / ".deeper.tmp-Ab12Cd"));
  EXPECT_EQ(ReadFile(victim), "precious\n") << "a link is removed, not what it points to";
  // The list of removed names may be left out. A missing folder is an error and not an empty
  // success.
  EXPECT_EQ(NS_RemoveAtomicLeftovers((mRoot / "missing").string()), NS_ERROR_FILE_NOT_FOUND);
}

}  // namespace
