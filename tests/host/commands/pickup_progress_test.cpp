// The progress a pickup tells with --json: a steady stream of events while
// the parcel arrives, and always its last bytes.

#include "host/commands/dovranePickupCommand.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class PickupProgressTest : public ProgramTest {};

TEST_F(PickupProgressTest, ProgressComesSteadilyAndEndsWithTheLastBytes) {
  const fs::path sender = Profile("sender");
  const fs::path recipient = Profile("recipient");
  const fs::path source = MakeFiles("source", {{"Box/big.bin", 6u << 20}});
  // The slip names the relay's port; the servant listens behind it, so that
  // the parcel takes a few seconds to arrive.
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  ASSERT_EQ(On(sender, {"config", "dovrane.servant.port", std::to_string(slipPort)}).status, 0);
  const Json sent = OnJson(sender, {"send", (source / "Box").string()});
  ASSERT_EQ(On(sender, {"config", "dovrane.servant.port", std::to_string(servantPort)}).status, 0);
  const pid_t serve = StartServe(sender, "serve");
  SlowRelay relay(slipPort, servantPort, 3u << 20);
  ASSERT_TRUE(relay.Listening());

  const Outcome run = On(recipient, {"pickup", "--json", sent["slip"].get<std::string>()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::vector<std::pair<long long, long long>>> progress;  // by phase
  std::istringstream lines(run.out);
  std::string line;
  Json result;
  while (std::getline(lines, line)) {
    const Json event = ParseJson(line);
    ASSERT_TRUE(event.is_object()) << line;
    if (event.value("event", "") == "progress") {
      progress[event["phase"].get<std::string>()].emplace_back(event["done"].get<long long>(),
                                                                event["total"].get<long long>());
    } else if (!event.contains("event")) {
      result = event;
    }
  }
  ASSERT_TRUE(result.contains("size")) << run.out;
  const long long size = result["size"].get<long long>();
  // Two seconds of arrival, told every quarter of one: several events, in
  // order, the last one the whole parcel.
  const auto& download = progress["download"];
  ASSERT_GE(download.size(), 4u) << run.out;
  for (std::size_t i = 1; i < download.size(); ++i) {
    EXPECT_LE(download[i - 1].first, download[i].first) << i;
  }
  EXPECT_EQ(download.back().first, size);
  EXPECT_EQ(download.back().second, size);
  ASSERT_FALSE(progress["unpack"].empty()) << run.out;
  EXPECT_EQ(progress["unpack"].back().first, progress["unpack"].back().second);
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
