#include "host/commands/dovraneSendCommand.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>

#include "host/session/dovraneProfileLock.h"
#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class SendCommandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mSource = MakeFiles("source", {{"Holiday photos/beach.jpg", 300000},
                                   {"Holiday photos/sub/dunes.jpg", 70000},
                                   {"Holiday photos/empty.txt", 0},
                                   {"notes.txt", 1234}});
  }
  // The package folders under the archive folder.
  std::vector<fs::path> Packages() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(Files("sender", "archive"))) {
      found.push_back(entry.path());
    }
    return found;
  }
  Json Send(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "send");
    return OnJson(mSender, arguments);
  }

  fs::path mSender;
  fs::path mSource;
};

TEST_F(SendCommandTest, SendsListsAndRemovesAParcel) {
  const Json sent = Send({"--name", "Summer & co. \xc3\xa9t\xc3\xa9", (mSource / "Holiday photos").string(),
                          (mSource / "notes.txt").string()});
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["name"], "Summer & co. \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(sent["fileCount"], 4);
  const fs::path archive = sent["archive"].get<std::string>();
  EXPECT_EQ(sent["size"], fs::file_size(archive));
  EXPECT_EQ(archive.filename(), "Summer & co. \xc3\xa9t\xc3\xa9.parc");
  EXPECT_EQ(archive.parent_path().parent_path(), Files("sender", "archive"));
  EXPECT_TRUE(fs::is_regular_file(sent["stub"].get<std::string>()));
  EXPECT_TRUE(fs::is_regular_file(sent["slip"].get<std::string>()));
  EXPECT_EQ(sent["digest"].get<std::string>().rfind("sha256:", 0), 0u);
  EXPECT_EQ(sent["location"].get<std::string>().rfind("pickup://", 0), 0u);
  EXPECT_NE(sent["slipText"].get<std::string>().find("[BEGIN AMBREL DOVRANE PICKUP SLIP]"),
            std::string::npos);
  ASSERT_TRUE(sent["expires"].is_string());
  EXPECT_EQ(sent["expires"].get<std::string>().back(), 'Z') << "times are UTC";

  // The archive unpacks to the same bytes with libarchive's own tool.
  if (HaveTool("bsdtar")) {
    fs::create_directories(mRoot / "check");
    ASSERT_EQ(std::system(("bsdtar -xf '" + archive.string() + "' -C '" +
                           (mRoot / "check").string() + "'").c_str()),
              0);
    std::string why;
    EXPECT_TRUE(SameTree(mRoot / "check", mSource, &why)) << why;
  }
  if (HaveTool("rapper")) {
    EXPECT_TRUE(RapperReads(mSender / "parctrack.rdf"));
    EXPECT_TRUE(RapperReads(sent["stub"].get<std::string>()));
  }

  // The slip names the stub's location and the archive.
  const Json slip = OnJson(mSender, {"slip", "show", sent["slip"].get<std::string>()});
  EXPECT_EQ(slip["location"], sent["location"]);
  ASSERT_EQ(slip["entries"].size(), 1u);
  EXPECT_EQ(slip["entries"][0]["filename"], archive.filename().string());
  EXPECT_EQ(slip["entries"][0]["size"], sent["size"]);
  EXPECT_EQ(slip["entries"][0]["fileCount"], 4);

  // A second parcel; the list shows both, the newer first.
  const Json second = Send({(mSource / "notes.txt").string()});
  EXPECT_EQ(second["name"], "notes") << "a file's name without its extension";
  const Json listed = OnJson(mSender, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 2u);
  EXPECT_EQ(listed["active"], 2);
  EXPECT_EQ(listed["expired"], 0);
  const Json& newest = listed["parcels"][0];
  const Json& older = listed["parcels"][1];
  EXPECT_EQ(newest["uri"], second["uri"]);
  EXPECT_EQ(older["uri"], sent["uri"]);
  for (const char* key : {"entryType", "entryStatus", "activityDate", "activityTarget",
                          "localPath", "filename", "filesize", "filecount", "modified", "expires",
                          "activityDay", "activitySummary", "contentSummary", "expirySummary"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(older.contains(key)) << older.dump();
  }
  EXPECT_EQ(older["entryType"], 1) << "sent by this user";
  EXPECT_EQ(older["entryStatus"], 256);
  EXPECT_EQ(older["localPath"], archive.string());
  EXPECT_EQ(older["filesize"], sent["size"]);
  EXPECT_EQ(older["filecount"], 4);
  EXPECT_EQ(older["expires"], sent["expires"]);
  EXPECT_EQ(older["activityTarget"],
            sent["location"].get<std::string>() + "?parc=" + "Summer%20&%20co.%20%C3%A9t%C3%A9.parc")
      << "the parcel URL";
  EXPECT_EQ(older["pending"], false);

  Outcome text = On(mSender, {"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("2 parcels: 2 active, 0 expired\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("Summer & co. \xc3\xa9t\xc3\xa9 (sent, active)"), std::string::npos)
      << text.out;

  // Removing the first deletes its package folder and nothing else.
  ASSERT_EQ(Packages().size(), 2u);
  Outcome removed = On(mSender, {"remove", sent["uri"].get<std::string>()});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(archive.parent_path()));
  ASSERT_EQ(Packages().size(), 1u);
  EXPECT_TRUE(fs::exists(second["archive"].get<std::string>()));
  std::string why;
  EXPECT_TRUE(fs::is_regular_file(mSource / "Holiday photos/beach.jpg"));
  const Json after = OnJson(mSender, {"list"});
  ASSERT_EQ(after["parcels"].size(), 1u);
  EXPECT_EQ(after["parcels"][0]["uri"], second["uri"]);

  // A parcel that is not tracked is an error.
  removed = On(mSender, {"remove", sent["uri"].get<std::string>()});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("no parcel is tracked"), std::string::npos) << removed.err;
}

