// Naming a parcel on the command line: its number in the list, its name,
// the start of its name or its URI, for remove and the transfer actions.

#include "host/parcels/dovraneParcelChoice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

struct Case {
  const char* label;
  std::string named;       // what the command is given
  int status;
  std::string gone;        // the parcel whose removal it is; empty: none
  std::string said;        // in standard output or error
  std::vector<int> candidates;  // the numbers listed for an ambiguous name
};

class ParcelNamingTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mSource = MakeFiles("source", {{"notes.txt", 3000}});
  }
  // Parcels sent under these names, oldest first; their slips by name.
  void SendAll(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const Json sent =
          OnJson(mSender, {"send", "--name", name, (mSource / "notes.txt").string()});
      mSlips[name] = sent["slip"].get<std::string>();
    }
  }
  // The names the list shows, in its order (most recent first), with their
  // numbers checked: the oldest, listed last, is #1.
  std::vector<std::string> Names(const fs::path& profile) {
    std::vector<std::string> names;
    const Json listed = OnJson(profile, {"list"});
    const int count = static_cast<int>(listed["parcels"].size());
    for (const Json& parcel : listed["parcels"]) {
      EXPECT_EQ(parcel["number"], count - static_cast<int>(names.size()));
      names.push_back(parcel["name"].get<std::string>());
    }
    return names;
  }
  // The number of each listed parcel by name.
  std::map<std::string, int> Numbers(const fs::path& profile) {
    std::map<std::string, int> numbers;
    const Json listed = OnJson(profile, {"list"});
    for (const Json& parcel : listed["parcels"]) {
      numbers[parcel["name"].get<std::string>()] = parcel["number"].get<int>();
    }
    return numbers;
  }
  // The listed parcel of a name: its URI and its download's URI.
  Json Parcel(const fs::path& profile, const std::string& name) {
    const Json listed = OnJson(profile, {"list"});
    for (const Json& parcel : listed["parcels"]) {
      if (parcel["name"] == name) return parcel;
    }
    ADD_FAILURE() << "no parcel " << name;
    return Json::object();
  }
  // Runs a case, checking what was said.
  void Check(const Case& c, std::vector<std::string> command) {
    command.push_back(c.named);
    Outcome run = On(mProfileOfCase, command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    for (int number : c.candidates) {
      EXPECT_NE(run.err.find("\n  #" + std::to_string(number) + " "), std::string::npos)
          << run.err;
    }
    if (!c.candidates.empty()) {
      // The same with --json: the candidates in the error document.
      command.push_back("--json");
      const Outcome json = On(mProfileOfCase, command);
      const Json error = ParseJson(json.out);
      EXPECT_EQ(json.status, c.status);
      ASSERT_TRUE(error.contains("error")) << json.out;
      ASSERT_EQ(error["error"]["candidates"].size(), c.candidates.size()) << json.out;
      for (std::size_t i = 0; i < c.candidates.size(); ++i) {
        EXPECT_EQ(error["error"]["candidates"][i]["number"], c.candidates[i]);
        EXPECT_TRUE(error["error"]["candidates"][i]["uri"].is_string());
      }
    }
  }

  fs::path mSender;
  fs::path mSource;
  fs::path mProfileOfCase;
  std::map<std::string, std::string> mSlips;
};

