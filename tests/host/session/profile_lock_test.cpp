/*
 * Tests how a profile's lock is taken, refused and given up, and how others learn who holds it.
 * Acquire leaves a "lock" file in the profile folder with the holder's pid, role and command, and
 * Inspect reads it back through the fixture's Holder(). That record counts only while the lock is
 * really held, which the tests show by releasing it and by killing a child process that holds it.
 * A separate test covers the command line text that can go into such a record.
 */
#include "host/session/dovraneProfileLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProfileLockTest : public TempFolderTest {
 protected:
  std::string Profile() const { return (mRoot / "profile").string(); }
  // A free lock is a successful answer with held false; only a failing Inspect fails the test.
  DovraneLockHolder Holder() {
    DovraneLockHolder holder;
    std::string error;
    EXPECT_TRUE(DovraneProfileLock::Inspect(Profile(), &holder, &error)) << error;
    return holder;
  }
};

TEST_F(ProfileLockTest, TheHolderRecordsItselfAndOthersCanTellWhoItIs) {
  EXPECT_FALSE(Holder().held) << "no lock file: no holder";
  EXPECT_FALSE(fs::exists(Profile())) << "asking makes nothing";

  // The second pass takes the same profile again, so Release must leave it usable, and the
  // recorded role must change from "command" to "serve".
  for (bool server : {false, true}) {
    SCOPED_TRACE(server);
    DovraneProfileLock lock;
    std::string message;
    ASSERT_EQ(lock.Acquire(Profile(), {"dovrane --profile p slip show x", server}, 0ms, &message),
              DovraneProfileLock::Outcome::kAcquired)
        << message;
    EXPECT_TRUE(lock.IsHeld());
    DovraneLockHolder holder = Holder();
    EXPECT_TRUE(holder.held);
    EXPECT_EQ(holder.pid, ::getpid());
    EXPECT_EQ(holder.command, "dovrane --profile p slip show x");
    EXPECT_EQ(holder.server, server);
    EXPECT_EQ(ReadFile(fs::path(Profile()) / "lock"),
              "pid=" + std::to_string(::getpid()) + "\nrole=" + (server ? "serve" : "command") +
                  "\ncommand=dovrane --profile p slip show x\n");

    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    holder = Holder();
    EXPECT_FALSE(holder.held) << "a record without a lock names no holder";
    EXPECT_EQ(holder.pid, 0);
  }
}

