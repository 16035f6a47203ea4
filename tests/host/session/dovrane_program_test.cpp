// The real dovrane program, run as a user would run it, on fresh profiles.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session/dovraneProfileLock.h"
#include "tests/platform/platform_fixture.h"

// Runs the built program as a child process and checks its exit status, its two output streams and
// the files it leaves in the profile folder. Start and Shell go through the shell and return once
// the program has ended; Spawn and Finish split that in two, for tests that must act while the
// child runs or hand it a descriptor of their own. Captured output goes into files under mRoot
// that later runs of the same kind or name overwrite, so each helper reads them into a ProgramRun
// before returning. Later tests damage, lock or share a profile, often after a first plain run has
// filled it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  // Exit codes lie between 0 and 255, so -1 can only mean that the process did not exit by itself,
  // for instance because a signal killed it.
  int status = -1;
  std::string out;
  std::string err;
};

class DovraneProgramTest : public TempFolderTest {
 protected:
  // These runs are about the program's start-up, profile and lock; the
  // window that -dovrane then opens (starting a `dovrane serve`) is the
  // window tests' (tests/host/window, tests/browser): here it is reported
  // only, as a program without a window reports it.
  static void SetUpTestSuite() { ::setenv("DOVRANE_TEST_WINDOW_REPORT_ONLY", "1", 1); }
  // Until this point the variable reaches the children by inheritance: std::system passes the test
  // process's environment on, and Spawn copies environ.
  static void TearDownTestSuite() { ::unsetenv("DOVRANE_TEST_WINDOW_REPORT_ONLY"); }

