/*
 * Runs the stream buffers over real descriptors whose reads and writes fail in known ways, and
 * checks that the system's error number survives the trip through std::ostream and std::istream,
 * which by themselves keep only state bits. For output, DovraneFinishOutput then turns the kept
 * error into a message and an exit status. A pipe checks that pieces of many sizes arrive whole
 * and in order.
 */
#include "host/output/dovraneStdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/fs/nsFileErrors.h"

namespace {

TEST(DovraneFdOutput, KeepsTheReasonOfAFailedWrite) {
  struct Case {
    const char* name;
    int (*open)();  // the descriptor written to
    int error;
  };
  const Case cases[] = {
      {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
      {"a pipe nobody reads",
       [] {
         // With the reading end closed at once, a write to the other end fails with EPIPE.
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
       },
       EPIPE},
      {"a descriptor open for reading only",
       [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, EBADF},
  };
  // A closed pipe must not end the test by its signal.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    DovraneFdOutput buffer(fd);
    std::ostream out(&buffer);
    // The short line must stay in the buffer, so a failure shows only when the 100000 bytes after
    // it force a write.
    out << "a short line\n";
    EXPECT_EQ(buffer.Error(), 0) << "nothing written before the flush";
    out << std::string(100000, 'x') << std::flush;
    EXPECT_FALSE(out.good());
    EXPECT_EQ(buffer.Error(), c.error);
    std::ostringstream errors;
    const int status = DovraneFinishOutput(out, buffer, errors, 0);
    if (c.error == EPIPE) {
      // 141 is 128 + 13, the status a shell reports for a program ended by SIGPIPE.
      EXPECT_EQ(status, 141);
      EXPECT_EQ(errors.str(), "") << "a closed pipe ends the run quietly";
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(errors.str(), std::string("dovrane: cannot write to standard output: ") +
                                  NS_SystemErrorText(c.error) + "\n");
    }
    // A status other than 0 passed in is handed back, although the output failed as well.
    EXPECT_EQ(DovraneFinishOutput(out, buffer, errors, 2), 2) << "an earlier failure stands";
    ::close(fd);
  }
  std::signal(SIGPIPE, previous);
}

TEST(DovraneFdOutput, WritesEverythingInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Nothing reads until the writing is over, so the pipe must hold all 54590 bytes at once;
  // without the room the write would block for good.
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::string expected;
  {
    DovraneFdOutput buffer(ends[1]);
    std::ostream out(&buffer);
    // The sizes lie just below, at and just past 8192, and far from it on both sides. Neighbouring
    // pieces use different letters, so swapped pieces would show.
    for (std::size_t size : {1u, 10u, 8191u, 8192u, 8193u, 30000u, 3u}) {
      const std::string piece(size, static_cast<char>('a' + size % 26));
      out << piece;
      expected += piece;
    }
    std::ostringstream errors;
    EXPECT_EQ(DovraneFinishOutput(out, buffer, errors, 0), 0);
    EXPECT_EQ(errors.str(), "");
  }
  ::close(ends[1]);
  // The writing end is closed by now, so the reads end at 0 instead of waiting for more.
  std::string got;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(got, expected);
}

TEST(DovraneFdInput, AFailedReadIsAnErrorNotAnEnd) {
  struct Case {
    const char* name;
    int (*open)();
    int error;  // 0: an ordinary end
  };
  const Case cases[] = {
      {"a folder", [] { return ::open("/", O_RDONLY | O_CLOEXEC); }, EISDIR},
      {"a descriptor open for writing only",
       [] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }, EBADF},
      {"an empty file", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    DovraneFdInput buffer(fd);
    std::istream in(&buffer);
    char chunk[64];
    in.read(chunk, sizeof chunk);
    EXPECT_EQ(in.gcount(), 0);
    // Both outcomes give no bytes; only the bad bit and the kept error tell a failed read from an
    // empty file.
    EXPECT_EQ(in.bad(), c.error != 0);
    EXPECT_TRUE(in.eof() || in.bad());
    EXPECT_EQ(buffer.Error(), c.error);
    ::close(fd);
  }
}

}  // namespace
