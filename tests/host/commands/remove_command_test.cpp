#include "host/commands/dovraneRemoveCommand.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// A file size limit on the daemon stands in for a full disk: below the size
// that the parcel list still has without one parcel, and below what the
// daemon's journal of the list needs for one removal, so that no removal can
// be written, while reading and serving go on.
constexpr rlim_t kListLimit = 256;

class RemoveCommandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mRecipient = Profile("recipient");
    mSource = MakeFiles("source", {{"notes.txt", 60000}});
  }
  // Five parcels, oldest first.
  std::vector<Json> SendFive() {
    std::vector<Json> sent;
    for (int i = 0; i < 5; ++i) {
      sent.push_back(OnJson(mSender, {"send", "--name", "parcel " + std::to_string(i),
                                      (mSource / "notes.txt").string()}));
    }
    return sent;
  }
  // The listed parcels' URIs, in the order the list shows them.
  std::vector<std::string> Listed(const fs::path& profile) {
    std::vector<std::string> uris;
    const Json listed = OnJson(profile, {"list"});
    for (const Json& parcel : listed["parcels"]) {
      uris.push_back(parcel["uri"].get<std::string>());
    }
    return uris;
  }
  // `dovrane serve` on `profile`, unable to write a file past kListLimit.
  pid_t StartServeThatCannotWrite(const fs::path& profile, const std::string& name) {
    EXPECT_GT(Slurp(profile / "parctrack.rdf").size() * 4 / 5, kListLimit);
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = kListLimit;
    // An ignored SIGXFSZ stays ignored across exec: the write fails with
    // EFBIG instead of killing the daemon.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = Start({"--profile", profile.string(), "serve"}, name);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    const bool serving = WaitFor([&] {
      return Slurp(mRoot / (name + ".out")).find("dovrane serve: serving") != std::string::npos ||
             !Alive(pid);
    });
    EXPECT_TRUE(serving && Alive(pid)) << Slurp(mRoot / (name + ".err"));
    return pid;
  }
  // A removal that the daemon could not write, as the user is told it.
  void ExpectKept(const Outcome& run) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot be removed: the parcel list cannot be written"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("it stays listed"), std::string::npos) << run.err;
  }

  fs::path mSender;
  fs::path mRecipient;
  fs::path mSource;
};

TEST_F(RemoveCommandTest, ASentParcelWhoseRemovalCannotBeWrittenStaysOfferedInItsPlace) {
  const std::vector<Json> sent = SendFive();
  // The second oldest: put back at the head, it would show up as moved.
  const Json& kept = sent[1];
  const std::vector<std::string> order = Listed(mSender);
  ASSERT_EQ(order.size(), 5u);
  ASSERT_NE(order.front(), kept["uri"]);
  const pid_t serve = StartServeThatCannotWrite(mSender, "serve");

  ExpectKept(On(mSender, {"remove", kept["uri"].get<std::string>()}));
  EXPECT_EQ(Listed(mSender), order);
  // Listed as offered, and offered: a recipient still picks it up.
  const Outcome pickup = On(mRecipient, {"pickup", "--json", "--no-extract", "--attempts", "1",
                                         kept["slip"].get<std::string>()});
  EXPECT_EQ(pickup.status, 0) << pickup.err;
  StopServe(serve, "serve");
}

TEST_F(RemoveCommandTest, AReceivedParcelWhoseRemovalCannotBeWrittenKeepsItsDownload) {
  const std::vector<Json> sent = SendFive();
  const pid_t sender = StartServe(mSender, "sender");
  for (const Json& parcel : sent) {
    const Outcome pickup =
        On(mRecipient, {"pickup", "--json", "--no-extract", parcel["slip"].get<std::string>()});
    ASSERT_EQ(pickup.status, 0) << pickup.err;
  }
  StopServe(sender, "sender");
  const std::vector<std::string> order = Listed(mRecipient);
  ASSERT_EQ(order.size(), 5u);
  const std::string kept = order[3];
  // The recipient's servant makes its key when it first serves, which the
  // limit would refuse.
  StopServe(StartServe(mRecipient, "first"), "first");
  const pid_t serve = StartServeThatCannotWrite(mRecipient, "serve");

  ExpectKept(On(mRecipient, {"remove", kept}));
  const Json listed = OnJson(mRecipient, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 5u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const Json& parcel = listed["parcels"][i];
    EXPECT_EQ(parcel["uri"], order[i]);
    // What the list shows of the download is the finished download.
    ASSERT_TRUE(parcel["transfer"].is_object()) << parcel.dump();
    EXPECT_EQ(parcel["transfer"]["statusName"], "complete");
    EXPECT_EQ(parcel["transfer"]["transferred"], parcel["transfer"]["size"]);
  }
  StopServe(serve, "serve");
}

}  // namespace
