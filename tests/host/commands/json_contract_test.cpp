// With --json every command prints one JSON document on standard output,
// also when it fails: {"error": {"message", "exit"}}, the exit being the
// program's status.

#include "host/commands/dovraneCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/session/dovraneProfileLock.h"
#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// Runs dovrane commands that must fail with --json and checks that each leaves one error document
// on standard output whose "exit" equals the process status. The tests differ in where the failure
// arises: in the arguments or a missing target, in a profile lock held elsewhere, in a port
// already taken, or while a serve process runs on the same profile. Each hands its finished run to
// the shared helper, which checks the status, then the output's shape, then the message on
// standard error.
class JsonContractTest : public ProgramTest {
 protected:
  // The one document a failed run printed, checked against its status.
  static void ExpectOneErrorDocument(const Outcome& run, int status) {
    EXPECT_EQ(run.status, status) << run.err;
    // Must come before the newline check: on empty output size() - 1 wraps round to npos, which is
    // also what find returns, so that check would pass.
    ASSERT_FALSE(run.out.empty()) << run.err;
    // Holds only if the first newline is the last character: "{}\n" gives 2 == 2, while a second
    // line or a missing final newline fails.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    const Json document = ParseJson(run.out);
    ASSERT_TRUE(document.is_object()) << run.out;
    // Fatal, since the lines below index "error" in a const document, which cannot add a missing
    // key. It ends only this helper, so a caller's loop goes on to its next case.
    ASSERT_TRUE(document.contains("error")) << run.out;
    EXPECT_TRUE(document["error"]["message"].is_string()) << run.out;
    EXPECT_FALSE(document["error"]["message"].get<std::string>().empty()) << run.out;
    EXPECT_EQ(document["error"]["exit"], status) << run.out;
    // The person at the terminal is told too.
    EXPECT_NE(run.err.find("dovrane: "), std::string::npos);
  }
};

TEST_F(JsonContractTest, EveryFailingCommandPrintsOneErrorDocument) {
  const fs::path profile = Profile("profile");
  const std::string missing = (mRoot / "nosuchfile").string();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
  };
  // Status 2 goes with a command line or setting that is wrong in itself, 1 with a well-formed
  // request whose target does not exist.
  const Case cases[] = {
      {"send of nothing that exists", {"send", "--json", missing}, 1},
      {"an unknown option", {"list", "--json", "--bogus"}, 2},
      {"a stray argument", {"transfers", "--json", "stray"}, 2},
      {"a missing argument", {"remove", "--json"}, 2},
      {"a parcel nobody has", {"remove", "--json", "nothing"}, 1},
      {"a transfer nobody has", {"transfers", "pause", "--json", "file:///nothing.parc"}, 1},
      {"an unknown key", {"config", "--json", "dovrane.nokey"}, 2},
      {"a value of the wrong kind", {"config", "--json", "dovrane.servant.port", "x"}, 2},
      {"a slip that is not there", {"slip", "show", "--json", missing}, 1},
      {"a pickup of a slip that is not there", {"pickup", "--json", missing}, 1},
      {"purge with an argument", {"purge", "--json", "now"}, 2},
      // No command took the --json: the caller still reads one document.
      {"a mistyped command", {"lsit", "--json"}, 2},
      {"--json alone", {"--json"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectOneErrorDocument(On(profile, c.arguments), c.status);
  }
  // An empty profile path, before any command runs.
  ExpectOneErrorDocument(Dovrane({"--profile", "", "list", "--json"}), 2);
}

TEST_F(JsonContractTest, ABusyProfileIsAnErrorDocument) {
  const fs::path profile = Profile("profile");
  DovraneProfileLock holder;
  std::string message;
  // With a wait of zero the lock is taken at once or the test stops. The command text given here
  // is what the refused run must quote, hence the search for "for-the-test" below.
  ASSERT_EQ(holder.Acquire(profile.string(), {"dovrane list --for-the-test", false},
                           std::chrono::milliseconds(0), &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
  // The holder is still in scope here, so the lock stays held for the whole run.
  const Outcome run = On(profile, {"list", "--json"});
  ExpectOneErrorDocument(run, 1);
  EXPECT_NE(ParseJson(run.out)["error"]["message"].get<std::string>().find("for-the-test"),
            std::string::npos)
      << run.out;
}

TEST_F(JsonContractTest, ASendThatCannotStartServingIsAnErrorDocument) {
  const fs::path profile = Profile("profile");
  const fs::path files = MakeFiles("in", {{"a.txt", 10}});
  // Its port taken by another program on the servant's loopback address.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Stored in the profile by a run of its own, so the send below finds the port there. The socket
  // is closed only after that send, or the port would be free again.
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", port}).status, 0);
  const Outcome run = On(profile, {"send", "--serve", "--json", (files / "a.txt").string()});
  ::close(taken);
  ExpectOneErrorDocument(run, 1);
  EXPECT_NE(run.out.find("is in use"), std::string::npos) << run.out;
}

TEST_F(JsonContractTest, ADaemonsErrorsAreErrorDocuments) {
  const fs::path profile = Profile("profile");
  const pid_t serve = StartServe(profile, "serve");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
  };
  // The rows shared with the first test expect the same statuses, so a running serve must not
  // change them.
  const Case cases[] = {
      {"send of nothing that exists", {"send", "--json", (mRoot / "nothing").string()}, 1},
      {"a parcel nobody has", {"remove", "--json", "nothing"}, 1},
      {"a transfer that does not run", {"transfers", "pause", "--json", "file:///x.parc"}, 1},
      {"an unknown key", {"config", "--json", "dovrane.nokey"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectOneErrorDocument(On(profile, c.arguments), c.status);
  }
  // Status 0 shows that the failed requests neither ended the serve process nor spoiled its exit.
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
