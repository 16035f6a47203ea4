#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "host/commands/dovraneServeCommand.h"
#include "platform/components/nsPlatform.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amDirectoryNode.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/locator/amServantKeyPair.h"
#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;

amDirectoryNodeOptions Loopback(std::uint16_t bootstrap) {
  amDirectoryNodeOptions options;
  options.mBind4 = "127.0.0.1";
  options.mBind6.clear();
  if (bootstrap) options.mBootstrap = {"127.0.0.1:" + std::to_string(bootstrap)};
  return options;
}

// A real `dovrane serve` in a small directory of nodes on loopback: the test
// holds the bootstrap node and a reader, booted on a platform of its own.
class ServeDirectoryTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    nsPlatformConfig config;
    config.mProfileDir = (mRoot / "reader-profile").string();
    ASSERT_EQ(NS_InitPlatform(config), NS_OK);
    ASSERT_EQ(mBootstrap.Start(Loopback(0)), NS_OK);
    ASSERT_EQ(mReader.Start(Loopback(mBootstrap.Port())), NS_OK);
    mProfile = Profile("sender");
  }
  void TearDown() override {
    mReader.Stop();
    mBootstrap.Stop();
    NS_ShutdownPlatform();
    ProgramTest::TearDown();
  }

  // The newest valid record of the profile's servant, asked until one shows
  // up or a deadline passes.
  std::optional<amServantRecord> Find(const amKeyFingerprint& fingerprint) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    nsCOMPtr<nsIEventTarget> main = NS_GetMainThreadEventTarget();
    while (std::chrono::steady_clock::now() < deadline) {
      amServantRecordChooser chooser(fingerprint, static_cast<std::uint64_t>(std::time(nullptr)));
      bool done = false;
      std::shared_ptr<amDirectoryNode::Get> get;
      EXPECT_EQ(mReader.Find(
                    amDeriveDirectoryKeys(fingerprint).mLocation,
                    [&](std::vector<std::string> values) {
                      for (const auto& value : values) chooser.Offer(value);
                    },
                    [&] { done = true; }, main, kMaxSealedRecordSize, kMaxOfferedBytes, get),
                NS_OK);
      NS_ProcessEventsUntil([&] { return done; }, 5s);
      if (chooser.Best()) return chooser.Best();
      NS_ProcessEventsUntil([] { return false; }, 100ms);
    }
    return std::nullopt;
  }

  amDirectoryNode mBootstrap, mReader;
  fs::path mProfile;
};

TEST_F(ServeDirectoryTest, ServePublishesWhereItServesAndKeepsItsPort) {
  ASSERT_EQ(On(mProfile, {"config", "dovrane.directory.bootstrap",
                          "127.0.0.1:" + std::to_string(mBootstrap.Port())})
                .status,
            0);
  const pid_t serve = StartServe(mProfile, "serve");
  const std::string said = Slurp(mRoot / "serve.out");
  std::smatch udp, tcp;
  ASSERT_TRUE(std::regex_search(said, udp, std::regex("in the directory from UDP port (\\d+)")))
      << said;
  ASSERT_TRUE(std::regex_search(said, tcp, std::regex("on 127\\.0\\.0\\.1:(\\d+)"))) << said;

  amServantKeyPair key;
  ASSERT_EQ(amLoadServantKeyPair(mProfile.string(), key), NS_OK);
  const std::optional<amServantRecord> record = Find(key.mKeyDigest);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->mEndpoints.size(), 1u);
  EXPECT_EQ(amRecordEndpointAddress(record->mEndpoints[0]), "127.0.0.1");
  EXPECT_EQ(record->mEndpoints[0].mPort, std::stoi(tcp[1]));
  EXPECT_EQ(StopServe(serve, "serve").status, 0);

  // The node's port was chosen once and stored, like the servant's.
  const Outcome port = On(mProfile, {"config", "dovrane.directory.port"});
  EXPECT_EQ(port.out, udp[1].str() + "\n");
  const pid_t again = StartServe(mProfile, "serve2");
  EXPECT_NE(Slurp(mRoot / "serve2.out").find("from UDP port " + udp[1].str()), std::string::npos);
  EXPECT_EQ(StopServe(again, "serve2").status, 0);
}

TEST_F(ServeDirectoryTest, WithoutABootstrapListNoNodeRunsAndABadListStopsNothing) {
  const pid_t serve = StartServe(mProfile, "serve");
  EXPECT_EQ(Slurp(mRoot / "serve.out").find("directory"), std::string::npos);
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
  const Json settings = OnJson(mProfile, {"config"});
  for (const Json& setting : settings["settings"]) {
    if (setting["key"] == "dovrane.directory.port") {
      EXPECT_EQ(setting["set"], false);
    }
  }

  // A list broken by hand in prefs.js: the servant serves on and says why
  // the directory does not.
  std::string prefs = Slurp(mProfile / "prefs.js");
  prefs += "user_pref(\"dovrane.directory.bootstrap\", \"no port here\");\n";
  WriteFile(mProfile / "prefs.js", prefs);
  const pid_t broken = StartServe(mProfile, "broken");
  EXPECT_NE(Slurp(mRoot / "broken.err").find("the servant directory cannot start"),
            std::string::npos)
      << Slurp(mRoot / "broken.err");
  EXPECT_EQ(StopServe(broken, "broken").status, 0);
}

// A pickup alone runs a node of its own only when it has a directory to
// ask, and the node's end does not hold up the pickup's.
TEST_F(ServeDirectoryTest, APickupAloneStartsANodeOnlyWithABootstrapList) {
  const fs::path source = MakeFiles("source", {{"a.txt", 5000}});
  const Json sent = OnJson(mProfile, {"send", (source / "a.txt").string()});
  const pid_t serve = StartServe(mProfile, "serve");
  const std::string bootstrap = "127.0.0.1:" + std::to_string(mBootstrap.Port());
  for (bool withList : {false, true}) {
    SCOPED_TRACE(withList);
    const fs::path recipient = Profile(withList ? "listed" : "unlisted");
    if (withList) {
      ASSERT_EQ(On(recipient, {"config", "dovrane.directory.bootstrap", bootstrap}).status, 0);
    }
    const Outcome run = On(recipient, {"pickup", "--no-extract", sent["slip"].get<std::string>()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The node's port is what its start leaves behind in the profile.
    const Outcome port = On(recipient, {"config", "dovrane.directory.port"});
    if (withList) {
      EXPECT_TRUE(std::regex_match(port.out, std::regex("[1-9][0-9]*\n"))) << port.out;
    } else {
      EXPECT_EQ(Slurp(recipient / "prefs.js").find("dovrane.directory.port"), std::string::npos);
    }
  }
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