  // Runs `program` with the arguments (already quoted for the shell) and an
  // optional environment prefix ("NAME=value ").
  ProgramRun Start(const std::string& arguments, const std::string& environment = "",
            const std::string& program = DOVRANE_PROGRAM) {
    // Each Start writes to the same two files, and the shell empties them when it opens them, so
    // nothing of an earlier run shows up in the next one's result.
    const fs::path out = mRoot / "stdout.txt";
    const fs::path err = mRoot / "stderr.txt";
    // env drops an inherited DOVRANE_PROFILE first and applies the prefix afterwards, so a
    // variable set on the developer's machine has no effect while one given by the test does. With
    // a working folder, && keeps the program from running at all if cd fails.
    const std::string command = (mWorkingDir.empty() ? "" : "cd '" + mWorkingDir.string() + "' && ") +
                                "env -u DOVRANE_PROFILE " + environment + "'" + program + "' " +
                                arguments + " </dev/null >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    ProgramRun run;
    // std::system returns a wait status, not an exit code: on Linux a program that exits with 2
    // gives 512 here, and WEXITSTATUS turns that back into 2.
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // Runs the program with the arguments and redirections (both quoted for
  // the shell) as given; its standard error goes to a file.
  ProgramRun Shell(const std::string& arguments, const std::string& redirections) {
    const fs::path err = mRoot / "stderr.txt";
    // DOVRANE_PROGRAM is joined to its neighbours as a string literal, so it has to be defined as
    // one. Unlike Start, this neither changes to mWorkingDir nor redirects standard input, which
    // is left to the caller's redirections.
    const std::string command = "env -u DOVRANE_PROFILE '" DOVRANE_PROGRAM "' " + arguments + " " +
                                redirections + " 2>'" + err.string() + "'";
    ProgramRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // run.out stays empty, because standard output went wherever the caller's redirections sent
    // it.
    run.err = ReadFile(err);
    return run;
  }

  // Starts the program in the background, with the arguments as given,
  // standard input from /dev/null and its output into files of mRoot.
  // With `outFd` >= 0, standard output goes there instead.
  pid_t Spawn(const std::vector<std::string>& arguments, const std::string& name,
              int outFd = -1) {
    // The words own the text that argv points into, so the list must be complete before the first
    // pointer is taken: a later insertion could move the strings and leave argv dangling.
    std::vector<std::string> words{DOVRANE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** item = environ; *item; ++item) {
      // The 16 characters compared include the equals sign, so only this exact variable is left
      // out and a longer name with the same beginning would pass. The kept entries still point
      // into the test's own environment, and nothing is copied.
      if (std::strncmp(*item, "DOVRANE_PROFILE=", 16) != 0) env.push_back(*item);
    }
    env.push_back(nullptr);
    const std::string out = (mRoot / (name + ".out")).string();
    const std::string err = (mRoot / (name + ".err")).string();
    // The actions are carried out in the child, in the order they were added, before the program
    // starts; the test's own descriptors are not touched.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
      // The duplicate on descriptor 1 does not inherit close-on-exec, so it survives into the
      // program even when outFd itself was opened with O_CLOEXEC.
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so 0 means success. The check is an EXPECT
    // because gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns a pid; callers assert that the pid is positive.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Waits without a time limit and reaps the child, so it may be called once for each pid, with
  // the name that was given to Spawn.
  ProgramRun Finish(pid_t pid, const std::string& name) {
    ProgramRun run;
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // A child spawned with outFd has no .out file of its own, so its caller can rely on the status
    // and standard error only.
    run.out = ReadFile(mRoot / (name + ".out"));
    run.err = ReadFile(mRoot / (name + ".err"));
    return run;
  }
  // Whether process `pid` has the file at `path` open.
  static bool HasOpen(pid_t pid, const fs::path& path) {
    std::error_code ec;
    // If the process is already gone, opening the folder sets ec and gives an end iterator, so the
    // answer is false and not an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code linkError;
      // A descriptor may be closed between the listing and this read; the error is then swallowed
      // and the empty path does not match. The kernel reports resolved absolute paths and the
      // comparison is by text, so `path` must be given without symbolic links in it.
      if (fs::read_symlink(entry.path(), linkError) == path) return true;
    }
    return false;
  }

  // The space in the name means that the path needs quotes in a shell command, as ProfileOption
  // gives it, but must go to Spawn bare, since no shell is involved there.
  std::string Profile() const { return (mRoot / "profile dir").string(); }
  fs::path mWorkingDir;  // where the program starts; empty: the test's own folder
  std::string ProfileOption() const { return "--profile '" + Profile() + "'"; }
};

// The closing newline is part of the text, so comparing the whole output with it also proves that
// nothing else was printed.
const std::string kWindowLine =
    "window: chrome://dovrane/content/dovrane.xul name=\"_blank\" "
    "features=\"chrome,extrachrome,menubar,resizable,scrollbars,status,toolbar,dialog=no\"\n";

// The first run has to create the folder and its files; the second has to start from what the
// first one wrote.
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

TEST_F(DovraneProgramTest, WithoutACommandItPrintsTheUsageAndMakesNoProfile) {
  const fs::path data = mRoot / "data";
  const std::pair<std::string, std::string> cases[] = {
      {"the option", ProfileOption()},
      {"the variable", ""},
      {"nothing", ""},
  };
  // The label, not the arguments, tells the last two cases apart: both pass no arguments, and only
  // the environment built below differs.
  for (const auto& [label, arguments] : cases) {
    SCOPED_TRACE(label);
    // HOME and XDG_DATA_HOME point to folders that do not exist yet, so a default profile made by
    // mistake would show up under mRoot and be caught by the checks below.
    const std::string environment =
        label == "the variable" ? "DOVRANE_PROFILE='" + Profile() + "' "
                                : "HOME='" + (mRoot / "home").string() + "' XDG_DATA_HOME='" +
                                      data.string() + "' ";
    ProgramRun run = Start(arguments, environment);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: dovrane"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("send"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Profile()));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(mRoot / "home"));
  }
}

TEST_F(DovraneProgramTest, WordsThatAreNoCommandAreRefusedBeforeAProfileIsMade) {
  const fs::path data = mRoot / "data";
  struct Case {
    const char* arguments;
    const char* said;
  };
  // The fourth case holds a stray word as well as --json, and fixes which of the two is complained
  // about.
  const Case cases[] = {
      {"sedn --json", "dovrane: unknown command 'sedn' (see dovrane --help)\n"},
      {"--json", "dovrane: --json needs a command (see dovrane --help)\n"},
      {"sedn", "dovrane: unknown command 'sedn' (see dovrane --help)\n"},
      {"-dovrane stray --json", "dovrane: --json needs a command (see dovrane --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = Start(c.arguments, "HOME='" + (mRoot / "home").string() +
                                                  "' XDG_DATA_HOME='" + data.string() + "' ");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, c.said);
    if (std::string(c.arguments).find("--json") != std::string::npos) {
      // With exceptions turned off, text that is no JSON gives a discarded value, which is not an
      // object, so the assertion below reports it and prints the output.
      const nlohmann::json failed = nlohmann::json::parse(run.out, nullptr, false);
      ASSERT_TRUE(failed.is_object()) << run.out;
      EXPECT_EQ(failed["error"]["exit"], 2) << run.out;
      // Both streams must carry the same message: the document holds it bare, while standard error
      // adds the program's name in front and a newline behind.
      EXPECT_EQ("dovrane: " + failed["error"]["message"].get<std::string>() + "\n", c.said);
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(mRoot / "home"));
  }
}

