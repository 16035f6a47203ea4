/*
 * Checks how lines that name user folders are read by NS_ParseUserDirs and how NS_UserDir finds
 * the file that holds them. The parser tests pass text and a home folder in and compare the map
 * that comes out. The file test builds a small tree under the temporary root and steers the search
 * through XDG_CONFIG_HOME. A refused line shows as an absent key in the map and as an empty string
 * from NS_UserDir, so the tests look for absence, not for an error code.
 */
#include "platform/services/nsUserDirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/platform/intl_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

TEST(UserDirsTest, LinesOfTheFormNameFoldersAndEveryOtherLineFallsBack) {
  const std::string home = "/home/anna";
  struct Case {
    const char* label;
    std::string line;
    const char* folder;  // null: left out
  };
  // The escaped row stands for $HOME/a \"b\" \$c in the file: the backslashes go and the second
  // dollar stays a plain character, which gives /home/anna/a "b" $c.
  const Case cases[] = {
      {"$HOME and a folder", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "/home/anna/Dokumente"},
      {"an absolute path", "XDG_DOCUMENTS_DIR=\"/srv/anna docs\"", "/srv/anna docs"},
      {"$HOME alone", "XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/anna"},
      {"a trailing slash", "XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/anna"},
      {"quoted characters", "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\" \\$c\"",
       "/home/anna/a \"b\" $c"},
      {"leading blanks and a trailing one", "  XDG_DOCUMENTS_DIR=\"$HOME/Docs\" ",
       "/home/anna/Docs"},
      {"UTF-8", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"", "/home/anna/Документы"},
      {"a relative path", "XDG_DOCUMENTS_DIR=\"Dokumente\"", nullptr},
      {"no quotes", "XDG_DOCUMENTS_DIR=$HOME/Dokumente", nullptr},
      {"no closing quote", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente", nullptr},
      {"text after the quote", "XDG_DOCUMENTS_DIR=\"$HOME/a\"; rm -rf x", nullptr},
      {"$HOME not at the start", "XDG_DOCUMENTS_DIR=\"/x$HOME/a\"", nullptr},
      {"another variable", "XDG_DOCUMENTS_DIR=\"$USER/a\"", nullptr},
      {"$HOME glued to a name", "XDG_DOCUMENTS_DIR=\"$HOMEX/a\"", nullptr},
      {"a command", "XDG_DOCUMENTS_DIR=\"$(echo /tmp)\"", nullptr},
      {"backticks", "XDG_DOCUMENTS_DIR=\"/a`id`\"", nullptr},
      {"up and out", "XDG_DOCUMENTS_DIR=\"$HOME/../../etc\"", nullptr},
      {"up at the end", "XDG_DOCUMENTS_DIR=\"/srv/..\"", nullptr},
      {"a control character", "XDG_DOCUMENTS_DIR=\"$HOME/a\x1b[2Jb\"", nullptr},
      {"empty", "XDG_DOCUMENTS_DIR=\"\"", nullptr},
      {"a huge line", "XDG_DOCUMENTS_DIR=\"$HOME/" + std::string(5000, 'a') + "\"", nullptr},
      {"a comment", "# XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto folders = NS_ParseUserDirs(c.line + "\n", home);
    // An absent key is asked for, not an empty folder, because callers must be able to tell a
    // refused line from a folder.
    if (!c.folder) {
      EXPECT_EQ(folders.count("XDG_DOCUMENTS_DIR"), 0u);
      continue;
    }
    // This must be fatal, since at() throws on an absent key.
    ASSERT_EQ(folders.count("XDG_DOCUMENTS_DIR"), 1u);
    EXPECT_EQ(folders.at("XDG_DOCUMENTS_DIR"), c.folder);
  }
  // Without a home folder, "$HOME" leads nowhere.
  EXPECT_TRUE(NS_ParseUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/a\"\n", "").empty());
}

TEST(UserDirsTest, AWholeFileReadsKeyByKeyAndTheLastLineOfAKeyCounts) {
  const auto folders = NS_ParseUserDirs(
      "# written by xdg-user-dirs-update\r\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\r\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
      "XDG_MUSIC_DIR=\"../Musik\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder\"",  // no final line break
      "/home/anna");
  // The map is compared whole, so an extra key fails too. XDG_MUSIC_DIR is absent although its
  // first line is good: the relative path in its second line withdraws the earlier folder.
  const std::map<std::string, std::string> expected = {
      {"XDG_DESKTOP_DIR", "/home/anna/Schreibtisch"},
      {"XDG_DOWNLOAD_DIR", "/home/anna/Downloads"},
      {"XDG_DOCUMENTS_DIR", "/home/anna/Papiere"},
      {"XDG_PICTURES_DIR", "/home/anna/Bilder"},
  };
  EXPECT_EQ(folders, expected);
}

class UserDirsFileTest : public TempFolderTest {};

TEST_F(UserDirsFileTest, TheFileIsFoundInTheConfigFolderAndOnlyARegularFileOfBoundedSizeCounts) {
  const std::string home = (mRoot / "home").string();
  std::filesystem::create_directories(mRoot / "home/.config");
  std::filesystem::create_directories(mRoot / "config");
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n";
  ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);

  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), "") << "no file";
  WriteFile(mRoot / "home/.config/user-dirs.dirs", line);
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), home + "/Herunterladen");
  EXPECT_EQ(NS_UserDir("XDG_DOCUMENTS_DIR", home), "") << "a key the file does not name";

  // This folder exists but holds no file yet. The file in home/.config is still there and is not
  // used, so a configured folder replaces the default one without falling back to it.
  config.Set((mRoot / "config").string().c_str());
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), "") << "the configured folder has none";
  WriteFile(mRoot / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n");
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), "/srv/in");
  config.Set("config");  // relative: ignored
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), home + "/Herunterladen");

  // Too large a file (an endless one such as /dev/zero behind a link is
  // no regular file either) is no file of user folders.
  WriteFile(mRoot / "home/.config/user-dirs.dirs",
            line + std::string(kNSUserDirsMaxFile, '#') + "\n");
  // The file starts with the line that worked before, and the filler reads as a comment, so only
  // the size can make the answer empty.
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), "");
  // The old file has to go first, because create_symlink throws when the path exists.
  std::filesystem::remove(mRoot / "home/.config/user-dirs.dirs");
  std::filesystem::create_symlink("/dev/zero", mRoot / "home/.config/user-dirs.dirs");
  EXPECT_EQ(NS_UserDir("XDG_DOWNLOAD_DIR", home), "");
}

}  // namespace
