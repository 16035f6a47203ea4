#include "host/parcels/dovranePickupKeeper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"
#include "tests/host/slip_test_support.h"

// The pickup's download bookkeeping, through the real program: a sender's
// `dovrane serve` and the recipient's `dovrane pickup`, two processes on
// loopback.
namespace {

using namespace program_test;

class PickupKeeperTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mRecipient = Profile("recipient");
    mSource = MakeFiles("source", {{"Trip/harbour.jpg", 2u << 20}, {"Trip/notes.txt", 4000}});
  }
  Json Send() { return OnJson(mSender, {"send", (mSource / "Trip").string()}); }

  // The statuses of a --json pickup's status events, in order.
  static std::vector<std::string> Statuses(const std::string& out) {
    std::vector<std::string> statuses;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const Json document = ParseJson(line);
      if (document.is_object() && document.value("event", "") == "status") {
        statuses.push_back(document.value("status", ""));
      }
    }
    return statuses;
  }
  static long Count(const std::vector<std::string>& statuses, const std::string& status) {
    return std::count(statuses.begin(), statuses.end(), status);
  }

  fs::path mSender;
  fs::path mRecipient;
  fs::path mSource;
};

TEST_F(PickupKeeperTest, APickupAfterOneThatReceivedNothingSucceedsAtOnce) {
  const Json sent = Send();
  const std::string slip = sent["slip"].get<std::string>();
  // The sender is not serving yet: the one attempt is refused.
  Outcome run = On(mRecipient, {"pickup", "--attempts", "1", slip});
  ASSERT_EQ(run.status, 1) << run.err;
  ASSERT_NE(run.err.find("the sender's servant is not running"), std::string::npos) << run.err;
  // The slip's size is in the books, for whichever run goes on.
  const Json transfers = OnJson(mRecipient, {"transfers"});
  ASSERT_EQ(transfers["transfers"].size(), 1u) << transfers.dump();
  EXPECT_EQ(transfers["transfers"][0]["size"], sent["size"]) << transfers.dump();
  EXPECT_EQ(transfers["transfers"][0]["statusName"], "failed");

  // With the sender serving, the same slip again, with the default
  // attempts: its first try fetches the whole archive.
  const pid_t serve = StartServe(mSender, "serve");
  run = On(mRecipient, {"pickup", "--json", slip});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> statuses = Statuses(run.out);
  EXPECT_EQ(Count(statuses, "mismatch"), 0) << run.out;
  EXPECT_EQ(Count(statuses, "failed"), 0) << run.out;
  EXPECT_EQ(Count(statuses, "verified"), 1) << run.out;
  std::istringstream lines(run.out);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  const Json result = ParseJson(last);
  ASSERT_TRUE(result.is_object() && result.contains("archive")) << run.out;
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) ==
              Slurp(sent["archive"].get<std::string>()))
      << "the received archive is the sent one, byte for byte";
  StopServe(serve, "serve");
}

TEST_F(PickupKeeperTest, ARestartedDownloadWhoseLoadCannotBeOpenedFailsAgainInsteadOfWaiting) {
  // The sender serves, but the slip's file name holds a tab, which no
  // request may carry: no run of the download can even open its load. The
  // first run fails; each restart must fail too, so that the pickup ends
  // with its default three attempts instead of waiting for good.
  const Json sent = Send();
  const pid_t serve = StartServe(mSender, "serve");
  TestSlipPointer pointer;
  pointer.location = sent["location"].get<std::string>();
  TestSlipEntry entry;
  entry.name = "tab\tbed.parc";
  entry.size = sent["size"].get<std::uint32_t>();
  entry.count = 2;
  entry.modified = 1798000000000000LL;
  entry.expires = 4102444800000000LL;  // 2100
  pointer.entries.push_back(entry);
  const fs::path slip = mRoot / "tab.slip";
  WriteFile(slip, TestArmor(TestForm(11, TestPayload(pointer))));

  // The retries come 30 s and then 90 s after the failures before them.
  const pid_t pickup =
      Start({"--profile", mRecipient.string(), "pickup", "--json", slip.string()}, "pickup");
  // Its one-line error is its last word.
  const bool ended = WaitFor(
      [&] { return Slurp(mRoot / "pickup.err").find("times (last") != std::string::npos; },
      std::chrono::seconds(180));
  if (!ended) ::kill(pickup, SIGKILL);
  const Outcome outcome = Finish(pickup, "pickup");
  EXPECT_TRUE(ended) << "the pickup still waited after 180 s: " << outcome.out;
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("the download failed 3 times"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("cannot be fetched"), std::string::npos) << outcome.err;
  EXPECT_EQ(Count(Statuses(outcome.out), "failed"), 3) << outcome.out;
  StopServe(serve, "serve");
}

}  // namespace
