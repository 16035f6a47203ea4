// What `dovrane list` shows: numbered parcels, counts that add up, a
// finished parcel's content once, and with --json each parcel's name,
// direction and status by name beside the numbers.

#include "host/commands/dovraneListCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ListCommandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mRecipient = Profile("recipient");
    const fs::path source = MakeFiles("source", {{"Box/a.bin", 3u << 20}, {"Box/b.txt", 100}});
    ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(FreePort())}).status,
              0);
    const pid_t serve = StartServe(mSender, "serve");
    const Json fetched = OnJson(mSender, {"send", "--name", "fetched", (source / "Box").string()});
    ASSERT_EQ(On(mRecipient, {"pickup", fetched["slip"].get<std::string>()}).status, 0);
    ASSERT_EQ(StopServe(serve, "serve").status, 0);
    // Its sender no longer serves: this one stays pending.
    const Json waiting = OnJson(mSender, {"send", "--name", "waiting", (source / "Box").string()});
    ASSERT_EQ(On(mRecipient, {"pickup", "--attempts", "1", waiting["slip"].get<std::string>()})
                  .status,
              1);
  }

  fs::path mSender;
  fs::path mRecipient;
};

TEST_F(ListCommandTest, TheTextNumbersTheParcelsCountsThemAllAndShowsContentOnce) {
  const Outcome run = On(mRecipient, {"list"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& text = run.out;
  EXPECT_EQ(text.rfind("2 parcels: 1 active, 1 being picked up, 0 expired\n", 0), 0u) << text;
  const std::size_t waiting = text.find("\n#2 waiting (picked up, pending, active)\n");
  const std::size_t fetched = text.find("\n#1 fetched (picked up, active)\n");
  ASSERT_NE(waiting, std::string::npos) << text;
  ASSERT_NE(fetched, std::string::npos) << text;
  const std::string waitingPart = text.substr(waiting, fetched - waiting);
  const std::string fetchedPart = text.substr(fetched);
  // The finished one: its content once, and no progress beside it.
  EXPECT_EQ(Occurrences(fetchedPart, "3.0 MB, 2 files"), 1u) << fetchedPart;
  EXPECT_NE(fetchedPart.find("  3.0 MB, 2 files - 7 days left\n"), std::string::npos)
      << fetchedPart;
  EXPECT_NE(fetchedPart.find("  transfer: complete, 3.0 MB of 3.0 MB\n"), std::string::npos)
      << fetchedPart;
  // The pending one: its content and how far it came.
  EXPECT_NE(waitingPart.find("  3.0 MB, 2 files - 0 KB of 3.0 MB - 7 days left\n"),
            std::string::npos)
      << waitingPart;
  // One unit system: the list's own.
  for (const char* other : {"MiB", "KiB", "bytes"}) {
    EXPECT_EQ(text.find(other), std::string::npos) << other << " in " << text;
  }
}

TEST_F(ListCommandTest, TheJsonGivesNamesDirectionsAndStatusesByName) {
  const Json received = OnJson(mRecipient, {"list"});
  EXPECT_EQ(received["active"], 1);
  EXPECT_EQ(received["expired"], 0);
  EXPECT_EQ(received["pending"], 1);
  ASSERT_EQ(received["parcels"].size(), 2u) << received.dump();
  const char* const names[] = {"waiting", "fetched"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const Json& parcel = received["parcels"][i];
    // Numbered from the oldest, shown most recent first.
    EXPECT_EQ(parcel["number"], 2 - static_cast<int>(i));
    EXPECT_EQ(parcel["name"], names[i]);
    EXPECT_EQ(parcel["direction"], "received");
    EXPECT_EQ(parcel["statusName"], "active");
    // The numbers stay for those who read them.
    EXPECT_EQ(parcel["entryStatus"], 256);
    EXPECT_EQ(parcel["entryType"], 32);
    EXPECT_EQ(parcel["pending"], i == 0);
  }
  const Json sent = OnJson(mSender, {"list"});
  ASSERT_EQ(sent["parcels"].size(), 2u) << sent.dump();
  EXPECT_EQ(sent["pending"], 0);
  for (const Json& parcel : sent["parcels"]) {
    EXPECT_EQ(parcel["direction"], "sent");
    EXPECT_EQ(parcel["entryType"], 1);
    EXPECT_EQ(parcel["statusName"], "active");
  }
  EXPECT_EQ(sent["parcels"][0]["name"], "waiting");
  EXPECT_EQ(sent["parcels"][1]["name"], "fetched");
}

}  // namespace