// Both locks live in one process, so they must exclude each other per object and not merely per
// process.
TEST_F(ProfileLockTest, ASecondTakerWaitsThenNamesTheHolder) {
  DovraneProfileLock first;
  std::string message;
  ASSERT_EQ(first.Acquire(Profile(), {"dovrane -dovrane", false}, 0ms, &message),
            DovraneProfileLock::Outcome::kAcquired);

  DovraneProfileLock second;
  // Nothing releases the first lock during the 120 ms, so the wait runs out and the message names
  // the holder.
  EXPECT_EQ(second.Acquire(Profile(), {"dovrane slip show -", false}, 120ms, &message),
            DovraneProfileLock::Outcome::kBusy);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_NE(message.find("pid " + std::to_string(::getpid()) + ": dovrane -dovrane"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(Profile()), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_EQ(Holder().command, "dovrane -dovrane") << "the waiter wrote nothing";

  first.Release();
  // The object that was refused can be used again, and with a wait of 0 ms it succeeds at once
  // because the lock is free.
  EXPECT_EQ(second.Acquire(Profile(), {"dovrane slip show -", false}, 0ms, &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
  EXPECT_EQ(Holder().command, "dovrane slip show -");
}

TEST_F(ProfileLockTest, AHolderWithAHugeCommandLineIsNamedInOneShortLine) {
  DovraneProfileLock first;
  std::string message;
  // The line break and the text behind it sit after 100000 characters, so the message has to be
  // both cut short and kept to one line.
  const std::string huge = "dovrane " + std::string(100000, 'x') + "\n[BEGIN]";
  ASSERT_EQ(first.Acquire(Profile(), {huge, true}, 0ms, &message),
            DovraneProfileLock::Outcome::kAcquired);
  EXPECT_LT(fs::file_size(fs::path(Profile()) / "lock"), 8192u);
  DovraneProfileLock second;
  ASSERT_EQ(second.Acquire(Profile(), {"dovrane", false}, 0ms, &message),
            DovraneProfileLock::Outcome::kBusy);
  EXPECT_NE(message.find("a running dovrane server"), std::string::npos) << message;
  // The dots show that the command was cut, not that it ended there.
  EXPECT_NE(message.find("xxx..."), std::string::npos) << message;
  EXPECT_LT(message.size(), 600u);
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// The pipe tells the parent when the child has the lock, so the parent never inspects too early.
TEST_F(ProfileLockTest, TheKernelDropsTheLockOfAHolderThatDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    DovraneProfileLock lock;
    std::string message;
    const bool held = lock.Acquire(Profile(), {"the child", false}, 0ms, &message) ==
                      DovraneProfileLock::Outcome::kAcquired;
    const char answer = held ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    while (true) ::pause();  // until killed: it never releases the lock itself
  }
  ::close(ready[1]);
  char answer = 0;
  // Blocks until the child answers. The parent has closed its own write end, so a child that dies
  // first gives end of file instead of a hang.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');

  DovraneLockHolder holder = Holder();
  EXPECT_TRUE(holder.held);
  EXPECT_EQ(holder.pid, child);
  EXPECT_EQ(holder.command, "the child");
  DovraneProfileLock mine;
  std::string message;
  EXPECT_EQ(mine.Acquire(Profile(), {"the parent", false}, 0ms, &message),
            DovraneProfileLock::Outcome::kBusy);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting for the child ensures that it has exited and its descriptors are closed before the
  // lock is looked at again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(Holder().held) << "no stale lock outlives its holder";
  EXPECT_EQ(mine.Acquire(Profile(), {"the parent", false}, 0ms, &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
}

TEST_F(ProfileLockTest, OnlyARegularFileAtTheLockNameIsLocked) {
  fs::create_directories(Profile());
  const fs::path victim = mRoot / "victim";
  WriteFile(victim, "precious\n");
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& victim);
    const char* says;
  };
  const Case cases[] = {
      {"a link", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); },
       "symbolic link"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       "lock file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = fs::path(Profile()) / "lock";
    // remove_all deletes a link itself and not its target, so the victim survives the change from
    // one case to the next.
    fs::remove_all(at);
    c.plant(at, victim);
    DovraneProfileLock lock;
    std::string message;
    EXPECT_EQ(lock.Acquire(Profile(), {"dovrane", false}, 0ms, &message),
              DovraneProfileLock::Outcome::kFailed);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_FALSE(lock.IsHeld());
  }
  // The record was not written through the link.
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

// Quotes appear only where needed: a space gives 'my profile', an empty argument '' so that it
// stays visible, and it's becomes 'it'\''s'. A line break turns into the four characters \x0A,
// which keeps the result on one line.
TEST(ProfileLockCommandLine, ShowsTheArgumentsAsAShellWouldTakeThem) {
  struct Case {
    std::vector<const char*> argv;
    const char* shown;
  };
  const Case cases[] = {
      {{"dovrane", "-dovrane"}, "dovrane -dovrane"},
      {{"dovrane", "--profile", "my profile", "slip", "show", "-"},
       "dovrane --profile 'my profile' slip show -"},
      {{"dovrane", "it's", ""}, "dovrane 'it'\\''s' ''"},
      {{"dovrane", "line\nbreak"}, "dovrane line\\x0Abreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The array has no null entry at its end, so the count alone marks where the arguments stop.
    EXPECT_EQ(DovraneProfileLock::CommandLine(static_cast<int>(c.argv.size()), c.argv.data()),
              c.shown);
  }
}

}  // namespace