TEST_F(DovraneProgramTest, ProfileComesFromTheEnvironmentWithoutTheOption) {
  ProgramRun run = Start("-dovrane", "DOVRANE_PROFILE='" + Profile() + "' ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(fs::path(Profile()) / "prefs.js"));

  const fs::path data = mRoot / "data";
  // With XDG_DATA_HOME set, the useless HOME must not matter, and the profile is a dovrane folder
  // inside the data folder.
  run = Start("-dovrane", "HOME=/nonexistent XDG_DATA_HOME='" + data.string() + "' ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(data / "dovrane" / "prefs.js"));
}

TEST_F(DovraneProgramTest, ARelativeProfileIsTakenFromTheWorkingFolder) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* environment;
  };
  // The second case walks through sub and back out again, which is why that folder is created
  // below; all three must end up at the same place.
  const Case cases[] = {
      {"option", "--profile 'rel prof' -dovrane", ""},
      {"option with dot segments", "--profile './sub/../rel prof/' -dovrane", ""},
      {"variable", "-dovrane", "DOVRANE_PROFILE='rel prof' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mWorkingDir = mRoot / "work";
    // Starting from an empty folder in each round keeps the files of one case from satisfying the
    // checks of the next.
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
    // A bare --profile must be the last word to lack its value, so it is passed alone; the other
    // mistakes follow a valid profile option.
    ProgramRun run = Start(std::string(arguments) == "--profile" ? arguments
                                                           : ProfileOption() + " " + arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // This has to come before the newline check: on an empty text find gives npos, and size() - 1
    // wraps round to the same number, so the comparison would pass. For a real line such as
    // "dovrane: x\n" both sides are 10.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(run.err.rfind("dovrane: ", 0), 0u) << run.err;
  }
}

TEST_F(DovraneProgramTest, AnEmptyProfilePathIsAMistake) {
  // The empty path is refused on either side of -dovrane, so the outcome does not depend on the
  // order of the options.
  for (const char* arguments : {"--profile '' -dovrane", "-dovrane --profile ''"}) {
    SCOPED_TRACE(arguments);
    ProgramRun run = Start(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dovrane: --profile needs a folder, not an empty path (see dovrane --help)\n");
  }
}

TEST_F(DovraneProgramTest, AnErrorQuotingHugeInputIsStillOneShortLine) {
  // The whole command line becomes a single argument of the shell, and Linux limits one argument
  // to 128 KiB. 100000 characters plus the paths stay below that; a much larger value would stop
  // the shell from starting instead of testing the program.
  const std::string huge(100000, 'x');
  const std::vector<std::string> cases = {ProfileOption() + " -" + huge,
                                          ProfileOption() + " --" + huge,
                                          ProfileOption() + " slip show x.slip --" + huge};
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments.substr(0, 60));
    ProgramRun run = Start(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err.substr(0, 300);
    // The limit counts the whole line, so an error that quoted the 100000 characters in full would
    // fail here.
    EXPECT_LT(run.err.size(), 400u);
  }
}

TEST_F(DovraneProgramTest, OutputThatCannotBeWrittenIsAnError) {
  struct Case {
    const char* name;
    const char* redirection;
    const char* reason;
  };
  // /dev/full can be opened but fails each write with ENOSPC, while >&- leaves the program without
  // a descriptor 1, so its writes fail with EBADF.
  const Case cases[] = {
      {"a full disk", ">/dev/full", "no space left on device"},
      {"a closed standard output", ">&-", "bad file descriptor"},
  };
  for (const char* arguments : {"-dovrane", "--help"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(arguments) + " to " + c.name);
      ProgramRun run = Shell(ProfileOption() + " " + arguments, std::string("</dev/null ") + c.redirection);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, std::string("dovrane: cannot write to standard output: ") + c.reason + "\n");
    }
  }
}

