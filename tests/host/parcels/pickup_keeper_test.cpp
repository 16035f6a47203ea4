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
  // pickup says so at once, since no retry can cure it; the recipient's
  // daemon keeps the download, and a restart of it must fail again instead
  // of waiting for good.
  const Json sent = Send();
  const pid_t serve = StartServe(mSender, "serve");
  const pid_t daemon = StartServe(mRecipient, "recipient-serve");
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

  // With the default attempts.
  const Outcome run = On(mRecipient, {"pickup", "--json", slip.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("trying again cannot help"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot be fetched"), std::string::npos) << run.err;
  EXPECT_EQ(Count(Statuses(run.out), "failed"), 1) << run.out;

  const auto transfer = [&] {
    const Json transfers = OnJson(mRecipient, {"transfers"});
    return transfers["transfers"].size() == 1 ? transfers["transfers"][0] : Json();
  };
  const Json failed = transfer();
  ASSERT_TRUE(failed.is_object()) << failed.dump();
  ASSERT_EQ(failed["statusName"], "failed") << failed.dump();
  const Outcome retried =
      On(mRecipient, {"transfers", "retry", failed["uri"].get<std::string>()});
  EXPECT_EQ(retried.status, 0) << retried.err;
  // The restart's load cannot open either: it fails, and waits for its
  // next retry, instead of staying a restart with nothing to end it.
  std::string last;
  const bool failedAgain = WaitFor(
      [&] {
        last = transfer().dump();
        return last.find("\"statusName\":\"failed\"") != std::string::npos;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(failedAgain) << "the restarted download still waits: " << last;
  StopServe(daemon, "recipient-serve");
  StopServe(serve, "serve");
}

}  // namespace

namespace {

// A servant that stalls before its first byte: TCP connections are taken
// and nothing is ever said on them, so a download never starts.
class MuteListener {
 public:
  explicit MuteListener(std::uint16_t port) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    mListening = mFd >= 0 &&
                 ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(mFd, 16) == 0;
  }
  ~MuteListener() {
    for (int fd : mTaken) ::close(fd);
    if (mFd >= 0) ::close(mFd);
  }
  bool Listening() const { return mListening; }
  // Takes the connections that came; whether any came yet.
  bool TakeConnections() {
    pollfd entry{mFd, POLLIN, 0};
    while (::poll(&entry, 1, 0) > 0) {
      const int fd = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      mTaken.push_back(fd);
    }
    return !mTaken.empty();
  }

 private:
  int mFd = -1;
  bool mListening = false;
  std::vector<int> mTaken;
};

TEST_F(PickupKeeperTest, APickupKilledBeforeItsDownloadStartedKeepsTheSlipsSize) {
  // Nothing of the download reaches transfers.rdf but what the keeper
  // writes there itself: without the slip's size, the next run would ask
  // for everything the servant has.
  const std::uint16_t port = FreePort();
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(port)}).status, 0);
  const Json sent = Send();
  ASSERT_TRUE(sent.is_object());
  MuteListener mute(port);
  ASSERT_TRUE(mute.Listening());

  const pid_t pickup = Start({"--profile", mRecipient.string(), "pickup", "--json",
                              sent["slip"].get<std::string>()},
                             "pickup");
  // The download asks the servant once it is set up; the servant is mute.
  ASSERT_TRUE(WaitFor([&] { return mute.TakeConnections() || !Alive(pickup); }));
  ASSERT_TRUE(Alive(pickup)) << Slurp(mRoot / "pickup.err");
  ::kill(pickup, SIGKILL);
  EXPECT_EQ(Finish(pickup, "pickup").status, 128 + SIGKILL);
  const std::string out = Slurp(mRoot / "pickup.out");
  EXPECT_EQ(out.find("\"progress\""), std::string::npos) << out;

  const Json transfers = OnJson(mRecipient, {"transfers"});
  ASSERT_EQ(transfers["transfers"].size(), 1u) << transfers.dump();
  EXPECT_EQ(transfers["transfers"][0]["size"], sent["size"]) << transfers.dump();
}

}  // namespace