TEST_F(SendCommandTest, RemoveSaysWhatHappened) {
  // A folder the user deleted by hand already: removed all the same.
  const Json handDeleted = Send({"--name", "by hand", (mSource / "notes.txt").string()});
  fs::remove_all(fs::path(handDeleted["archive"].get<std::string>()).parent_path());
  Outcome run = On(mSender, {"remove", handDeleted["uri"].get<std::string>()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("its folder was gone already"), std::string::npos) << run.out;
  EXPECT_TRUE(OnJson(mSender, {"list"})["parcels"].empty());

  // A folder that is no parcel folder of the archive folder (the folder
  // preference changed since): forgotten, the folder left alone.
  const Json moved = Send({"--name", "moved", (mSource / "notes.txt").string()});
  fs::create_directories(mRoot / "new archive");
  ASSERT_EQ(On(mSender, {"config", "dovrane.parcel.archive.directory",
                         (mRoot / "new archive").string()})
                .status,
            0);
  run = On(mSender, {"remove", moved["uri"].get<std::string>()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("is forgotten, but its folder is left alone"), std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(moved["archive"].get<std::string>()));
  EXPECT_TRUE(OnJson(mSender, {"list"})["parcels"].empty());
  ASSERT_EQ(On(mSender, {"config", "dovrane.parcel.archive.directory",
                         Files("sender", "archive").string()})
                .status,
            0);

  // A parcel list that cannot be written (a file size limit stands in for a
  // full disk, below the size the list of the parcels left has): the parcel
  // stays, listed and with its folder, and the text says so.
  for (int i = 0; i < 4; ++i) {
    Send({"--name", "other " + std::to_string(i), (mSource / "notes.txt").string()});
  }
  const Json kept = Send({"--name", "kept", (mSource / "notes.txt").string()});
  const std::string before = Slurp(mSender / "parctrack.rdf");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 2048;
  // The list without the parcel is still too big for the limit.
  ASSERT_GT(before.size() * 4 / 5, small.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const pid_t pid = Start({"--profile", mSender.string(), "remove", kept["uri"].get<std::string>()},
                          "limited");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  run = Finish(pid, "limited");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cannot be removed: the parcel list cannot be written"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("it stays listed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("is forgotten"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(kept["archive"].get<std::string>()));
  EXPECT_EQ(Slurp(mSender / "parctrack.rdf"), before);
  const Json listed = OnJson(mSender, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 5u);
  EXPECT_EQ(listed["parcels"][0]["uri"], kept["uri"]);
}

TEST_F(SendCommandTest, TheTextTellsWhereTheSlipIsAndShowsIt) {
  Outcome run = On(mSender, {"send", (mSource / "notes.txt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("Sent \"notes\": 1 file, ", 0), 0u) << run.out;
  const std::size_t at = run.out.find("Pickup slip: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string slipPath = run.out.substr(at + 13, run.out.find('\n', at) - at - 13);
  EXPECT_TRUE(fs::is_regular_file(slipPath)) << slipPath;
  EXPECT_NE(run.out.find(Slurp(slipPath)), std::string::npos) << "the slip's text is shown";
}

TEST_F(SendCommandTest, TheTextSaysWhatComesNextAndTellsTheExpiryInLocalTime) {
  struct Case {
    const char* label;
    bool serving;  // a dovrane serve holds the profile
  };
  const std::string hint = "keep `dovrane serve` running until it is picked up";
  for (const Case& c : {Case{"alone", false}, Case{"through a running serve", true}}) {
    SCOPED_TRACE(c.label);
    const pid_t serve = c.serving ? StartServe(mSender, "serve") : -1;
    // Five hours east of UTC, with no daylight saving time.
    const Outcome run =
        On(mSender, {"send", (mSource / "notes.txt").string()}, {}, {{"TZ", "XYZ-5"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(hint) != std::string::npos, !c.serving) << run.out;
    if (!c.serving) {
      EXPECT_NE(run.out.find("`dovrane send --serve`"), std::string::npos) << run.out;
    }
    // The JSON's UTC expiry, shown in the user's zone.
    const std::size_t at = run.out.find(", expires ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string shown = run.out.substr(at + 10, run.out.find('\n', at) - at - 10);
    EXPECT_EQ(shown.size(), 25u) << shown;
    EXPECT_TRUE(shown.ends_with(" +0500")) << shown;
    const Json listed = OnJson(mSender, {"list"});
    ASSERT_FALSE(listed["parcels"].empty());
    const std::string utc = listed["parcels"][0]["expires"].get<std::string>();
    std::tm when{};
    ASSERT_NE(strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &when), nullptr) << utc;
    const std::time_t local = ::timegm(&when) + 5 * 3600;
    std::tm there{};
    gmtime_r(&local, &there);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S +0500", &there);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Send({(mSource / "notes.txt").string()})["serving"], c.serving);
    if (c.serving) {
      EXPECT_EQ(StopServe(serve, "serve").status, 0);
    }
  }
}

TEST_F(SendCommandTest, AProfileAndItsBooksAreTheOwnersAlone) {
  // Its books hold the pickup address of every parcel: another user who read
  // one could fetch the parcel from the servant.
  const fs::path nested = mRoot / "new" / "profile";
  ASSERT_EQ(On(nested, {"send", (mSource / "notes.txt").string()}).status, 0);
  ASSERT_EQ(On(mSender, {"send", (mSource / "notes.txt").string()}).status, 0);
  for (const fs::path& folder : {mSender, nested, nested.parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
  for (const char* book : {"parctrack.rdf", "transfers.rdf", "pickups.rdf", "prefs.js"}) {
    EXPECT_EQ(fs::status(mSender / book).permissions() & fs::perms::all, fs::perms(0600)) << book;
  }
}

TEST_F(SendCommandTest, MistakesAreRefusedAndLeaveNothingBehind) {
  // A 4 GiB file without its bytes: the size is what counts.
  const fs::path huge = mRoot / "huge.bin";
  { std::ofstream make(huge); }
  fs::resize_file(huge, 4ull << 30);
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"no path", {"send"}, 2, "PATH"},
      {"a missing path", {"send", (mRoot / "missing").string()}, 1, "missing"},
      {"a negative lifetime", {"send", "--lifetime", "-1", (mSource / "notes.txt").string()}, 2,
       "lifetime"},
      {"a lifetime of no days", {"send", "--lifetime", "0", (mSource / "notes.txt").string()}, 2,
       "lifetime"},
      {"4 GiB", {"send", huge.string()}, 1, "4 GiB"},
      {"4 GiB with more", {"send", huge.string(), (mSource / "notes.txt").string()}, 1, "4 GiB"},
      {"an empty folder", {"send", (mRoot / "empty").string()}, 1, "nothing to send"},
      {"/dev/null", {"send", "/dev/null"}, 1, "nothing to send"},
      {"empty folders and /dev/null",
       {"send", (mRoot / "empty").string(), (mRoot / "empty/inner").string(), "/dev/null"}, 1,
       "nothing to send"},
  };
  fs::create_directories(mRoot / "empty/inner/deeper");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome run = On(mSender, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_TRUE(Packages().empty());
  EXPECT_EQ(OnJson(mSender, {"list"})["parcels"].size(), 0u);
}

// A disk that fills up after the archive is written: the run fails, says
// what could not be written, and the package folder goes with it. A file
// size limit stands in for the full disk: the archive of an empty file
// (1 536 bytes) fits below either limit; a whole stub does not fit below the
// first, the tracker's file of a few parcels not below the second.
TEST_F(SendCommandTest, AParcelThatCannotBeWrittenWholeLeavesNoPackageFolder) {
  for (int i = 0; i < 4; ++i) {
    Send({"--name", "before " + std::to_string(i), (mSource / "notes.txt").string()});
  }
  ASSERT_EQ(Packages().size(), 4u);
  const std::string before = Slurp(mSender / "parctrack.rdf");
  WriteFile(mRoot / "Empty", "");
  struct Case {
    const char* what;
    rlim_t limit;
    const char* said;
  };
  const Case cases[] = {
      {"the stub", 1700, "the stub cannot be written"},
      {"the tracker", 4096, "the parcel cannot be tracked"},
  };
  ASSERT_GT(before.size(), cases[1].limit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid =
        Start({"--profile", mSender.string(), "send", (mRoot / "Empty").string()}, "limited");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    const Outcome run = Finish(pid, "limited");

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(Packages().size(), 4u) << "the new package folder is left behind";
    EXPECT_EQ(Slurp(mSender / "parctrack.rdf"), before);
    EXPECT_EQ(OnJson(mSender, {"list"})["parcels"].size(), 4u);
  }
}

// A send killed after its parcel was tracked but before its note was
// dropped leaves a note of a tracked parcel's folder. While the parcel list
// cannot be read, the start-up cannot tell that folder from an unfinished
// send's and must leave it; once the list reads again, the note goes and
// the folder stays.
TEST_F(SendCommandTest, ANotedFolderOfATrackedParcelOutlivesAnUnreadableParcelList) {
  const Json sent = Send({"--name", "kept", (mSource / "notes.txt").string()});
  const fs::path package = fs::path(sent["archive"].get<std::string>()).parent_path();
  const fs::path note = mSender / "sending" / package.filename();
  fs::create_directories(note.parent_path());
  WriteFile(note, "");
  const std::string books = Slurp(mSender / "parctrack.rdf");
  WriteFile(mSender / "parctrack.rdf", books.substr(0, books.size() / 2));

  Outcome run = On(mSender, {"purge"});
  EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_regular_file(sent["archive"].get<std::string>()))
      << "a tracked parcel's folder was swept: " << run.err;
  EXPECT_TRUE(fs::exists(note)) << "the note must wait for a parcel list that reads";

  WriteFile(mSender / "parctrack.rdf", books);
  run = On(mSender, {"purge"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(sent["archive"].get<std::string>())) << run.err;
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(OnJson(mSender, {"list"})["parcels"].size(), 1u);
}

TEST_F(SendCommandTest, AParcelListThatCannotBeReadKeepsEveryNotedFolder) {
  // A tracked parcel whose send note a crash left behind: a run that cannot
  // read the parcel list must not take it for a send cut short.
  const Json sent = Send({(mSource / "notes.txt").string()});
  ASSERT_TRUE(sent.is_object());
  const fs::path package = fs::path(sent["archive"].get<std::string>()).parent_path();
  fs::create_directories(mSender / "sending");
  WriteFile(mSender / "sending" / package.filename(), "");
  const std::string list = Slurp(mSender / "parctrack.rdf");
  WriteFile(mSender / "parctrack.rdf", list + "<garbage");

  const Outcome run = On(mSender, {"send", (mSource / "Holiday photos").string()});
  EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("removed"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_regular_file(sent["archive"].get<std::string>()));
  EXPECT_TRUE(fs::exists(mSender / "sending" / package.filename())) << "kept for a run that reads";

  // Once the list reads again, the note is settled and the parcel stays.
  WriteFile(mSender / "parctrack.rdf", list);
  const Outcome settled = On(mSender, {"purge"});
  EXPECT_EQ(settled.err.find("removed"), std::string::npos) << settled.err;
  const Json listed = OnJson(mSender, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["parcels"][0]["uri"], sent["uri"]);
  EXPECT_TRUE(fs::is_regular_file(sent["archive"].get<std::string>()));
  EXPECT_FALSE(fs::exists(mSender / "sending" / package.filename()));
}

TEST_F(SendCommandTest, AnExpiredParcelShowsAndIsPurgedAtTheNextFullShutDown) {
  const Json sent = Send({"--lifetime", "1", (mSource / "notes.txt").string()});
  const fs::path folder = fs::path(sent["archive"].get<std::string>()).parent_path();
  const std::map<std::string, std::string> twoDaysOn = {{"DOVRANE_TEST_CLOCK_OFFSET", "172800"}};

  // Reading commands show it expired and delete nothing.
  for (int time = 0; time < 2; ++time) {
    const Outcome run = On(mSender, {"list", "--json"}, {}, twoDaysOn);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json listed = ParseJson(run.out);
    ASSERT_EQ(listed["parcels"].size(), 1u);
    EXPECT_EQ(listed["parcels"][0]["entryStatus"], 1024);
    EXPECT_EQ(listed["expired"], 1);
    EXPECT_EQ(listed["active"], 0);
    EXPECT_TRUE(fs::exists(folder));
  }
  // Kept while "keep expired" is set, until 30 days have passed.
  ASSERT_EQ(On(mSender, {"config", "dovrane.parcel.keep.expired", "true"}).status, 0);
  Outcome full = On(mSender, {"send", "--json", (mSource / "Holiday photos").string()}, {},
                    twoDaysOn);
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_TRUE(fs::exists(folder));
  const Json week = ParseJson(full.out);  // expires 9 days from now
  full = On(mSender, {"send", "--json", (mSource / "Holiday photos").string()}, {},
            {{"DOVRANE_TEST_CLOCK_OFFSET", std::to_string(40 * 86400)}});
  ASSERT_EQ(full.status, 0) << full.err;
  const Json late = ParseJson(full.out);
  EXPECT_FALSE(fs::exists(folder)) << "expired for 30 days or more";
  EXPECT_FALSE(fs::exists(fs::path(week["archive"].get<std::string>()).parent_path()))
      << "expired 31 days before";

  // Without it, the next full shut-down removes an expired parcel.
  const Json other = Send({"--lifetime", "1", (mSource / "notes.txt").string()});
  const fs::path otherFolder = fs::path(other["archive"].get<std::string>()).parent_path();
  ASSERT_EQ(On(mSender, {"config", "dovrane.parcel.keep.expired", "false"}).status, 0);
  EXPECT_EQ(On(mSender, {"list"}, {}, twoDaysOn).status, 0);
  EXPECT_TRUE(fs::exists(otherFolder));
  full = On(mSender, {"purge", "--json"}, {}, twoDaysOn);
  ASSERT_EQ(full.status, 0) << full.err;
  const Json purged = ParseJson(full.out);
  ASSERT_EQ(purged["removed"].size(), 1u);
  EXPECT_EQ(purged["removed"][0], other["uri"]);
  EXPECT_FALSE(fs::exists(otherFolder));
  const Json left = OnJson(mSender, {"list"});
  ASSERT_EQ(left["parcels"].size(), 1u);
  EXPECT_EQ(left["parcels"][0]["uri"], late["uri"]);
}

TEST_F(SendCommandTest, AProfileHeldByAnotherCommandIsSaidBusyAfterTheWholeWait) {
  // This process stands in for another dovrane command that keeps the
  // profile.
  DovraneProfileLock holder;
  std::string message;
  ASSERT_EQ(holder.Acquire(mSender.string(), {"dovrane send elsewhere", false},
                           std::chrono::milliseconds(0), &message),
            DovraneProfileLock::Outcome::kAcquired)
      << message;
  struct Case {
    std::vector<std::string> arguments;
  };
  for (const Case& c : {Case{{"send", (mSource / "notes.txt").string()}}, Case{{"serve"}}}) {
    SCOPED_TRACE(c.arguments[0]);
    const Outcome run = On(mSender, c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("in use by another dovrane (pid " + std::to_string(::getpid()) +
                           ": dovrane send elsewhere); it was still busy after 5"),
              std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(Packages().empty());
}

}  // namespace
