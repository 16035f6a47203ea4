#include "host/daemon/dovraneControlServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/daemon/dovraneControlClient.h"
#include "host/daemon/dovraneControlProtocol.h"
#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// `dovrane serve` as a profile's daemon when things go wrong: killed, told
// to stop while it serves, left by its clients.
class DaemonTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mRecipient = Profile("recipient");
    mSource = MakeFiles("source", {{"Box/big.bin", 2u << 20}, {"Box/small.txt", 100}});
  }
  // Sends the source through a port where a slow relay may stand in front
  // of the servant (see the pickup tests), and serves on the servant port.
  Json SendBehindRelay(std::uint16_t slipPort, std::uint16_t servantPort) {
    EXPECT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(slipPort)}).status, 0);
    const Json sent = OnJson(mSender, {"send", (mSource / "Box").string()});
    EXPECT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(servantPort)}).status,
              0);
    return sent;
  }
  std::vector<fs::path> Downloads() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(Files("recipient", "downloads"))) {
      if (entry.path().extension() == ".parc") found.push_back(entry.path());
    }
    return found;
  }
  std::uintmax_t Partial() const {
    const std::vector<fs::path> downloads = Downloads();
    std::error_code ec;
    return downloads.empty() ? 0 : fs::file_size(downloads[0], ec);
  }
  // The recipient's parcels that are no longer pending.
  bool PickedUp() {
    const Outcome run = On(mRecipient, {"list", "--json"});
    const Json listed = ParseJson(run.out);
    if (!listed.is_object() || listed["parcels"].empty()) return false;
    for (const Json& parcel : listed["parcels"]) {
      if (parcel["pending"] == true) return false;
    }
    return true;
  }
  bool Unpacked() const {
    std::error_code ec;
    return fs::exists(Files("recipient", "unpacked") / "Box/Box/big.bin", ec) &&
           fs::file_size(Files("recipient", "unpacked") / "Box/Box/big.bin", ec) == (2u << 20);
  }

  fs::path mSender;
  fs::path mRecipient;
  fs::path mSource;
};

