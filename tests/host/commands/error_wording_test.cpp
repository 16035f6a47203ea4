// The program's errors read alike: one line that begins in lower case, and
// one wording for a path that is not there.

#include "host/output/dovraneMessages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class ErrorWordingTest : public ProgramTest {};

TEST_F(ErrorWordingTest, ErrorsBeginInLowerCaseAndSayFolder) {
  const fs::path profile = Profile("profile");
  // Neither the file nor the folder around it exists.
  const std::string missing = (mRoot / "nowhere" / "x.slip").string();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* said;  // in the message; empty: anything
  };
  const Case cases[] = {
      {"a slip that is not there", {"slip", "show", missing}, "no such file or folder"},
      {"a pickup of a slip that is not there", {"pickup", missing}, "no such file or folder"},
      {"a send of a path that is not there", {"send", missing}, "no such file or folder"},
      {"a subcommand missing", {"slip"}, "a subcommand is required"},
      {"a value out of range", {"pickup", "--attempts", "x", missing}, "--attempts: value x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome run = On(profile, c.arguments);
    EXPECT_NE(run.status, 0);
    // Fatal, because substr(9) below skips "dovrane: ", which is nine characters, and throws on
    // anything shorter.
    ASSERT_EQ(run.err.rfind("dovrane: ", 0), 0u) << run.err;
    const std::string message = run.err.substr(9);
    ASSERT_GE(message.size(), 2u);
    // Only a capital followed by a small letter counts as a capitalised word: "No such" fails,
    // while a message that begins with an abbreviation such as "TLS" passes.
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(message[0])) &&
                 std::islower(static_cast<unsigned char>(message[1])))
        << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Searched in the whole error, including any path it quotes, so the paths used here must not
    // contain that word either.
    EXPECT_EQ(run.err.find("directory"), std::string::npos) << run.err;
  }
}

}  // namespace
