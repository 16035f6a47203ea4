#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class ParcelListJournalTest : public ProgramTest {};

// The daemon writes the parcel list through its journal; what it reported
// done stays done when it is killed at once, and the next command that
// writes folds it into parctrack.rdf.
TEST_F(ParcelListJournalTest, WhatTheDaemonReportedSurvivesSigkill) {
  const fs::path profile = Profile("sender");
  const fs::path source = MakeFiles("source", {{"notes.txt", 4000}});
  const std::string notes = (source / "notes.txt").string();
  const Json first = OnJson(profile, {"send", "--name", "first", notes});
  const Json gone = OnJson(profile, {"send", "--name", "gone", notes});
  const std::string before = Slurp(profile / "parctrack.rdf");

  const pid_t serve = StartServe(profile, "serve");
  const Json second = OnJson(profile, {"send", "--name", "second", notes});
  const Outcome removed = On(profile, {"remove", gone["uri"].get<std::string>()});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // Neither rewrote the list: both are in the journal only.
  EXPECT_EQ(Slurp(profile / "parctrack.rdf"), before);
  ASSERT_TRUE(fs::exists(profile / "parctrack.journal"));

  ::kill(serve, SIGKILL);
  EXPECT_EQ(Finish(serve, "serve").status, 128 + SIGKILL);

  const Json listed = OnJson(profile, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["parcels"][0]["uri"], second["uri"]);
  EXPECT_EQ(listed["parcels"][1]["uri"], first["uri"]);
  EXPECT_FALSE(fs::exists(gone["archive"].get<std::string>()));

  // Once a command that writes has run, parctrack.rdf alone holds the list.
  const Outcome purge = On(profile, {"purge"});
  ASSERT_EQ(purge.status, 0) << purge.err;
  EXPECT_FALSE(fs::exists(profile / "parctrack.journal"));
  const std::string after = Slurp(profile / "parctrack.rdf");
  EXPECT_NE(after.find(second["uri"].get<std::string>()), std::string::npos);
  EXPECT_EQ(after.find(gone["uri"].get<std::string>()), std::string::npos);
  EXPECT_EQ(OnJson(profile, {"list"})["parcels"], listed["parcels"]);
}

}  // namespace