TEST_F(ParcelNamingTest, RemoveTakesANumberANameItsStartOrTheURI) {
  SendAll({"alpha notes", "alpha photos", "beta", "beta 2"});
  ASSERT_EQ(Names(mSender),
            (std::vector<std::string>{"beta 2", "beta", "alpha photos", "alpha notes"}));
  // Parcels that come later leave the numbers a user has seen alone.
  const std::map<std::string, int> numbered = Numbers(mSender);
  SendAll({"2", "10"});
  std::map<std::string, int> renumbered = Numbers(mSender);
  EXPECT_EQ(renumbered["10"], 6);
  EXPECT_EQ(renumbered["2"], 5);
  renumbered.erase("10");
  renumbered.erase("2");
  EXPECT_EQ(renumbered, numbered);
  const std::string beta2 = Parcel(mSender, "beta 2")["uri"].get<std::string>();
  mProfileOfCase = mSender;
  const Case cases[] = {
      {"the start of two names", "alpha", 2, "", "'alpha' begins the names of 2 parcels", {2, 1}},
      {"a name nobody has", "gamma", 1, "", "no parcel is named or numbered 'gamma'", {}},
      // #2 is alpha photos, and another parcel is named "2".
      {"one parcel's number and another's name", "2", 2, "",
       "'2' is the number of one parcel and the name of another", {2, 5}},
      // No parcel has number 10: the name it is.
      {"digits that are a name and no number", "10", 0, "10", "Removed #6 \"10\" (file://", {}},
      {"a number past the list", "9", 1, "", "there is no parcel number 9 (the list has 5", {}},
      {"number 0", "0", 1, "", "there is no parcel number 0", {}},
      // Whole, it is one name, though it begins another.
      {"a whole name", "beta", 0, "beta", "Removed #3 \"beta\" (file://", {}},
      {"the start of one name", "alpha p", 0, "alpha photos", "", {}},
      // The list is #3 "2", #2 beta 2, #1 alpha notes by now.
      {"a number", "1", 0, "alpha notes", "Removed #1 \"alpha notes\"", {}},
      // "2" is now the number of the parcel named "2" itself.
      {"digits that are one parcel's number and name", "2", 0, "2", "", {}},
      {"a URI", beta2, 0, "beta 2", "Removed #1 \"beta 2\" (" + beta2 + ")", {}},
      {"a URI no longer tracked", beta2, 1, "", "no parcel is tracked under", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> before = Names(mSender);
    Check(c, {"remove"});
    std::vector<std::string> after = before;
    if (!c.gone.empty()) std::erase(after, c.gone);
    EXPECT_EQ(Names(mSender), after);
  }
  EXPECT_TRUE(Names(mSender).empty());
}

TEST_F(ParcelNamingTest, DigitsNameAParcelTooAndLongAmbiguitiesAreCounted) {
  std::vector<std::string> sent = {"2024", "3"};
  for (char last = 'a'; last <= 'k'; ++last) sent.push_back(std::string("trip ") + last);
  SendAll(sent);
  // Numbered from the oldest: #1 2024, #2 3, #3 trip a ... #13 trip k.
  ASSERT_EQ(Names(mSender).size(), 13u);
  mProfileOfCase = mSender;
  const Case cases[] = {
      {"digits past the list that are a name", "2024", 0, "2024", "", {}},
      // By now #1 is the parcel named "3", and #3 another one.
      {"digits that number one parcel and name another", "3", 2, "",
       "'3' is the number of one parcel and the name of another", {3, 1}},
      {"digits that only number a parcel", "1", 0, "3", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> before = Names(mSender);
    Check(c, {"remove"});
    std::vector<std::string> after = before;
    if (!c.gone.empty()) std::erase(after, c.gone);
    EXPECT_EQ(Names(mSender), after);
  }
  // Eleven fit "trip" (#1 trip a ... #11 trip k, the most recent listed
  // first): the first ten are listed, the rest counted; --json lists them
  // all.
  const Outcome many = On(mSender, {"remove", "trip"});
  EXPECT_EQ(many.status, 2) << many.err;
  EXPECT_NE(many.err.find("\n  #2 trip b "), std::string::npos) << many.err;
  EXPECT_EQ(many.err.find("#1 trip a"), std::string::npos) << many.err;
  EXPECT_NE(many.err.find("\n  and 1 more\n"), std::string::npos) << many.err;
  const Outcome json = On(mSender, {"remove", "trip", "--json"});
  EXPECT_EQ(ParseJson(json.out)["error"]["candidates"].size(), 11u) << json.out;
  EXPECT_EQ(Names(mSender).size(), 11u);
}

TEST_F(ParcelNamingTest, TransferActionsTakeTheirParcelsNumberNameOrURI) {
  // Pickups whose sender does not serve: each stays pending with its
  // download stored.
  SendAll({"alpha notes", "alpha photos", "beta", "gamma"});
  const fs::path recipient = Profile("recipient");
  for (const char* name : {"alpha notes", "alpha photos", "beta", "gamma"}) {
    const Outcome run = On(recipient, {"pickup", "--attempts", "1", mSlips[name]});
    ASSERT_EQ(run.status, 1) << run.err;
  }
  ASSERT_EQ(Names(recipient),
            (std::vector<std::string>{"gamma", "beta", "alpha photos", "alpha notes"}));
  std::map<std::string, std::string> transferOf;
  for (const char* name : {"alpha notes", "alpha photos", "beta", "gamma"}) {
    const Json parcel = Parcel(recipient, name);
    ASSERT_TRUE(parcel["transfer"].is_object()) << parcel.dump();
    transferOf[name] = parcel["transfer"]["uri"].get<std::string>();
  }
  const std::string photos = Parcel(recipient, "alpha photos")["uri"].get<std::string>();
  mProfileOfCase = recipient;
  const Case cases[] = {
      {"the start of two names", "alpha", 2, "", "'alpha' begins the names of 2 parcels", {2, 1}},
      {"a name nobody has", "zeta", 1, "", "no parcel is named or numbered 'zeta'", {}},
      {"a number past the list", "5", 1, "", "there is no parcel number 5", {}},
      {"the start of one name", "alpha n", 0, "alpha notes", "", {}},
      {"a number", "3", 0, "beta", "", {}},
      {"a transfer's own URI", transferOf["gamma"], 0, "gamma", "", {}},
      {"a parcel's URI", photos, 0, "alpha photos", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Check(c, {"transfers", "remove"});
    std::set<std::string> stored;
    const Json transfers = OnJson(recipient, {"transfers"});
    for (const Json& transfer : transfers["transfers"]) {
      stored.insert(transfer["uri"].get<std::string>());
    }
    if (!c.gone.empty()) {
      EXPECT_EQ(stored.count(transferOf[c.gone]), 0u);
      transferOf.erase(c.gone);
    }
    for (const auto& [name, uri] : transferOf) EXPECT_EQ(stored.count(uri), 1u) << name;
  }
  // A sent parcel has no download.
  const Outcome sent = On(mSender, {"transfers", "remove", "gamma"});
  EXPECT_EQ(sent.status, 1);
  EXPECT_NE(sent.err.find("the parcel #4 gamma has no transfer stored here"), std::string::npos)
      << sent.err;
  // A URI that is no transfer's nor parcel's.
  const Outcome own = On(recipient, {"transfers", "remove", "file:///nothing.parc"});
  EXPECT_EQ(own.status, 1);
  EXPECT_NE(own.err.find("no transfer or parcel is stored under file:///nothing.parc"),
            std::string::npos)
      << own.err;
}

}  // namespace
