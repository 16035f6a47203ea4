/*
 * Checks the texts that NS_SystemErrorText gives for common errno values and for a number outside
 * them.
 */
#include "platform/fs/nsFileErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {

// The system's reasons in the program's words: lower case, folders.
TEST(FileErrors, SystemReasonsReadInTheProgramsWords) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no such file or folder"},
      {ENOTDIR, "not a folder"},
      {EISDIR, "is a folder"},
      {ENOTEMPTY, "folder not empty"},
      {EACCES, "permission denied"},
      {ENOSPC, "no space left on device"},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(NS_SystemErrorText(error), text);
  }
  // An unlisted number must still yield some text, but its wording is left open.
  EXPECT_FALSE(NS_SystemErrorText(123456).empty());
}

}  // namespace
