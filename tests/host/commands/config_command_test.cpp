/*
 * Runs the config command against a profile folder and checks its exit status, printed text, JSON
 * listing and effect on prefs.js. The runs in one test share a profile, so a value stored by one
 * command is what the next reads, and the order of the steps matters. The last test also runs
 * serve and send, to follow a port setting of 0 from the stored value to the port that serve binds
 * and slips name.
 */
#include "host/commands/dovraneConfigCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

class ConfigCommandTest : public ProgramTest {};

TEST_F(ConfigCommandTest, SetsReadsAndListsTheSettings) {
  const fs::path profile = mRoot / "profile";
  fs::create_directories(mRoot / "work/downloads");
  mEnvironment["PWD"] = (mRoot / "work").string();
  // A folder given relative to where the user stands is stored absolute.
  const std::string downloads = (mRoot / "work/downloads").string();
  Outcome run = On(profile, {"config", "dovrane.parcel.download.directory", downloads});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "dovrane.parcel.download.directory = " + downloads + "\n");
  // Each pair holds the words after "config" and the whole output they must give. Booleans are
  // accepted in several spellings but printed in one form: "Yes" comes back as true and "no" as
  // false. The other values come back exactly as typed, with the mix of commas and spaces in the
  // announce list left alone.
  const std::pair<std::vector<std::string>, std::string> sets[] = {
      {{"dovrane.parcel.keep.expired", "Yes"}, "dovrane.parcel.keep.expired = true\n"},
      {{"dovrane.servant.address", "::1"}, "dovrane.servant.address = ::1\n"},
      {{"dovrane.servant.port", "4242"}, "dovrane.servant.port = 4242\n"},
      {{"dovrane.servant.announce", "203.0.113.5:6881, [2001:db8::5]:40000 198.51.100.1"},
       "dovrane.servant.announce = 203.0.113.5:6881, [2001:db8::5]:40000 198.51.100.1\n"},
      {{"dovrane.servant.portmapping", "no"}, "dovrane.servant.portmapping = false\n"},
      {{"dovrane.directory.port", "4222"}, "dovrane.directory.port = 4222\n"},
      {{"dovrane.directory.bootstrap", "127.0.0.1:4222, [::1]:4222"},
       "dovrane.directory.bootstrap = 127.0.0.1:4222, [::1]:4222\n"},
      {{"dovrane.window.port", "4480"}, "dovrane.window.port = 4480\n"},
  };
  // These runs add up in the one profile. The reads and the listing below depend on all of them
  // having succeeded.
  for (const auto& [arguments, said] : sets) {
    SCOPED_TRACE(arguments[0]);
    std::vector<std::string> command{"config"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    run = On(profile, command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, said);
  }
  // Read back one at a time, as the value alone.
  run = On(profile, {"config", "dovrane.servant.port"});
  EXPECT_EQ(run.out, "4242\n");
  run = On(profile, {"config", "dovrane.parcel.keep.expired"});
  EXPECT_EQ(run.out, "true\n");

  const Json all = OnJson(profile, {"config"});
  // The listing holds settings that were never set as well as the nine set above, so adding a
  // setting to the program changes this count.
  ASSERT_EQ(all["settings"].size(), 12u);
  std::map<std::string, Json> byKey;
  // Indexed by key so that the checks don't depend on the order of the listing. Looking up a key
  // that is absent adds an empty entry, which then fails its comparison.
  for (const Json& setting : all["settings"]) byKey[setting["key"]] = setting;
  EXPECT_EQ(byKey["dovrane.parcel.download.directory"]["value"], downloads);
  EXPECT_EQ(byKey["dovrane.parcel.download.directory"]["set"], true);
  EXPECT_EQ(byKey["dovrane.parcel.download.directory"]["type"], "folder");
  // In JSON a value keeps its type: a boolean here and a number for the ports, not the text that
  // the plain form prints.
  EXPECT_EQ(byKey["dovrane.parcel.keep.expired"]["value"], true);
  EXPECT_EQ(byKey["dovrane.servant.port"]["value"], 4242);
  EXPECT_EQ(byKey["dovrane.servant.address"]["value"], "::1");
  EXPECT_EQ(byKey["dovrane.servant.announce"]["type"], "endpoints");
  EXPECT_EQ(byKey["dovrane.servant.portmapping"]["value"], false);
  EXPECT_EQ(byKey["dovrane.directory.bootstrap"]["value"], "127.0.0.1:4222, [::1]:4222");
  EXPECT_EQ(byKey["dovrane.directory.port"]["value"], 4222);
  EXPECT_EQ(byKey["dovrane.window.port"]["type"], "port");
  EXPECT_EQ(byKey["dovrane.window.port"]["value"], 4480);
  // A folder that is not set shows its default, marked as one.
  EXPECT_EQ(byKey["dovrane.parcel.archive.directory"]["set"], false);
  // The default path itself is not compared, only that there is one to show.
  EXPECT_TRUE(byKey["dovrane.parcel.archive.directory"]["value"].is_string());
  run = On(profile, {"config"});
  EXPECT_NE(run.out.find("dovrane.parcel.archive.directory = "), std::string::npos);
  EXPECT_NE(run.out.find(" (default)\n"), std::string::npos) << run.out;
  // What was set is in prefs.js.
  const std::string prefs = Slurp(profile / "prefs.js");
  EXPECT_NE(prefs.find("dovrane.servant.port"), std::string::npos) << prefs;
}