TEST_F(DovraneProgramTest, AClosedPipeEndsTheProgramQuietly) {
  for (const char* argument : {"-dovrane", "--help"}) {
    SCOPED_TRACE(argument);
    int ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which receives only the
    // duplicate that Spawn places on descriptor 1.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // nobody will ever read
    const pid_t pid = Spawn({"--profile", Profile(), argument}, "piped", ends[1]);
    ::close(ends[1]);
    ASSERT_GT(pid, 0);
    ProgramRun run = Finish(pid, "piped");
    // 141 is 128 + 13, the status a shell reports for a death by SIGPIPE. Here the program has to
    // exit with it by itself, since Finish would give -1 for a real death by signal.
    EXPECT_EQ(run.status, 141) << "ended, not killed by the signal";
    EXPECT_EQ(run.err, "");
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
  // The first line is valid and the second is not. A program that saved only what it could parse
  // would lose the second, hence the comparison of the whole file at the end.
  const std::string broken = "user_pref(\"a\", 1);\nuser_pref(\"b\" oops\n";
  WriteFile(fs::path(Profile()) / "prefs.js", broken);
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_NE(run.err.find("prefs.js"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(fs::path(Profile()) / "prefs.js"), broken);
}

TEST_F(DovraneProgramTest, PreferencesKeepTheirLinkAndModeAndATooLargeFileIsLeftAlone) {
  fs::create_directories(Profile());
  const fs::path prefs = fs::path(Profile()) / "prefs.js";
  const fs::path real = mRoot / "dotfiles" / "prefs.js";
  fs::create_directories(real.parent_path());
  WriteFile(real, "user_pref(\"dovrane.parcel.keep.expired\", true);\n");
  ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
  // The profile holds only a link and the real file lies elsewhere. Saving by renaming a new file
  // over the link's own name would turn it into a plain file and leave the real one stale.
  fs::create_symlink(real, prefs);
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_symlink(prefs));
  EXPECT_NE(ReadFile(real).find("\"dovrane.parcel.keep.expired\", true"), std::string::npos);
  // The type bits are masked off, so the comparison covers the permissions alone.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0644));

  // Removing the link first matters: writing through it would put the large text into the real
  // file instead of a plain one in the profile.
  fs::remove(prefs);
  // That makes 3 + 5242880 + 1 = 5242884 bytes, all of it one comment line, so the size is the
  // only thing the program can object to.
  const std::string huge = "// " + std::string(5u * 1024 * 1024, 'x') + "\n";
  WriteFile(prefs, huge);
  run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_NE(run.err.find("is larger than"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("could not be saved"), std::string::npos) << run.err;
  EXPECT_LT(run.err.size(), 1000u);
  EXPECT_EQ(fs::file_size(prefs), huge.size()) << "never overwritten at exit";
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
  // copy_file also copies the permissions, so the copy can be executed.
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

// The lines of a text that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A newline at the end adds no empty last line: for "a\nb\n" start goes 0, 2, 4 and the loop
  // stops at the size. An empty `part` is found in any line, so it selects them all.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline is still taken; start then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The first `count` lines of a text.
std::string FirstLines(const std::string& text, std::size_t count) {
  // This is the position just past the newlines counted so far. For "a\nb\nc" and a count of 2 it
  // goes 0, 2, 4 and the result is "a\nb\n"; when the text has too few lines it becomes npos and
  // the whole text is returned.
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end == std::string::npos ? text.size() : end);
}

TEST_F(DovraneProgramTest, ADamagedRegistryHealsAndSaysSoInOneLine) {
  // This run makes the intact registries, which serve both as the material for the damage and as
  // the expected result of the repair.
  ASSERT_EQ(Start(ProfileOption() + " -dovrane").status, 0);
  const fs::path profile = Profile();
  const std::string categories = ReadFile(profile / "categories.ini");
  const std::string compreg = ReadFile(profile / "compreg.ini");
  ASSERT_FALSE(categories.empty());
  ASSERT_FALSE(compreg.empty());
  struct Case {
    const char* name;
    const char* file;     // the registry damaged
    std::string damaged;  // what it holds then
    const char* says;     // what the one line says of it
  };
  std::string noContract;
  // Only lines that hold both texts are dropped. The rest, the closing checksum included, stays,
  // so the case ends in a mismatch and not in a missing checksum.
  for (const std::string& line : LinesWith(compreg, "")) {
    if (line.find("contract=") == std::string::npos ||
        line.find("appshell/component/dovrane") == std::string::npos) {
      noContract += line + "\n";
    }
  }
  std::string otherValue = categories;
  // The key with its equals sign is 10 characters long, so this overwrites the first three
  // characters of the value. The file keeps its length and its checksum line, and only the content
  // differs.
  otherValue.replace(otherValue.find("n-dovrane=") + 10, 3, "@xx");
  const Case cases[] = {
      {"empty categories", "categories.ini", "", "has no closing checksum"},
      {"categories cut at a line", "categories.ini", FirstLines(categories, 5),
       "has no closing checksum"},
      {"only the comments of categories", "categories.ini", FirstLines(categories, 3),
       "has no closing checksum"},
      {"categories edited by hand", "categories.ini", otherValue, "does not match its checksum"},
      {"compreg without the handler's contract", "compreg.ini", noContract,
       "does not match its checksum"},
      {"compreg cut at a line", "compreg.ini", FirstLines(compreg, 12), "has no closing checksum"},
      {"empty compreg", "compreg.ini", "", "has no closing checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are restored before one is damaged, so each case starts with exactly one bad
    // registry whatever the previous round left.
    WriteFile(profile / "categories.ini", categories);
    WriteFile(profile / "compreg.ini", compreg);
    WriteFile(profile / c.file, c.damaged);
    ProgramRun run = Start(ProfileOption() + " -dovrane");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kWindowLine);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
    EXPECT_NE(run.err.find((profile / c.file).string() + " " + c.says), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("register again"), std::string::npos) << run.err;
    // The comparison is byte for byte, so registering again must write the same entries in the
    // same order as the first time.
    EXPECT_EQ(ReadFile(profile / "categories.ini"), categories) << "healed whole";
    EXPECT_EQ(ReadFile(profile / "compreg.ini"), compreg) << "healed whole";

    // A second run tells a repair written to disk from one that only held in memory.
    run = Start(ProfileOption() + " -dovrane");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kWindowLine);
    EXPECT_EQ(run.err, "") << "healed for good";
  }
}

TEST_F(DovraneProgramTest, AnUnreadableCategoryRegistryIsKeptAsideAndMadeAgain) {
  ASSERT_EQ(Start(ProfileOption() + " -dovrane").status, 0);
  const fs::path registry = fs::path(Profile()) / "categories.ini";
  const std::string intact = ReadFile(registry);
  // A link to itself cannot be read, by the superuser neither.
  fs::remove(registry);
  // The target is relative and resolved from the link's own folder, so the link leads back to
  // itself and opening it fails with too many levels of links.
  fs::create_symlink("categories.ini", registry);
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("categories.ini.unreadable"), std::string::npos) << run.err;
  // is_symlink looks at the link itself. The moved link still names categories.ini, so following
  // it would now reach the newly made registry.
  EXPECT_TRUE(fs::is_symlink(registry.string() + ".unreadable")) << "kept as it was";
  EXPECT_EQ(ReadFile(registry), intact);
  EXPECT_EQ(Start(ProfileOption() + " -dovrane").err, "");

  // The superuser can read a file whatever its mode, so the permission case would not fail as
  // expected there.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(registry.c_str(), 0), 0);
    run = Start(ProfileOption() + " -dovrane");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kWindowLine);
    EXPECT_NE(run.err.find("permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(registry), intact);
  }
}