TEST_F(DaemonTest, APickupAskedOfTheDaemonGoesOnAfterItsClientIsGone) {
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  const Json sent = SendBehindRelay(slipPort, servantPort);
  const pid_t sender = StartServe(mSender, "sender");
  SlowRelay relay(slipPort, servantPort, 1u << 20);
  ASSERT_TRUE(relay.Listening());
  const pid_t recipient = StartServe(mRecipient, "recipient");

  const pid_t client = Start({"--profile", mRecipient.string(), "pickup", "--json",
                              sent["slip"].get<std::string>()},
                             "client");
  // The client hears the daemon's events as a pickup of its own would.
  ASSERT_TRUE(WaitFor([&] {
    return Slurp(mRoot / "client.out").find("\"phase\":\"download\"") != std::string::npos;
  })) << Slurp(mRoot / "client.out") << Slurp(mRoot / "client.err");
  ::kill(client, SIGKILL);
  Finish(client, "client");
  ASSERT_LT(Partial(), sent["size"].get<std::uintmax_t>());
  // The daemon finishes the work: downloaded, checked, unpacked.
  ASSERT_TRUE(WaitFor([&] { return Unpacked(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Slurp(Downloads()[0]) == Slurp(sent["archive"].get<std::string>()));
  EXPECT_TRUE(PickedUp());
  EXPECT_EQ(StopServe(recipient, "recipient").status, 0);
  EXPECT_EQ(StopServe(sender, "sender").status, 0);
}

TEST_F(DaemonTest, TheTransferActionsWorkOnTheDaemonsDownloads) {
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  const Json sent = SendBehindRelay(slipPort, servantPort);
  const pid_t sender = StartServe(mSender, "sender");
  // Slow enough that the download is still under way after the four
  // commands below, however slowly a loaded machine runs them (the parcel
  // comes over several connections, each at this rate).
  SlowRelay relay(slipPort, servantPort, 96u << 10);
  ASSERT_TRUE(relay.Listening());
  const pid_t recipient = StartServe(mRecipient, "recipient");
  const pid_t client = Start({"--profile", mRecipient.string(), "pickup",
                              sent["slip"].get<std::string>()},
                             "client");
  std::string uri;
  ASSERT_TRUE(WaitFor([&] {
    const Json listed = ParseJson(On(mRecipient, {"transfers", "--json"}).out);
    if (!listed.is_object() || listed["transfers"].empty()) return false;
    uri = listed["transfers"][0]["uri"].get<std::string>();
    return listed["transfers"][0]["transferred"].get<std::uint64_t>() > 0;
  }));
  // Paused: no byte moves until it is resumed.
  Outcome run = On(mRecipient, {"transfers", "pause", uri});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "pause: " + uri + " (now paused)\n");
  run = On(mRecipient, {"transfers", "retry", uri});
  EXPECT_EQ(run.status, 1) << "a running transfer is not retried";
  EXPECT_NE(run.err.find("running already"), std::string::npos) << run.err;
  run = On(mRecipient, {"transfers", "resume", uri});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "resume: " + uri + " (now downloading)\n");
  // Cancelled: the pickup's client hears it, and the record says so.
  run = On(mRecipient, {"transfers", "cancel", uri, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ParseJson(run.out)["transfer"]["statusName"], "canceled");
  const Outcome left = Finish(client, "client");
  EXPECT_EQ(left.status, 1);
  EXPECT_NE(left.err.find("was cancelled"), std::string::npos) << left.err;
  // Forgotten.
  run = On(mRecipient, {"transfers", "remove", uri});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "remove: " + uri + "\n");
  EXPECT_EQ(OnJson(mRecipient, {"transfers"})["transfers"].size(), 0u);
  EXPECT_EQ(StopServe(recipient, "recipient").status, 0);
  EXPECT_EQ(StopServe(sender, "sender").status, 0);
}

TEST_F(DaemonTest, AKilledDaemonRestartsConsistentAndResumesItsDownload) {
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  const Json sent = SendBehindRelay(slipPort, servantPort);
  const pid_t sender = StartServe(mSender, "sender");
  auto relay = std::make_unique<SlowRelay>(slipPort, servantPort, 1u << 20);
  ASSERT_TRUE(relay->Listening());
  pid_t recipient = StartServe(mRecipient, "recipient");
  const pid_t client = Start({"--profile", mRecipient.string(), "pickup", "--json",
                              sent["slip"].get<std::string>()},
                             "client");
  // Killed in the middle of the download; its client hears that the daemon
  // went.
  ASSERT_TRUE(WaitFor([&] { return Partial() > 256u * 1024; }));
  ::kill(recipient, SIGKILL);
  EXPECT_EQ(Finish(recipient, "recipient").status, 128 + SIGKILL);
  const Outcome left = Finish(client, "client");
  EXPECT_EQ(left.status, 1);
  EXPECT_NE(left.err.find("ended the connection"), std::string::npos) << left.err;
  const std::uintmax_t partial = Partial();
  ASSERT_LT(partial, sent["size"].get<std::uintmax_t>());
  if (HaveTool("rapper")) {
    EXPECT_TRUE(RapperReads(mRecipient / "transfers.rdf"));
    EXPECT_TRUE(RapperReads(mRecipient / "pickups.rdf"));
  }
  relay.reset();
  relay = std::make_unique<SlowRelay>(slipPort, servantPort, 64u << 20);
  ASSERT_TRUE(relay->Listening());

  // The next start resumes it by itself and finishes the pickup.
  recipient = StartServe(mRecipient, "recipient2");
  ASSERT_TRUE(WaitFor([&] { return Unpacked(); }, std::chrono::seconds(60)))
      << Slurp(mRoot / "recipient2.err");
  EXPECT_TRUE(Slurp(Downloads()[0]) == Slurp(sent["archive"].get<std::string>()));
  EXPECT_LT(relay->Forwarded(), sent["size"].get<std::size_t>() - partial + 64 * 1024)
      << "resumed, not fetched again";
  EXPECT_EQ(StopServe(recipient, "recipient2").status, 0);
  EXPECT_EQ(StopServe(sender, "sender").status, 0);
}

TEST_F(DaemonTest, AKilledDaemonLeavesBooksThatReadDuringASendAndAnExpiry) {
  // Many parcels that expire as the daemon starts (its expiry writes the
  // tracker), and one more being sent when it dies. Expired parcels are
  // kept, so that a command that runs alone after the kill purges nothing.
  ASSERT_EQ(On(mSender, {"config", "dovrane.parcel.keep.expired", "true"}).status, 0);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(On(mSender, {"send", "--lifetime", "1", "--name", "old " + std::to_string(i),
                           (mSource / "Box/small.txt").string()})
                  .status,
              0);
  }
  mEnvironment["DOVRANE_TEST_CLOCK_OFFSET"] = "172800";
  const pid_t serve = StartServe(mSender, "serve");
  const pid_t send = Start({"--profile", mSender.string(), "send", "--name", "in flight",
                            (mSource / "Box").string()},
                           "send");
  ::kill(serve, SIGKILL);
  Finish(serve, "serve");
  Finish(send, "send");
  mEnvironment.erase("DOVRANE_TEST_CLOCK_OFFSET");

  if (HaveTool("rapper")) {
    EXPECT_TRUE(RapperReads(mSender / "parctrack.rdf"));
  }
  for (const auto& entry : fs::directory_iterator(mSender)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "a writer's leftover survives the next start: " << entry.path();
  }
  // The next start reads everything and goes on.
  const Outcome listed = On(mSender, {"list", "--json"}, {},
                            {{"DOVRANE_TEST_CLOCK_OFFSET", "172800"}});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Json books = ParseJson(listed.out);
  EXPECT_GE(books["parcels"].size(), 8u);
  EXPECT_EQ(books["expired"], 8);
  for (const auto& entry : fs::directory_iterator(mSender)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  const pid_t again = StartServe(mSender, "again");
  EXPECT_EQ(StopServe(again, "again").status, 0);
}

TEST_F(DaemonTest, ASendCutShortByTheDaemonsEndIsNotCalledFailedAndLeavesNoFolder) {
  // Large enough that the daemon is still packing when it ends.
  const fs::path big = MakeFiles("bulk", {{"Bulk/data.bin", 128u << 20}});
  const fs::path archive = Files("sender", "archive");
  const auto packing = [&] {
    for (const auto& entry : fs::directory_iterator(archive)) {
      if (entry.is_directory()) return true;
    }
    return false;
  };
  // The send's note is written before its folder can exist, so a folder
  // under its note is one the next start must remove.
  const auto notedAndPacking = [&] {
    std::error_code ec;
    for (const auto& note : fs::directory_iterator(mSender / "sending", ec)) {
      if (fs::is_directory(archive / note.path().filename(), ec)) return true;
    }
    return false;
  };
  struct Case {
    const char* how;
    int signal;
    bool leftUntilNextStart;  // the package folder stays until the profile is opened again
  };
  const Case cases[] = {
      {"killed", SIGKILL, true},
      {"told to stop", SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const pid_t serve = StartServe(mSender, "serve");
    const pid_t send =
        Start({"--profile", mSender.string(), "send", (big / "Bulk").string()}, "send");
    ASSERT_TRUE(WaitFor(notedAndPacking));
    ::kill(serve, c.signal);
    const Outcome daemon = Finish(serve, "serve");
    const Outcome sent = Finish(send, "send");
    // The client cannot know whether the parcel made it into the books.
    EXPECT_EQ(sent.status, 3) << sent.err;
    EXPECT_EQ(sent.err,
              "dovrane: the daemon stopped; the parcel may have been sent: see `dovrane list`\n");
    EXPECT_TRUE(sent.out.empty()) << sent.out;
    if (c.leftUntilNextStart) {
      ASSERT_TRUE(packing()) << "the kill came after the pack; nothing is left to clean up";
    } else {
      // A daemon that stops ends its packing runs, and their folders go.
      EXPECT_EQ(daemon.status, 0) << daemon.err;
      EXPECT_FALSE(packing());
    }

    // The next start of the profile removes a folder nothing tracks.
    const pid_t again = StartServe(mSender, "again");
    EXPECT_FALSE(packing());
    const Outcome stopped = StopServe(again, "again");
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.err.find("removed 1 package folder") != std::string::npos,
              c.leftUntilNextStart)
        << stopped.err;
    const Json listed = OnJson(mSender, {"list"});
    EXPECT_TRUE(listed["parcels"].empty()) << listed.dump();
    EXPECT_TRUE(fs::is_empty(mSender / "sending"));
  }
  // A send that was told it is done keeps its parcel through the next start.
  const Json done = OnJson(mSender, {"send", (mSource / "Box").string()});
  const pid_t third = StartServe(mSender, "third");
  EXPECT_EQ(StopServe(third, "third").status, 0);
  EXPECT_TRUE(fs::exists(done["archive"].get<std::string>()));
  EXPECT_EQ(OnJson(mSender, {"list"})["parcels"].size(), 1u);
}

TEST_F(DaemonTest, ManyClientsSendingWhileTheDaemonStopsEachHearAnOutcome) {
  // Clients send four at once through the daemon, some with a file that
  // takes a while to pack; the daemon is told to stop while sends are
  // under way. Each client is told the parcel is sent, or that the daemon
  // stopped first; the daemon ends cleanly, and the next start finds every
  // package folder tracked.
  const fs::path files = MakeFiles(
      "many", {{"small.txt", 3000}, {"large.bin", 6u << 20}, {"huge.bin", 96u << 20}});
  const pid_t serve = StartServe(mSender, "serve");
  constexpr int kSends = 200;
  constexpr int kAtOnce = 4;
  constexpr int kStopAfter = 180;  // sends finished before the daemon is told to stop
  struct Client {
    pid_t pid;
    std::string name;
  };
  std::vector<Client> running;
  std::vector<Outcome> outcomes;
  int started = 0;
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while ((started < kSends && !stopped) || !running.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << outcomes.size() << " sends done";
    while (!stopped && started < kSends && running.size() < kAtOnce) {
      const std::string name = "send" + std::to_string(started);
      const fs::path file = files / (started % 5 == 0 ? "large.bin" : "small.txt");
      running.push_back({Start({"--profile", mSender.string(), "send", "--name",
                                "parcel " + std::to_string(started), file.string()},
                               name),
                         name});
      ++started;
    }
    for (auto it = running.begin(); it != running.end();) {
      int raw = 0;
      if (::waitpid(it->pid, &raw, WNOHANG) != it->pid) {
        ++it;
        continue;
      }
      mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), it->pid), mRunning.end());
      Outcome run;
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      run.out = Slurp(mRoot / (it->name + ".out"));
      run.err = Slurp(mRoot / (it->name + ".err"));
      outcomes.push_back(run);
      it = running.erase(it);
    }
    if (!stopped && outcomes.size() >= kStopAfter) {
      // Told to stop while a send is being packed.
      const std::string name = "send" + std::to_string(started++);
      running.push_back({Start({"--profile", mSender.string(), "send", "--name", "last",
                                (files / "huge.bin").string()},
                               name),
                         name});
      ASSERT_TRUE(WaitFor([&] {
        for (const auto& entry : fs::directory_iterator(Files("sender", "archive"))) {
          if (entry.path().filename().string().rfind("last-", 0) == 0) return true;
        }
        return false;
      }));
      ::kill(serve, SIGTERM);
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Outcome daemon = Finish(serve, "serve");
  EXPECT_EQ(daemon.status, 0) << daemon.err;

  int sent = 0;
  for (const Outcome& run : outcomes) {
    if (run.status == 0) {
      ++sent;
      EXPECT_EQ(run.out.rfind("Sent \"parcel ", 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_EQ(run.err,
                "dovrane: the daemon stopped; the parcel may have been sent: see `dovrane list`\n");
    }
  }
  EXPECT_GE(sent, kStopAfter - kAtOnce);

  // The next start of the profile: every package folder is a tracked
  // parcel's, and nothing is left noted.
  const pid_t again = StartServe(mSender, "again");
  EXPECT_EQ(StopServe(again, "again").status, 0);
  const Json listed = OnJson(mSender, {"list"});
  std::set<std::string> tracked;
  for (const Json& parcel : listed["parcels"]) {
    tracked.insert(fs::path(parcel.value("localPath", "")).parent_path().filename().string());
  }
  EXPECT_GE(tracked.size(), static_cast<std::size_t>(sent));
  for (const auto& entry : fs::directory_iterator(Files("sender", "archive"))) {
    EXPECT_EQ(tracked.count(entry.path().filename().string()), 1u) << entry.path();
  }
  const fs::path journal = mSender / "sending";
  EXPECT_TRUE(!fs::exists(journal) || fs::is_empty(journal));
}

TEST_F(DaemonTest, SIGTERMWhileManyDownloadIsCleanAndPrompt) {
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  const Json sent = SendBehindRelay(slipPort, servantPort);
  const pid_t sender = StartServe(mSender, "sender");
  SlowRelay relay(slipPort, servantPort, 512u * 1024);
  ASSERT_TRUE(relay.Listening());
  constexpr int kRecipients = 8;
  std::vector<fs::path> profiles;
  std::vector<pid_t> pickups;
  for (int i = 0; i < kRecipients; ++i) {
    profiles.push_back(Profile("recipient" + std::to_string(i)));
    pickups.push_back(Start({"--profile", profiles.back().string(), "pickup", "--attempts", "1",
                             sent["slip"].get<std::string>()},
                            "pickup" + std::to_string(i)));
  }
  // Every recipient is receiving.
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < kRecipients; ++i) {
      bool receiving = false;
      for (const auto& entry :
           fs::recursive_directory_iterator(Files("recipient" + std::to_string(i), "downloads"))) {
        std::error_code ec;
        if (entry.path().extension() == ".parc" && fs::file_size(entry.path(), ec) > 0) {
          receiving = true;
        }
      }
      if (!receiving) return false;
    }
    return true;
  }));
  const auto asked = std::chrono::steady_clock::now();
  const Outcome stopped = StopServe(sender, "sender");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "prompt";
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("dovrane serve: stopping"), std::string::npos);
  if (HaveTool("rapper")) {
    EXPECT_TRUE(RapperReads(mSender / "parctrack.rdf"));
  }
  // A recipient whose download was cut gives up and keeps what it has (what
  // was in the servant's socket buffers still arrives after it stopped, so
  // some may have finished); with the servant back each one picks up the
  // rest, and every archive is the sent one, byte for byte.
  std::vector<int> statuses;
  for (int i = 0; i < kRecipients; ++i) {
    const Outcome gaveUp = Finish(pickups[i], "pickup" + std::to_string(i));
    EXPECT_TRUE(gaveUp.status == 0 || gaveUp.status == 1) << gaveUp.err;
    statuses.push_back(gaveUp.status);
  }
  const pid_t back = StartServe(mSender, "back");
  for (int i = 0; i < kRecipients; ++i) {
    SCOPED_TRACE(i);
    if (statuses[i] != 0) {
      const Outcome run = On(profiles[i], {"pickup", sent["slip"].get<std::string>()});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    std::vector<fs::path> archives;
    for (const auto& entry :
         fs::recursive_directory_iterator(Files("recipient" + std::to_string(i), "downloads"))) {
      if (entry.path().extension() == ".parc") archives.push_back(entry.path());
    }
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(Slurp(archives[0]) == Slurp(sent["archive"].get<std::string>()));
    const Json listed = OnJson(profiles[i], {"list"});
    ASSERT_EQ(listed["parcels"].size(), 1u);
    EXPECT_EQ(listed["parcels"][0]["pending"], false);
  }
  EXPECT_EQ(StopServe(back, "back").status, 0);
}