TEST_F(ConfigCommandTest, RefusesUnknownKeysAndValuesOfTheWrongKind) {
  // All cases share this profile, so the listing at the end catches a value stored by any of the
  // refused commands.
  const fs::path profile = mRoot / "profile";
  WriteFile(mRoot / "a-file", "not a folder");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    // 2 when the words themselves are wrong, 1 when a well-formed folder fails the check against
    // the disk.
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"unknown key", {"config", "dovrane.parcel.colour"}, 2, "unknown key"},
      {"unknown key with a value", {"config", "browser.home", "x"}, 2, "unknown key"},
      {"a word for a boolean", {"config", "dovrane.parcel.keep.expired", "maybe"}, 2,
       "true or false"},
      {"a port out of range", {"config", "dovrane.servant.port", "70000"}, 2,
       "from 0 (choose one) to 65535"},
      {"a port that is no number", {"config", "dovrane.servant.port", "80a"}, 2,
       "from 0 (choose one) to 65535"},
      {"a directory port of zero", {"config", "dovrane.directory.port", "0"}, 2, "1 to 65535"},
      {"unset without a key", {"config", "--unset"}, 2, "--unset takes a key"},
      {"unset with a value", {"config", "--unset", "dovrane.servant.port", "1"}, 2,
       "--unset takes a key and no value"},
      {"unset of an unknown key", {"config", "--unset", "browser.home"}, 2, "unknown key"},
      {"a bootstrap host without its port",
       {"config", "dovrane.directory.bootstrap", "dht.example.org"}, 2, "HOST:PORT"},
      {"a bare IPv6 bootstrap address", {"config", "dovrane.directory.bootstrap", "::1:4222"}, 2,
       "HOST:PORT"},
      {"a host name for an address", {"config", "dovrane.servant.address", "localhost"}, 2,
       "IPv4 or IPv6"},
      {"a host name to announce", {"config", "dovrane.servant.announce", "example.com:80"}, 2,
       "with or without a port"},
      {"a wildcard to announce", {"config", "dovrane.servant.announce", "0.0.0.0:80"}, 2,
       "with or without a port"},
      {"an announced port out of range",
       {"config", "dovrane.servant.announce", "203.0.113.5:1, [2001:db8::5]:65536"}, 2,
       "with or without a port"},
      {"an empty folder", {"config", "dovrane.parcel.archive.directory", ""}, 2, "folder"},
      {"a file for a folder", {"config", "dovrane.parcel.archive.directory",
                               (mRoot / "a-file").string()}, 1, "is not a folder"},
      {"a missing folder", {"config", "dovrane.parcel.extract.directory",
                            (mRoot / "nowhere").string()}, 1, "is not a folder"},
      {"too many words", {"config", "dovrane.servant.port", "1", "2"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome run = On(profile, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // A refusal goes to the error stream alone, so a script that reads the output never takes it
    // for a value.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Exactly one newline: the message stays on one line, with no usage text after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing was set.
  const Json listed = OnJson(profile, {"config"});
  for (const Json& setting : listed["settings"]) {
    EXPECT_EQ(setting["set"], false) << setting.dump();
  }
}

TEST_F(ConfigCommandTest, UnsetDropsAValueSoThatItsDefaultHoldsAgain) {
  const fs::path profile = mRoot / "profile";
  fs::create_directories(mRoot / "downloads");
  const std::string downloads = (mRoot / "downloads").string();
  ASSERT_EQ(On(profile, {"config", "dovrane.parcel.download.directory", downloads}).status, 0);
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.address", "::1"}).status, 0);
  ASSERT_EQ(On(profile, {"config", "dovrane.parcel.keep.expired", "true"}).status, 0);

  Outcome run = On(profile, {"config", "--unset", "dovrane.servant.address"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The address has no default to fall back on, so it reads as not set, while the folder below
  // goes back to a default path.
  EXPECT_EQ(run.out, "dovrane.servant.address = (not set)\n");
  // With a key given, the JSON answer is that one setting, not a list under "settings".
  const Json folder = OnJson(profile, {"config", "--unset", "dovrane.parcel.download.directory"});
  EXPECT_EQ(folder["set"], false);
  ASSERT_TRUE(folder["value"].is_string());
  // Being a string is not enough, as the old value was one too. It also has to differ from the
  // folder that was unset.
  EXPECT_NE(folder["value"], downloads);
  // Unsetting what is not set is no mistake.
  run = On(profile, {"config", "--unset", "dovrane.servant.address"});
  EXPECT_EQ(run.status, 0) << run.err;

  // Gone from prefs.js too; what was not unset stays.
  const std::string prefs = Slurp(profile / "prefs.js");
  EXPECT_EQ(prefs.find("dovrane.servant.address"), std::string::npos) << prefs;
  // This looks for the stored path and not for the key's name, so the check is that the old value
  // is gone.
  EXPECT_EQ(prefs.find(downloads), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("dovrane.parcel.keep.expired"), std::string::npos) << prefs;
}

// The port a serve's first line says it listens on; 0 when it names none.
int ServedPort(const std::string& said) {
  const std::string marker = "127.0.0.1:";
  const std::size_t at = said.find(marker);
  if (at == std::string::npos) return 0;
  return std::atoi(said.c_str() + at + marker.size());
}

TEST_F(ConfigCommandTest, PortZeroChoosesOneThatServeBindsAndSlipsName) {
  const fs::path profile = Profile("sender");
  const fs::path files = MakeFiles("in", {{"a.txt", 100}});
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", "0"}).status, 0);

  // Chosen when serve starts: what it listens on is what slips name, and it
  // is stored for the next serve.
  const pid_t serve = StartServe(profile, "serve");
  const int bound = ServedPort(Slurp(mRoot / "serve.out"));
  // Above 0 rules out both a first line that names no address and one that repeats the 0 from the
  // setting.
  ASSERT_GT(bound, 0) << Slurp(mRoot / "serve.out");
  // Reading the setting now gives the chosen port: serve has replaced the 0 in the profile.
  EXPECT_EQ(OnJson(profile, {"config", "dovrane.servant.port"})["value"], bound);
  const Json sent = OnJson(profile, {"send", (files / "a.txt").string()});
  ASSERT_TRUE(sent.contains("slip")) << sent.dump();
  Json slip = OnJson(profile, {"slip", "show", sent["slip"].get<std::string>()});
  ASSERT_EQ(slip["servant"]["endpoints"].size(), 1u) << slip.dump();
  EXPECT_EQ(slip["servant"]["endpoints"][0]["port"], bound);

  // 0 set while it serves keeps the port it listens on.
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", "0"}).status, 0);
  // The 0 must not be taken as a wish for a new port here, or new slips would name one that the
  // running serve does not listen on.
  EXPECT_EQ(OnJson(profile, {"config", "dovrane.servant.port"})["value"], bound);
  const Json again = OnJson(profile, {"send", (files / "a.txt").string()});
  slip = OnJson(profile, {"slip", "show", again["slip"].get<std::string>()});
  EXPECT_EQ(slip["servant"]["endpoints"][0]["port"], bound) << slip.dump();
  // And so does unsetting it.
  ASSERT_EQ(On(profile, {"config", "--unset", "dovrane.servant.port"}).status, 0);
  EXPECT_EQ(OnJson(profile, {"config", "dovrane.servant.port"})["value"], bound);
  // serve has to be gone before the next part, which needs a send that finds nothing serving and
  // has to choose the port itself.
  EXPECT_EQ(StopServe(serve, "serve").status, 0);

  // Chosen by a send while nothing serves: the serve after it listens on
  // the port that slip names.
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", "0"}).status, 0);
  const Json offline = OnJson(profile, {"send", (files / "a.txt").string()});
  slip = OnJson(profile, {"slip", "show", offline["slip"].get<std::string>()});
  const Json named = slip["servant"]["endpoints"][0]["port"];
  ASSERT_TRUE(named.is_number_integer()) << slip.dump();
  // A slip that named port 0 would lead its recipient nowhere, so the number has to be settled by
  // the time the slip is written.
  EXPECT_NE(named, 0);
  const pid_t later = StartServe(profile, "later");
  // The choice must outlast the send: a later serve that picked afresh would leave the slip
  // already handed out pointing at the wrong port.
  EXPECT_EQ(ServedPort(Slurp(mRoot / "later.out")), named.get<int>());
  EXPECT_EQ(StopServe(later, "later").status, 0);
}

}  // namespace