TEST_F(DovraneProgramTest, WithoutTheApplicationLibraryTheFlagIsNotCalledUnknown) {
  const fs::path bin = mRoot / "bin";
  fs::create_directories(bin / "components");
  fs::copy_file(DOVRANE_PROGRAM, bin / "dovrane");
  fs::copy_file(fs::path(DOVRANE_COMPONENTS) / "libamsiblings.so",
                bin / "components" / "libamsiblings.so");
  ProgramRun run = Start(ProfileOption() + " -dovrane", "", (bin / "dovrane").string());
  // Status 1 marks a program that could not do its work, as opposed to status 2 for a mistake in
  // the words given to it.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no component handles the command line"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find((bin / "components").string()), std::string::npos) << run.err;

  // A command that cannot start says so once, and with --json in its
  // document too.
  run = Start(ProfileOption() + " list --json", "", (bin / "dovrane").string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  const nlohmann::json failed = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(failed.is_object()) << run.out;
  EXPECT_EQ(failed["error"]["exit"], 1) << run.out;
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("the application service is missing"),
            std::string::npos)
      << run.out;
}

TEST_F(DovraneProgramTest, ASecondProgramOnAProfileInUseWaitsAndThenNamesTheHolder) {
  DovraneProfileLock holder;
  std::string message;
  // The test process takes the lock itself, without waiting, so the pid the program has to name
  // below is the test's own.
  ASSERT_EQ(holder.Acquire(Profile(), {"dovrane serve --for-the-test", true},
                           std::chrono::milliseconds(0), &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("pid " + std::to_string(::getpid()) + ": dovrane serve --for-the-test"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(fs::path(Profile()) / "compreg.ini")) << "it read and wrote nothing";
  EXPECT_FALSE(fs::exists(fs::path(Profile()) / "prefs.js"));
}

TEST_F(DovraneProgramTest, AProgramThatGivesUpOnABusyProfileSaysHowLongItWaited) {
  DovraneProfileLock holder;
  std::string message;
  ASSERT_EQ(holder.Acquire(Profile(), {"dovrane list --for-the-test", false},
                           std::chrono::milliseconds(0), &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
  // The program's own run and a command's, which waits in a loop of its own.
  for (const char* words : {" -dovrane", " list"}) {
    SCOPED_TRACE(words);
    // This returns only when the program gives up, so the two rounds together take about ten
    // seconds.
    ProgramRun run = Start(ProfileOption() + words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("pid " + std::to_string(::getpid()) + ": dovrane list --for-the-test"),
              std::string::npos)
        << run.err;
    // The whole wait of 5 seconds, give or take the tenths a loaded
    // machine adds; never the 0 seconds of the last try's own wait.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("still busy after 5(\\.[0-9])? seconds")))
        << run.err;
  }
}

TEST_F(DovraneProgramTest, AWaitingProgramGoesOnOnceTheHolderIsDone) {
  // The lock sits behind a pointer so that it can be destroyed in the middle of the test, not only
  // at the end of the scope.
  auto holder = std::make_unique<DovraneProfileLock>();
  std::string message;
  ASSERT_EQ(holder->Acquire(Profile(), {"the test", false}, std::chrono::milliseconds(0), &message),
            DovraneProfileLock::Outcome::kAcquired);
  // Start would not return until the program had ended, and the program cannot go on before this
  // test lets go of the lock, so it has to run in the background.
  const pid_t waiter = Spawn({"--profile", Profile(), "-dovrane"}, "waiter");
  ASSERT_GT(waiter, 0);
  // It waits with the lock file open; then the holder finishes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // The open lock file shows that the child has reached the lock. The deadline of 4 seconds lies
  // below the 5 the program waits, so the holder can still be released before it gives up.
  while (!HasOpen(waiter, fs::path(Profile()) / "lock") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(HasOpen(waiter, fs::path(Profile()) / "lock"));
  EXPECT_FALSE(fs::exists(fs::path(Profile()) / "compreg.ini")) << "nothing read before the lock";
  // Destroying the lock releases it; this must come before Finish, or the child would run out of
  // time and exit with 1.
  holder.reset();
  ProgramRun run = Finish(waiter, "waiter");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWindowLine);
  EXPECT_EQ(run.err, "");
  // Its record stays in the lock file, naming no holder once it is gone.
  const std::string record = ReadFile(fs::path(Profile()) / "lock");
  // The record must begin with these lines, for example "pid=4321\nrole=command\ncommand=", where
  // the number is the child's pid and not the test's.
  EXPECT_EQ(record.rfind("pid=" + std::to_string(waiter) + "\nrole=command\ncommand=", 0), 0u)
      << record;
  EXPECT_NE(record.find("-dovrane"), std::string::npos) << record;
}

TEST_F(DovraneProgramTest, ProgramsRunningTogetherOnOneProfileNeverTearItsFiles) {
  // Registering again gives identical files, so the contents after this run are what the reader
  // must see at any moment.
  ASSERT_EQ(Start(ProfileOption() + " -dovrane").status, 0);
  const fs::path compreg = fs::path(Profile()) / "compreg.ini";
  const fs::path categories = fs::path(Profile()) / "categories.ini";
  const std::string firstCompreg = ReadFile(compreg);
  const std::string firstCategories = ReadFile(categories);

  // A reader that takes no lock sees each file whole, before and after
  // every rewrite.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // From here until the join no ASSERT may be added: its early return would destroy a thread that
  // can still be joined, and that ends the whole test process.
  std::thread reader([&] {
    while (!done) {
      for (const fs::path* file : {&compreg, &categories}) {
        const std::string text = ReadFile(*file);
        // The loop runs over pointers to the two paths, and the pointer decides which text is
        // expected.
        if (text != (file == &compreg ? firstCompreg : firstCategories)) ++torn;
        ++reads;
      }
    }
  });
  std::string script;
  for (int loop = 1; loop <= 4; ++loop) {
    // Each of the four loops runs the program six times, 24 runs in all. Standard error is
    // appended, and a failing run adds its exit status to the same file, so an empty file proves
    // that all six runs succeeded and said nothing.
    script += "( for n in 1 2 3 4 5 6; do env -u DOVRANE_PROFILE '" DOVRANE_PROGRAM "' " +
              ProfileOption() + " -dovrane >/dev/null 2>>'" + (mRoot / "loop").string() +
              std::to_string(loop) + ".err' || echo \"exit $?\" >>'" +
              (mRoot / "loop").string() + std::to_string(loop) + ".err'; done ) & ";
  }
  // Without arguments, wait lasts until the background loops are done and then returns 0 even if
  // some failed, so failures show only in the .err files checked below.
  script += "wait";
  const std::string file = (mRoot / "loops.sh").string();
  WriteFile(file, script + "\n");
  EXPECT_EQ(std::system(("bash '" + file + "'").c_str()), 0);
  // The reader stops only on this flag, so setting it after the join would hang the test.
  done = true;
  reader.join();
  for (int loop = 1; loop <= 4; ++loop) {
    SCOPED_TRACE(loop);
    EXPECT_EQ(ReadFile(mRoot / ("loop" + std::to_string(loop) + ".err")), "");
  }
  // Without a single read, a count of 0 torn files would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "a reader saw an empty, cut or other registry";
  EXPECT_EQ(ReadFile(compreg), firstCompreg);
  EXPECT_EQ(ReadFile(categories), firstCategories);
  for (const auto& entry : fs::directory_iterator(Profile())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(DovraneProgramTest, LeftoversOfKilledWritersGoWhenTheProfileIsOpened) {
  ASSERT_EQ(Start(ProfileOption() + " -dovrane").status, 0);
  const fs::path profile = Profile();
  const fs::path victim = mRoot / "victim";
  // This file lies outside the profile and is reached only through the link planted below;
  // clearing up has to remove the link and not follow it.
  WriteFile(victim, "precious\n");
  WriteFile(profile / ".prefs.js.tmp-Ab12Cd", "user_pref(\"half");
  WriteFile(profile / ".parctrack.rdf.tmp-Qw3Er4", std::string(65536, '<'));
  fs::create_symlink(victim, profile / ".compreg.ini.tmp-Zx5Cv6");
  // This name has the same ending but no leading dot, so it must not be taken for a leftover.
  WriteFile(profile / "notes.tmp-Ab12Cd", "the user's own");
  ProgramRun run = Start(ProfileOption() + " -dovrane");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* gone : {".prefs.js.tmp-Ab12Cd", ".parctrack.rdf.tmp-Qw3Er4",
                           ".compreg.ini.tmp-Zx5Cv6"}) {
    SCOPED_TRACE(gone);
    // symlink_status does not follow links, so a link left behind would count as present even if
    // its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile / gone)));
  }
  EXPECT_EQ(ReadFile(profile / "notes.tmp-Ab12Cd"), "the user's own");
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

}  // namespace