TEST_F(DaemonTest, AHostileRequestLineGetsAnErrorAndTheDaemonServesOn) {
  // Anyone who can reach the socket can send these. Parsed and copied as it
  // was, the deep one overflowed the daemon's stack; the numbers made the
  // parser throw past the socket's thread, which ended the daemon.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(100000, '}');
  struct Case {
    const char* label;
    std::string request;
    const char* answered;
  };
  const Case cases[] = {
      {"a hundred thousand nested objects", deep, "nested deeper than"},
      {"an integer of five thousand digits", "{\"op\":" + std::string(5000, '1') + "}",
       "malformed request"},
      {"an exponent past any double", "{\"op\":\"list\",\"args\":{\"n\":1e999999}}",
       "malformed request"},
  };
  const pid_t serve = StartServe(mRecipient, "serve");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    const int fd = DovraneConnectDaemon(mRecipient.string(), &error);
    ASSERT_GE(fd, 0) << error;
    const std::string line = c.request + "\n";
    ASSERT_TRUE(DovraneSendAll(fd, line.data(), line.size()));
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    EXPECT_NE(answer.find(c.answered), std::string::npos) << answer;
    ASSERT_TRUE(Alive(serve)) << Slurp(mRoot / "serve.err");
  }
  const Outcome listed = On(mRecipient, {"list", "--json"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(ParseJson(listed.out).contains("parcels")) << listed.out;
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
