// The real dovrane program, run as a user would run it, on fresh profiles.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// What one run left behind. A status of -1 means the shell did not exit normally, so it can never
// be mistaken for a real exit code, which lies between 0 and 255.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Start runs a program to its end through the shell and hands back its status and output.
// Profile() only names a folder under mRoot and does not create it, so a test that needs files
// there beforehand must create the folder itself.
class DovraneProgramTest : public TempFolderTest {
 protected:
  // Runs `program` with the arguments (already quoted for the shell) and an
  // optional environment prefix ("NAME=value ").
  ProgramRun Start(const std::string& arguments, const std::string& environment = "",
            const std::string& program = DOVRANE_PROGRAM) {
    // Each run reuses these two files and overwrites them, so the text is read into the result
    // before returning. The shell opens them after the cd, so with mWorkingDir set the paths must
    // be absolute.
    const fs::path out = mRoot / "stdout.txt";
    const fs::path err = mRoot / "stderr.txt";
    // env first drops any DOVRANE_PROFILE inherited from the caller, then applies the assignments
    // in `environment`, so a test can still set that variable. The prefix needs its trailing
    // space, or it would run into the quoted program path. Paths are put in single quotes and so
    // must not contain one.
    const std::string command = (mWorkingDir.empty() ? "" : "cd '" + mWorkingDir.string() + "' && ") +
                                "env -u DOVRANE_PROFILE " + environment + "'" + program + "' " +
                                arguments + " </dev/null >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    ProgramRun run;
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code; on Linux an exit with 2 arrives as 512
    // and WEXITSTATUS turns it back into 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // The space in the folder name makes the runs depend on correct quoting. This returns the bare
  // path for file checks; ProfileOption() adds the quotes for the shell.
  std::string Profile() const { return (mRoot / "profile dir").string(); }
  fs::path mWorkingDir;  // where the program starts; empty: the test's own folder
  std::string ProfileOption() const { return "--profile '" + Profile() + "'"; }
};

// Compared with the whole of stdout, so any additional output fails the test too.
const std::string kWindowLine =
    "window: chrome://dovrane/content/dovrane.xul name=\"_blank\" "
    "features=\"chrome,extrachrome,menubar,resizable,scrollbars,status,toolbar,dialog=no\"\n";

TEST_F(DovraneProgramTest, FreshProfileStartsReportsTheMainWindowAndShutsDown) {
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_EQ(run.err, "");
  for (const char* file : {"categories.ini", "compreg.ini", "prefs.js"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(fs::path(Profile()) / file));
  }
  // The registration steps left the command-line handler behind.
  EXPECT_NE(ReadFile(fs::path(Profile()) / "categories.ini").find("n-dovrane="),
            std::string::npos);

  // A second run on the same profile works the same, the flag in capitals.
  run = Start(ProfileOption() + " -DOVRANE");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
}

TEST_F(DovraneProgramTest, WithoutTheFlagNoWindowOpens) {
  ProgramRun run = Start(ProfileOption());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(DovraneProgramTest, ProfileComesFromTheEnvironmentWithoutTheOption) {
  ProgramRun run = Start("-dovrane", "DOVRANE_PROFILE='" + Profile() + "' ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(fs::path(Profile()) / "prefs.js"));

  // With neither option nor variable, the profile lands in a dovrane folder under XDG_DATA_HOME.
  // HOME points nowhere, so it cannot supply the folder instead.
  const fs::path data = mRoot / "data";
  run = Start("", "HOME=/nonexistent XDG_DATA_HOME='" + data.string() + "' ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(data / "dovrane" / "prefs.js"));
}

TEST_F(DovraneProgramTest, ARelativeProfileIsTakenFromTheWorkingFolder) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* environment;
  };
  // All three spellings name the same folder: './sub/../rel prof/' goes into sub and back out,
  // ending at 'rel prof'.
  const Case cases[] = {
      {"option", "--profile 'rel prof' -dovrane", ""},
      {"option with dot segments", "--profile './sub/../rel prof/' -dovrane", ""},
      {"variable", "-dovrane", "DOVRANE_PROFILE='rel prof' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mWorkingDir = mRoot / "work";
    // Starting from an empty folder keeps the files of one case from satisfying the checks of the
    // next.
    fs::remove_all(mWorkingDir);
    fs::create_directories(mWorkingDir / "sub");
    ProgramRun run = Start(c.arguments, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kWindowLine);
    EXPECT_EQ(run.err, "");
    for (const char* file : {"categories.ini", "compreg.ini", "prefs.js"}) {
      SCOPED_TRACE(file);
      EXPECT_TRUE(fs::is_regular_file(mWorkingDir / "rel prof" / file));
    }
  }
}

TEST_F(DovraneProgramTest, BadCommandLinesGetOneLineAndStatusTwo) {
  for (const char* arguments : {"-bogus", "--bogus", "stray", "--profile"}) {
    SCOPED_TRACE(arguments);
    // A lone --profile must be the last word to lack its value, so it is passed without the usual
    // profile option.
    ProgramRun run = Start(std::string(arguments) == "--profile" ? arguments
                                                           : ProfileOption() + " " + arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // This must stop the test on empty output: size() - 1 would wrap around to npos, which is also
    // what find returns, and the next check would pass.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
    EXPECT_EQ(run.err.rfind("dovrane: ", 0), 0u) << run.err;
  }
}

TEST_F(DovraneProgramTest, HelpListsWhatItCanDo) {
  ProgramRun run = Start("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--profile"), std::string::npos);
  EXPECT_NE(run.out.find("-dovrane"), std::string::npos);
  EXPECT_FALSE(fs::exists(Profile()));  // asking for help touches no profile
}

TEST_F(DovraneProgramTest, MalformedPreferencesAreReportedAndKept) {
  fs::create_directories(Profile());
  const std::string broken = "user_pref(\"a\", 1);\nuser_pref(\"b\" oops\n";
  WriteFile(fs::path(Profile()) / "prefs.js", broken);
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_NE(run.err.find("prefs.js"), std::string::npos) << run.err;
  // The run includes shutdown, so equal bytes show that the user's file was not rewritten with
  // only the readable part.
  EXPECT_EQ(ReadFile(fs::path(Profile()) / "prefs.js"), broken);
}

TEST_F(DovraneProgramTest, CorruptCategoryRegistryIsReportedAndTheProgramStillStarts) {
  fs::create_directories(Profile());
  const std::string broken = "[unterminated\nentry without section\n";
  WriteFile(fs::path(Profile()) / "categories.ini", broken);
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("categories.ini"), std::string::npos) << run.err;
}

TEST_F(DovraneProgramTest, AnUnloadableLibraryIsNamedAndTheOthersStillLoad) {
  // The program looks for components beside itself: a copy of it with the
  // real libraries and a file that is no library at all.
  const fs::path bin = mRoot / "bin";
  fs::create_directories(bin / "components");
  // copy_file carries over the permission bits, so the copy can be executed.
  fs::copy_file(DOVRANE_PROGRAM, bin / "dovrane");
  for (const char* library : {"libamappcore.so", "libamsiblings.so"}) {
    fs::copy_file(fs::path(DOVRANE_COMPONENTS) / library, bin / "components" / library);
  }
  WriteFile(bin / "components" / "libbroken.so", "not a shared object\n");
  ProgramRun run = Start(ProfileOption() + " -dovrane", "", (bin / "dovrane").string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_NE(run.err.find("libbroken.so"), std::string::npos) << run.err;
}

}  // namespace
