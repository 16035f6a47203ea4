#include "host/commands/dovranePickupCommand.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "appcore/metainf/amParcelDigestRecord.h"
#include "host/parcels/dovraneFileDigest.h"
#include "host/parcels/dovranePickupFailureNote.h"
#include "host/parcels/dovraneSlipReader.h"
#include "tests/host/program_test_support.h"
#include "tests/host/slip_test_support.h"

namespace {

using namespace program_test;

// A port on 127.0.0.1 that nobody listens on while this lives: a
// connection to it is refused.
class DeadPort {
 public:
  DeadPort() {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      mPort = ntohs(address.sin_port);
    }
  }
  ~DeadPort() {
    if (mFd >= 0) ::close(mFd);
  }
  std::string Port() const { return std::to_string(mPort); }

 private:
  int mFd = -1;
  std::uint16_t mPort = 0;
};

// A version-1 servant id, spelled here as slips of earlier versions carry
// it: Base32 of 1, 4, the IPv4 address, the port and the key digest.
std::string VersionOneId(const std::string& address, std::uint16_t port,
                         const std::string& fingerprintHex) {
  std::vector<std::uint8_t> payload{1, 4};
  in_addr four{};
  EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &four), 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&four);
  payload.insert(payload.end(), bytes, bytes + 4);
  payload.push_back(static_cast<std::uint8_t>(port >> 8));
  payload.push_back(static_cast<std::uint8_t>(port & 0xff));
  for (std::size_t i = 0; i + 1 < fingerprintHex.size(); i += 2) {
    payload.push_back(
        static_cast<std::uint8_t>(std::stoi(fingerprintHex.substr(i, 2), nullptr, 16)));
  }
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : payload) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += kAlphabet[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) text += kAlphabet[(buffer << (5 - bits)) & 31];
  return text.substr(0, 32) + "." + text.substr(32);
}

// The slip with its location's host replaced.
std::string WithHost(const std::string& slip, const std::string& host) {
  DovraneSlipForm form;
  EXPECT_TRUE(DovraneDecodeSlip(slip, form).ok());
  std::vector<std::uint8_t> payload(form.raw.begin() + 5, form.raw.end());
  const std::size_t typeLength = payload.at(1);
  const std::size_t at = 2 + typeLength;
  const std::size_t length = (std::size_t{payload.at(at)} << 8) | payload.at(at + 1);
  std::string location(payload.begin() + static_cast<std::ptrdiff_t>(at + 2),
                       payload.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
  const std::size_t start = location.find("://") + 3;
  location.replace(start, location.find('/', start) - start, host);
  std::vector<std::uint8_t> changed(payload.begin(),
                                    payload.begin() + static_cast<std::ptrdiff_t>(at));
  PutBigEndian(changed, location.size(), 2);
  PutText(changed, location);
  changed.insert(changed.end(), payload.begin() + static_cast<std::ptrdiff_t>(at + 2 + length),
                 payload.end());
  // Sealed again, as its sender would have: the check covers the location.
  std::vector<std::uint8_t> raw = TestForm(11, changed);
  TestSealRawForm(raw);
  return TestArmor(raw);
}

class PickupCommandTest : public ProgramTest {
 protected:
  // A slip of the parcel `sent` whose one entry is named `name` (which no
  // sender of ours would write), expiring in 2100, written to `slip`.
  static void WriteSlipNamed(const Json& sent, const std::string& name, const fs::path& slip) {
    TestSlipPointer pointer;
    pointer.location = sent["location"].get<std::string>();
    TestSlipEntry entry;
    entry.name = name;
    entry.size = sent["size"].get<std::uint32_t>();
    entry.count = 4;
    entry.modified = 1798000000000000LL;
    entry.expires = 4102444800000000LL;  // 2100
    pointer.entries.push_back(entry);
    WriteFile(slip, TestArmor(TestForm(11, TestPayload(pointer))));
  }

  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mRecipient = Profile("recipient");
    mSource = MakeFiles("source", {{"Trip/day 1/harbour.jpg", 3u << 20},
                                   {"Trip/day 1/notes.txt", 4000},
                                   {"Trip/map.png", 200000},
                                   {"Trip/empty", 0}});
  }
  Json Send(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"send"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back((mSource / "Trip").string());
    return OnJson(mSender, arguments);
  }
  // The archives under the recipient's download folder.
  std::vector<fs::path> Downloads() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(Files("recipient", "downloads"))) {
      if (entry.path().extension() == ".parc") found.push_back(entry.path());
    }
    return found;
  }
  // The last line of a --json pickup: its result.
  static Json LastDocument(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    return ParseJson(last);
  }
  static std::vector<Json> Documents(const std::string& out) {
    std::vector<Json> documents;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) documents.push_back(ParseJson(line));
    }
    return documents;
  }

  // The clock offset that puts a run 30 s into the minute a download
  // folder is named after ("[20261223-0620PM] - NAME", in the tests' UTC).
  static long long IntoMinuteOf(const fs::path& archive) {
    const std::string folder = archive.parent_path().filename().string();
    std::tm named{};
    int hour = 0;
    char half[3] = {};
    EXPECT_EQ(std::sscanf(folder.c_str(), "[%4d%2d%2d-%2d%2d%2[AP]M]", &named.tm_year,
                          &named.tm_mon, &named.tm_mday, &hour, &named.tm_min, half),
              6)
        << folder;
    named.tm_year -= 1900;
    named.tm_mon -= 1;
    named.tm_hour = hour % 12 + (half[0] == 'P' ? 12 : 0);
    return static_cast<long long>(::timegm(&named)) + 30 - static_cast<long long>(std::time(nullptr));
  }

  fs::path mSender;
  fs::path mRecipient;
  fs::path mSource;
};

TEST_F(PickupCommandTest, APickupFetchesChecksAndUnpacksAParcelFromTheSendersServant) {
  const Json sent = Send({"--name", "Trip & more"});
  const pid_t serve = StartServe(mSender, "serve");

  const Outcome run = On(mRecipient, {"pickup", "--json", sent["slip"].get<std::string>()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json> documents = Documents(run.out);
  ASSERT_GE(documents.size(), 2u) << run.out;
  for (std::size_t i = 0; i + 1 < documents.size(); ++i) {
    EXPECT_TRUE(documents[i].contains("event")) << documents[i].dump();
  }
  const Json result = documents.back();
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["digest"], sent["digest"]);
  EXPECT_EQ(result["size"], sent["size"]);
  const fs::path archive = result["archive"].get<std::string>();
  EXPECT_TRUE(Slurp(archive) == Slurp(sent["archive"].get<std::string>()))
      << "the received archive is the sent one, byte for byte";
  EXPECT_EQ(fs::path(result["unpackedTo"].get<std::string>()).parent_path(),
            fs::canonical(Files("recipient", "unpacked")));
  EXPECT_EQ(result["files"], 4);
  std::string why;
  EXPECT_TRUE(SameTree(fs::path(result["unpackedTo"].get<std::string>()) / "Trip",
                       mSource / "Trip", &why))
      << why;
  EXPECT_EQ(result["transfer"]["statusName"], "complete");

  // Both sides' books read as RDF.
  if (HaveTool("rapper")) {
    for (const fs::path& file : {mRecipient / "transfers.rdf", mRecipient / "parctrack.rdf",
                                 mSender / "parctrack.rdf"}) {
      SCOPED_TRACE(file);
      EXPECT_TRUE(RapperReads(file));
    }
    if (fs::exists(mSender / "transfers.rdf")) {
      EXPECT_TRUE(RapperReads(mSender / "transfers.rdf"));
    }
  }
  // The recipient's list shows the parcel picked up, with its texts and its
  // completed download.
  const Json listed = OnJson(mRecipient, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 1u) << listed.dump();
  const Json& parcel = listed["parcels"][0];
  EXPECT_EQ(parcel["entryType"], 32);
  EXPECT_EQ(parcel["entryStatus"], 256);
  EXPECT_EQ(parcel["pending"], false);
  EXPECT_EQ(parcel["localPath"], archive.string());
  for (const char* text : {"activitySummary", "contentSummary", "progressSummary",
                           "expirySummary"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(parcel.contains(text)) << parcel.dump();
    EXPECT_FALSE(parcel[text].get<std::string>().empty());
  }
  EXPECT_EQ(parcel["transfer"]["statusName"], "complete");
  EXPECT_EQ(parcel["transfer"]["transferred"], sent["size"]);
  const Json transfers = OnJson(mRecipient, {"transfers"});
  ASSERT_EQ(transfers["transfers"].size(), 1u);
  EXPECT_EQ(transfers["transfers"][0]["parcel"], parcel["uri"]);

  // The same minute's folder is taken already: a second pickup in that
  // minute (the clock set back into it, as a slow run may have crossed into
  // the next one) takes the folder numbered (2).
  Outcome again =
      On(mRecipient, {"pickup", "--json", "--no-extract", sent["slip"].get<std::string>()}, {},
         {{"DOVRANE_TEST_CLOCK_OFFSET", std::to_string(IntoMinuteOf(archive))}});
  ASSERT_EQ(again.status, 0) << again.err;
  const fs::path second = Documents(again.out).back()["archive"].get<std::string>();
  EXPECT_EQ(second.parent_path(), fs::path(archive.parent_path().string() + " (2)"));
  EXPECT_TRUE(Slurp(second) == Slurp(archive));
  // A minute later a third pickup makes another copy; the text says where.
  again = On(mRecipient, {"pickup", "--no-extract", sent["slip"].get<std::string>()}, {},
             {{"DOVRANE_TEST_CLOCK_OFFSET", "120"}});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Picked up \"Trip & more\": "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("matches its digest"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Unpacked"), std::string::npos) << "--no-extract";

  const Outcome stopped = StopServe(serve, "serve");
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("dovrane serve: stopping"), std::string::npos) << stopped.out;
}

TEST_F(PickupCommandTest, AParcelOverParallelStreamsIsCheckedFromTheBytesAsTheyAreWritten) {
  // Four and a half segments of 8 MiB over four connections: the short last
  // one finishes before the ones in front of it. The digest is computed
  // from what the download writes; only what the hashing could not keep up
  // with (on a loaded machine) is read back from the file.
  mSource = MakeFiles("big", {{"Trip/film.mkv", (36u << 20) + 12345}});
  const Json sent = Send();
  const pid_t serve = StartServe(mSender, "serve");
  const fs::path log = mRoot / "pickup.log";
  const Outcome run =
      On(mRecipient, {"pickup", "--json", "--no-extract", sent["slip"].get<std::string>()}, {},
         {{"NSPR_LOG_MODULES", "pickup:4"}, {"NSPR_LOG_FILE", log.string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["digest"], sent["digest"]);
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) ==
              Slurp(sent["archive"].get<std::string>()));
  const std::string logged = Slurp(log);
  const std::string prefix = "pickup: digest of " + result["archive"].get<std::string>() + ": ";
  const std::size_t at = logged.find(prefix);
  ASSERT_NE(at, std::string::npos) << logged;
  unsigned long long written = 0, readBack = 0;
  ASSERT_EQ(std::sscanf(logged.c_str() + at + prefix.size(),
                        "%llu bytes hashed as written, %llu read back", &written, &readBack),
            2)
      << logged;
  const unsigned long long size = sent["size"].get<std::uint64_t>();
  EXPECT_EQ(written + readBack, size);
  EXPECT_GE(written, size / 2) << logged;
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, ASlipOfSeveralEndpointsIsPickedUpFromTheOneThatAnswers) {
  // A hand-made entry that leads nowhere comes first in the slip.
  const DeadPort dead;
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.announce", "127.0.0.1:" + dead.Port()}).status,
            0);
  const Json sent = Send();
  const fs::path slip = sent["slip"].get<std::string>();
  const Json shown = OnJson(mRecipient, {"slip", "show", slip.string()});
  ASSERT_TRUE(shown.contains("servant")) << shown.dump();
  EXPECT_EQ(shown["servant"]["idVersion"], 2);
  const std::string port = std::to_string(
      OnJson(mSender, {"config", "dovrane.servant.port"}).value("value", Json(0)).get<int>());
  ASSERT_EQ(shown["servant"]["endpoints"].size(), 2u) << shown.dump();
  EXPECT_EQ(shown["servant"]["endpoints"][0]["port"].dump(), dead.Port());
  EXPECT_EQ(shown["servant"]["endpoints"][1]["address"], "127.0.0.1");
  EXPECT_EQ(shown["servant"]["endpoints"][1]["port"].dump(), port);
  // The text names the key and both endpoints.
  const Outcome text = On(mRecipient, {"slip", "show", slip.string()});
  EXPECT_NE(text.out.find("servant key: " + shown["servant"]["keyFingerprint"].get<std::string>()),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("servant endpoint: 127.0.0.1:" + dead.Port() + "\n"), std::string::npos);
  EXPECT_NE(text.out.find("servant endpoint: 127.0.0.1:" + port + "\n"), std::string::npos);

  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", "--json", "--attempts", "1", slip.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) ==
              Slurp(sent["archive"].get<std::string>()))
      << "the received archive is the sent one, byte for byte";
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, AnEndpointWithAnotherKeyIsWarnedOfWhenTheSendersServantDelivers) {
  // Another profile's servant answers at the endpoint the slip names first;
  // the sender's own servant, named second, serves the parcel.
  const fs::path impostor = Profile("impostor");
  const pid_t impostorServe = StartServe(impostor, "impostor");
  const std::string taken = std::to_string(
      OnJson(impostor, {"config", "dovrane.servant.port"}).value("value", Json(0)).get<int>());
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.announce", "127.0.0.1:" + taken}).status, 0);
  const Json sent = Send();
  const fs::path slip = sent["slip"].get<std::string>();
  const std::string port = std::to_string(
      OnJson(mSender, {"config", "dovrane.servant.port"}).value("value", Json(0)).get<int>());
  ASSERT_NE(port, taken);

  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", "--json", "--attempts", "1", slip.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) ==
              Slurp(sent["archive"].get<std::string>()))
      << "the received archive is the sent one, byte for byte";
  const std::string warning = "dovrane: warning: 127.0.0.1 port " + taken +
                              " answered with another key than the slip names: someone may be "
                              "intercepting that address; the parcel came from the sender's "
                              "servant, whose key the slip names\n";
  EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("warning", run.err.find(warning) + warning.size()), std::string::npos)
      << "one warning line: " << run.err;
  StopServe(serve, "serve");
  StopServe(impostorServe, "impostor");
}

TEST_F(PickupCommandTest, AnOldVersionOneSlipStillPicksUp) {
  const Json sent = Send();
  const fs::path slip = sent["slip"].get<std::string>();
  const Json shown = OnJson(mRecipient, {"slip", "show", slip.string()});
  const std::string fingerprint = shown["servant"]["keyFingerprint"].get<std::string>();
  ASSERT_EQ(fingerprint.rfind("sha256:", 0), 0u);
  const Json& endpoint = shown["servant"]["endpoints"][0];
  const fs::path old = mRoot / "old.slip";
  WriteFile(old, WithHost(Slurp(slip), VersionOneId(endpoint["address"].get<std::string>(),
                                                    endpoint["port"].get<std::uint16_t>(),
                                                    fingerprint.substr(7))));
  const Json oldShown = OnJson(mRecipient, {"slip", "show", old.string()});
  EXPECT_EQ(oldShown["servant"]["idVersion"], 1) << oldShown.dump();
  EXPECT_EQ(oldShown["servant"]["keyFingerprint"], fingerprint);
  EXPECT_EQ(oldShown["servant"]["endpoints"], shown["servant"]["endpoints"]);

  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", "--json", "--attempts", "1", old.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) ==
              Slurp(sent["archive"].get<std::string>()));
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, AnotherKeyAtTheSlipsEndpointIsToldAsAPossibleInterception) {
  // Another profile's servant answers at the address this sender's slip
  // names first; the sender's own servant does not run.
  const pid_t impostor = StartServe(mSender, "impostor");
  const std::string taken = std::to_string(
      OnJson(mSender, {"config", "dovrane.servant.port"}).value("value", Json(0)).get<int>());
  const fs::path victim = Profile("victim");
  ASSERT_EQ(On(victim, {"config", "dovrane.servant.announce", "127.0.0.1:" + taken}).status, 0);
  const Json sent = OnJson(victim, {"send", (mSource / "Trip").string()});
  const fs::path slip = sent["slip"].get<std::string>();
  const Outcome run = On(mRecipient, {"pickup", "--attempts", "1", slip.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("another key than the slip names"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("may be intercepting"), std::string::npos) << run.err;
  EXPECT_TRUE(Downloads().empty() || fs::file_size(Downloads().front()) == 0);
  StopServe(impostor, "impostor");
}

TEST_F(PickupCommandTest, WhatCannotBePickedUpFailsWithAClearMessage) {
  // An expired parcel: nothing is tracked for it.
  const Json expired = Send({"--lifetime", "1"});
  Outcome run = On(mRecipient, {"pickup", expired["slip"].get<std::string>()}, {},
                   {{"DOVRANE_TEST_CLOCK_OFFSET", "172800"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the parcel has expired (on " +
                         expired["expires"].get<std::string>().substr(0, 10) + " "),
            std::string::npos)
      << "in local time: " << run.err;
  EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 0u);

  // No servant answers.
  const Json sent = Send();
  run = On(mRecipient, {"pickup", "--attempts", "1", sent["slip"].get<std::string>()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the download failed 1 time"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the sender's servant is not running"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

  // A tampered archive fails its check, and the file is cut for the next try.
  const Json tampered = Send({"--name", "tampered"});
  {
    std::string bytes = Slurp(tampered["archive"].get<std::string>());
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(tampered["archive"].get<std::string>(), bytes);
  }
  const pid_t serve = StartServe(mSender, "serve");
  run = On(mRecipient, {"pickup", "--attempts", "1", tampered["slip"].get<std::string>()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("does not match the digest"), std::string::npos) << run.err;
  for (const fs::path& download : Downloads()) {
    if (download.filename() == "tampered.parc") {
      EXPECT_EQ(fs::file_size(download), 0u);
    }
  }

  // A removed parcel is served no more.
  const Json removed = Send({"--name", "removed"});  // through the running serve
  fs::copy_file(removed["slip"].get<std::string>(), mRoot / "removed.slip");
  ASSERT_EQ(On(mSender, {"remove", removed["uri"].get<std::string>()}).status, 0);
  run = On(mRecipient, {"pickup", "--attempts", "1", (mRoot / "removed.slip").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the download failed 1 time"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("does not offer this parcel"), std::string::npos) << "a 404: " << run.err;

  // An expired parcel is not served, though its slip still reads as valid
  // on a recipient whose clock is behind.
  StopServe(serve, "serve");
  const Json old = Send({"--name", "old", "--lifetime", "1"});
  mEnvironment["DOVRANE_TEST_CLOCK_OFFSET"] = "172800";
  const pid_t later = StartServe(mSender, "later");
  mEnvironment.erase("DOVRANE_TEST_CLOCK_OFFSET");
  run = On(mRecipient, {"pickup", "--attempts", "1", old["slip"].get<std::string>()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("does not offer this parcel"), std::string::npos) << run.err;
  StopServe(later, "later");

  // A slip that does not read never touches the profile.
  WriteFile(mRoot / "junk.slip", "no slip here\n");
  run = On(mRoot / "untouched", {"pickup", (mRoot / "junk.slip").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(mRoot / "untouched"));
}

TEST_F(PickupCommandTest, OnATerminalThePickupShowsWhatItWillFetchAndAsksFirst) {
  const Json sent = Send({"--name", "Trip"});
  const std::string slip = sent["slip"].get<std::string>();
  const pid_t serve = StartServe(mSender, "serve");
  // What `slip show` says of the sender's key is what the question shows.
  const Outcome shown = On(mRecipient, {"slip", "show", slip});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::size_t keyAt = shown.out.find("servant key: ");
  ASSERT_NE(keyAt, std::string::npos) << shown.out;
  const std::string key = shown.out.substr(keyAt + 13, shown.out.find('\n', keyAt) - keyAt - 13);
  ASSERT_EQ(key.rfind("sha256:", 0), 0u) << key;

  const std::string question = "Pick it up? [Y/n] ";
  // Cut at its bound, what is left of the first line would read as Enter.
  const std::string longBlanksThenNo = std::string(300, ' ') + "n\nn\n";
  struct Case {
    const char* label;
    std::vector<std::string> options;
    const char* typed;
    int signal;
    bool asked;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"yes", {}, "y\n", 0, true, 0, "Picked up \"Trip\""},
      {"Enter", {}, "\n", 0, true, 0, "Picked up \"Trip\""},
      {"YES after a word it does not know", {}, "maybe\nYES\n", 0, true, 0,
       "Picked up \"Trip\""},
      {"no", {}, "n\n", 0, true, 4, "you answered no: nothing was picked up"},
      {"no after a line too long to be an answer", {}, longBlanksThenNo.c_str(), 0, true, 4,
       "you answered no: nothing was picked up"},
      {"the end of the input", {}, "\x04", 0, true, 4, "nothing was picked up"},
      {"Ctrl-C", {}, "", SIGINT, true, 130, "interrupted: nothing was picked up"},
      {"--yes", {"--yes"}, "", 0, false, 0, "Picked up \"Trip\""},
      {"-y", {"-y"}, "", 0, false, 0, "Picked up \"Trip\""},
      {"--json", {"--json"}, "", 0, false, 0, "\"verified\":true"},
  };
  int fetched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> arguments{"pickup", "--no-extract"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(slip);
    // A minute apart, so that each pickup gets a folder of its own.
    mEnvironment["DOVRANE_TEST_CLOCK_OFFSET"] = std::to_string(120 * (fetched + 1));
    const Outcome run =
        OnTerminal(mRecipient, arguments, c.asked ? question : "\x01never", c.typed, c.signal);
    mEnvironment.erase("DOVRANE_TEST_CLOCK_OFFSET");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(question) != std::string::npos, c.asked) << run.out;
    if (c.asked) {
      // Name, size, files, expiry and key before the question.
      const std::size_t asked = run.out.find(question);
      const std::string before = run.out.substr(0, asked);
      EXPECT_NE(before.find("Parcel \"Trip\": "), std::string::npos) << before;
      EXPECT_NE(before.find("(" + std::to_string(sent["size"].get<long long>()) + " bytes), 4 files"),
                std::string::npos)
          << before;
      EXPECT_NE(before.find("expires: 20"), std::string::npos) << before;
      EXPECT_NE(before.find("sender's key: " + key), std::string::npos) << before;
    }
    if (c.status == 0) ++fetched;
    // A "no" fetches nothing and tracks nothing.
    EXPECT_EQ(Downloads().size(), static_cast<std::size_t>(fetched));
    EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), static_cast<std::size_t>(fetched));
  }
  // Without a terminal nothing is asked (every other test runs so).
  const Outcome plain = On(mRecipient, {"pickup", "--no-extract", slip}, {},
                           {{"DOVRANE_TEST_CLOCK_OFFSET", "3600"}});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find(question), std::string::npos) << plain.out;
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, IntoAFolderTheFilesLandRightThereAndNothingOfTheUsersIsReplaced) {
  const Json sent = Send();
  const std::string slip = sent["slip"].get<std::string>();
  const pid_t serve = StartServe(mSender, "serve");
  const fs::path into = mRoot / "home/Downloads/new/deeper";

  // A folder that is missing is made; the parcel's top folder lands in it.
  Outcome run = On(mRecipient, {"pickup", "--into", into.string(), slip});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string why;
  EXPECT_TRUE(SameTree(into / "Trip", mSource / "Trip", &why)) << why;
  EXPECT_NE(run.out.find("Unpacked 4 files into " + into.string()), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(Files("recipient", "unpacked")));
  // Nothing but the parcel's own: no staging folder stays.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(into)) {
    EXPECT_EQ(entry.path().filename(), "Trip");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // Again into the same folder: "Trip" is the user's now, and stays as it is.
  WriteFile(into / "Trip/map.png", "the user's own map");
  WriteFile(into / "other.txt", "another file of the user's");
  run = On(mRecipient, {"pickup", "--json", "--into", into.string(), slip}, {},
           {{"DOVRANE_TEST_CLOCK_OFFSET", "120"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("holds 'Trip' already"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(into / "Trip/map.png"), "the user's own map");
  EXPECT_EQ(Slurp(into / "other.txt"), "another file of the user's");
  entries = 0;
  for (const auto& entry : fs::directory_iterator(into)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "nothing of the parcel is left there";

  // What cannot take a parcel is refused before anything is fetched.
  WriteFile(mRoot / "a file", "not a folder");
  const std::size_t before = Downloads().size();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* said;
  };
  const Case cases[] = {
      {"a file", {"pickup", "--into", (mRoot / "a file").string(), slip}, "is no folder"},
      {"below a file", {"pickup", "--into", (mRoot / "a file/sub").string(), slip},
       "cannot use"},
      {"with --no-extract", {"pickup", "--no-extract", "--into", into.string(), slip},
       "excludes"},
      {"another user's folder", {"pickup", "--into", (mRoot / "theirs").string(), slip},
       "a folder of another user's"},
  };
  fs::create_directories(mRoot / "theirs");
  // Only root can give a folder away; elsewhere that case is left out.
  const bool given = ::chown((mRoot / "theirs").c_str(), 65534, 65534) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!given && std::string(c.label) == "another user's folder") continue;
    run = On(mRecipient, c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  EXPECT_EQ(Downloads().size(), before);
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, TheArchivesCopyIsToldKeptUntilTheExpiryUnlessNoKeepDropsIt) {
  const Json sent = Send({"--lifetime", "3"});
  const std::string slip = sent["slip"].get<std::string>();
  const pid_t serve = StartServe(mSender, "serve");

  Outcome run = On(mRecipient, {"pickup", slip}, {}, {{"TZ", "XYZ-5"}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Downloads().size(), 1u);
  const fs::path kept = Downloads()[0];
  EXPECT_NE(run.out.find("Archive: " + kept.string() + "\n  kept until the parcel expires (20"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" +0500); `dovrane pickup --no-keep` removes it once unpacked"),
            std::string::npos)
      << run.out;

  run = On(mRecipient, {"pickup", "--json", "--no-keep", slip}, {},
           {{"DOVRANE_TEST_CLOCK_OFFSET", "120"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["kept"], false);
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["expires"], sent["expires"]);
  EXPECT_FALSE(fs::exists(result["archive"].get<std::string>()));
  std::string why;
  EXPECT_TRUE(SameTree(fs::path(result["unpackedTo"].get<std::string>()) / "Trip",
                       mSource / "Trip", &why))
      << why;
  // The first pickup's copy is untouched; the parcel stays listed.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 2u);
  EXPECT_EQ(On(mRecipient, {"pickup", "--no-keep", "--no-extract", slip}).status, 2);
  StopServe(serve, "serve");
}

// The slip with body symbol `index` (in lines of 41 after the begin
// marker) changed to another one.
std::string Mistyped(const std::string& slip, std::size_t index, char* was = nullptr,
                     char* typed = nullptr) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
  std::string text = slip;
  const std::size_t body = text.find('\n') + 1;
  const std::size_t at = body + (index / 41) * 43 + index % 41;
  const char right = text.at(at);
  text[at] = kAlphabet[kAlphabet.find(right) ^ 16];
  if (was) *was = right;
  if (typed) *typed = text[at];
  return text;
}

TEST_F(PickupCommandTest, AMistypedSlipIsMendedAndSaidSoAndADamagedOneIsRefused) {
  const Json sent = Send();
  const std::string slip = Slurp(sent["slip"].get<std::string>());
  DovraneSlipForm form;
  ASSERT_TRUE(DovraneDecodeSlip(slip, form).ok());
  EXPECT_EQ(form.check, DovraneSlipCheck::kHolds) << "the sender's slip carries its check";

  // Two wrong characters: refused before anything is tracked or fetched.
  const fs::path damaged = mRoot / "damaged.slip";
  WriteFile(damaged, Mistyped(Mistyped(slip, 50), 130));
  Outcome run = On(mRecipient, {"pickup", "--attempts", "1", damaged.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("this slip is damaged or mistyped"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("should be"), std::string::npos) << "no correction: " << run.err;
  EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 0u);

  // One: `slip show` names it, and the pickup fetches the sender's parcel.
  char right = 0;
  char wrong = 0;
  const fs::path mistyped = mRoot / "mistyped.slip";
  WriteFile(mistyped, Mistyped(slip, 2 * 41 + 9, &right, &wrong));
  const std::string told = std::string("this slip is damaged or mistyped: on line 4, column 10, '") +
                           wrong + "' should be '" + right + "'; it is read with that corrected";
  const Json shown = OnJson(mRecipient, {"slip", "show", mistyped.string()});
  EXPECT_EQ(shown["correction"], Json({{"line", 4}, {"column", 10},
                                       {"found", std::string("'") + wrong + "'"},
                                       {"expected", std::string(1, right)}}))
      << shown.dump();
  EXPECT_EQ(shown["location"], OnJson(mRecipient, {"slip", "show", sent["slip"].get<std::string>()})["location"]);

  const pid_t serve = StartServe(mSender, "serve");
  run = On(mRecipient, {"pickup", "--attempts", "1", mistyped.string()});
  StopServe(serve, "serve");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(told), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("matches its digest"), std::string::npos) << run.out;
  ASSERT_EQ(Downloads().size(), 1u);
  EXPECT_TRUE(Slurp(Downloads().front()) == Slurp(sent["archive"].get<std::string>()));
}

TEST_F(PickupCommandTest, ASlipOfMoreEntriesThanTheProgramHoldsIsRefusedBeforeAnyWork) {
  // Each entry would become a member of the stub written on pickup.
  TestSlipPointer pointer = TestPointerWithEntries(5000);
  pointer.location = "pickup://127.0.0.1/AAAAAAAAAAAAAAAAAAAA/photo.stub";
  for (TestSlipEntry& entry : pointer.entries) entry.name = "photo.parc";
  WriteFile(mRoot / "many.slip", TestArmor(TestForm(8, TestRawDeflate(TestPayload(pointer)))));
  const Outcome run = On(mRecipient, {"pickup", "--attempts", "1", (mRoot / "many.slip").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the slip lists 5000 entries; this program reads slips of at most"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 0u);
  EXPECT_TRUE(fs::is_empty(Files("recipient", "downloads")));
}

TEST_F(PickupCommandTest, ADownloadFolderThatFillsUpIsNamedAsFull) {
  // A file system of 1 MiB under the download folder, in a mount namespace
  // of this test's own, so that nothing of it outlives the test.
  const std::string downloads = Files("recipient", "downloads").string();
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  }
  const Json sent = Send();
  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run =
      On(mRecipient, {"pickup", "--attempts", "1", sent["slip"].get<std::string>()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the disk of the download folder"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is full"), std::string::npos) << run.err;
  StopServe(serve, "serve");
  ::umount2(downloads.c_str(), MNT_DETACH);
}

TEST_F(PickupCommandTest, ADownloadKilledOrInterruptedMidwayResumesWhereItStopped) {
  // The slip names a port where a slow relay stands in front of the servant,
  // so the download is still under way when the recipient is stopped.
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(slipPort)}).status, 0);
  const Json sent = Send();
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(servantPort)}).status, 0);
  const pid_t serve = StartServe(mSender, "serve");
  const std::size_t size = sent["size"].get<std::size_t>();
  struct Case {
    const char* recipient;
    int signal;
  };
  for (const Case& c : {Case{"killed", SIGKILL}, Case{"interrupted", SIGINT}}) {
    SCOPED_TRACE(c.recipient);
    const fs::path recipient = Profile(c.recipient);
    const auto downloadsOf = [&] {
      std::vector<fs::path> found;
      for (const auto& entry :
           fs::recursive_directory_iterator(Files(c.recipient, "downloads"))) {
        if (entry.path().extension() == ".parc") found.push_back(entry.path());
      }
      return found;
    };
    auto relay = std::make_unique<SlowRelay>(slipPort, servantPort, 1u << 20);
    ASSERT_TRUE(relay->Listening());

    const pid_t pickup = Start(
        {"--profile", recipient.string(), "pickup", sent["slip"].get<std::string>()}, "first");
    std::uintmax_t partial = 0;
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<fs::path> downloads = downloadsOf();
      std::error_code ec;
      partial = downloads.empty() ? 0 : fs::file_size(downloads[0], ec);
      return partial > 512u * 1024;
    }));
    ::kill(pickup, c.signal);
    const Outcome stopped = Finish(pickup, "first");
    if (c.signal == SIGKILL) {
      EXPECT_EQ(stopped.status, 128 + SIGKILL);
    } else {
      // Ctrl-C: one line that says how to go on.
      EXPECT_EQ(stopped.status, 130) << stopped.err;
      EXPECT_NE(stopped.err.find("run the same pickup again to go on where it stopped"),
                std::string::npos)
          << stopped.err;
      EXPECT_EQ(std::count(stopped.err.begin(), stopped.err.end(), '\n'), 1) << stopped.err;
    }
    const std::vector<fs::path> downloads = downloadsOf();
    ASSERT_EQ(downloads.size(), 1u);
    partial = fs::file_size(downloads[0]);
    ASSERT_LT(partial, size);
    EXPECT_GT(relay->Forwarded(), 0u);
    // Faster from here; the relay counts what the servant sends this time.
    relay.reset();
    relay = std::make_unique<SlowRelay>(slipPort, servantPort, 64u << 20);
    ASSERT_TRUE(relay->Listening());

    // The same slip again: the same folder, from where it stopped.
    const fs::path log = mRoot / (std::string(c.recipient) + "-resumed.log");
    const Outcome resumed =
        On(recipient, {"pickup", "--json", sent["slip"].get<std::string>()}, {},
           {{"NSPR_LOG_MODULES", "pickup:4"}, {"NSPR_LOG_FILE", log.string()}});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    {
      // The bytes it kept are read back once; the rest is hashed as written.
      unsigned long long written = 0, readBack = 0;
      const std::string logged = Slurp(log);
      const std::size_t counts = logged.find(" bytes hashed as written");
      ASSERT_NE(counts, std::string::npos) << logged;
      const std::size_t at = logged.rfind(": ", counts);
      ASSERT_EQ(std::sscanf(logged.c_str() + at, ": %llu bytes hashed as written, %llu read back",
                            &written, &readBack),
                2)
          << logged;
      EXPECT_GT(readBack, 0u);
      EXPECT_LE(readBack, partial);
      EXPECT_EQ(written + readBack, size);
    }
    const Json result = LastDocument(resumed.out);
    EXPECT_EQ(result["archive"], downloads[0].string());
    EXPECT_TRUE(Slurp(downloads[0]) == Slurp(sent["archive"].get<std::string>()))
        << "byte-identical after the resume";
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(downloadsOf().size(), 1u);
    // Only the rest came over (and the TLS handshake and framing around it).
    EXPECT_LT(relay->Forwarded(), size - partial + 64 * 1024);
    EXPECT_GE(relay->Forwarded(), size - partial);
  }
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, AnUnfinishedPickupWhoseParcelExpiredIsPurged) {
  // The sender does not serve: the pickup fails and stays pending, to go on
  // later. Then the parcel expires before that happens.
  const Json sent = Send({"--lifetime", "7"});
  const Outcome failed =
      On(mRecipient, {"pickup", "--attempts", "1", sent["slip"].get<std::string>()});
  ASSERT_EQ(failed.status, 1) << failed.err;
  const Json pending = OnJson(mRecipient, {"list"});
  ASSERT_EQ(pending["parcels"].size(), 1u) << pending.dump();
  ASSERT_EQ(pending["parcels"][0]["pending"], true);
  const fs::path folder =
      fs::path(pending["parcels"][0]["localPath"].get<std::string>()).parent_path();
  ASSERT_TRUE(fs::is_directory(folder));

  const std::map<std::string, std::string> fortyDaysOn = {
      {"DOVRANE_TEST_CLOCK_OFFSET", std::to_string(40 * 86400)}};
  // A command that only reads shows it and deletes nothing.
  Outcome run = On(mRecipient, {"list", "--json"}, {}, fortyDaysOn);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ParseJson(run.out)["parcels"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(folder));
  // A purge ends it: its folder, its download and its books go.
  run = On(mRecipient, {"purge", "--json"}, {}, fortyDaysOn);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ParseJson(run.out)["removed"], Json::array({pending["parcels"][0]["uri"]})) << run.out;
  EXPECT_FALSE(fs::exists(folder));
  run = On(mRecipient, {"list", "--json"}, {}, fortyDaysOn);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ParseJson(run.out)["parcels"].empty()) << run.out;
  run = On(mRecipient, {"transfers", "--json"}, {}, fortyDaysOn);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ParseJson(run.out)["transfers"].empty()) << run.out;
  EXPECT_TRUE(Downloads().empty());
}

TEST_F(PickupCommandTest, AnUnfinishedPickupWhoseParcelExpiredIsNotResumed) {
  // The pickup fails while the sender is away and stays pending; when the
  // recipient starts again its slip has expired, though the sender (whose
  // clock runs behind) still offers the parcel.
  const Json sent = Send({"--lifetime", "7"});
  const Outcome failed =
      On(mRecipient, {"pickup", "--attempts", "1", sent["slip"].get<std::string>()});
  ASSERT_EQ(failed.status, 1) << failed.err;
  const Json pending = OnJson(mRecipient, {"list"});
  ASSERT_EQ(pending["parcels"].size(), 1u) << pending.dump();
  const fs::path folder =
      fs::path(pending["parcels"][0]["localPath"].get<std::string>()).parent_path();
  const pid_t sender = StartServe(mSender, "sender");

  const std::map<std::string, std::string> fortyDaysOn = {
      {"DOVRANE_TEST_CLOCK_OFFSET", std::to_string(40 * 86400)}};
  const pid_t serve = Start({"--profile", mRecipient.string(), "serve"}, "recipient", {},
                            fortyDaysOn);
  ASSERT_TRUE(WaitFor([&] {
    return Slurp(mRoot / "recipient.out").find("dovrane serve: serving") != std::string::npos ||
           !Alive(serve);
  }));
  ASSERT_TRUE(Alive(serve)) << Slurp(mRoot / "recipient.err");
  // Its download is held back from the start (no later pass may start it
  // again), and a start-up deletes nothing.
  const Json transfers = OnJson(mRecipient, {"transfers"});
  ASSERT_EQ(transfers["transfers"].size(), 1u) << transfers.dump();
  EXPECT_EQ(transfers["transfers"][0]["statusName"], "canceled") << transfers.dump();
  EXPECT_TRUE(fs::is_directory(folder));
  // A purge ends it, before any of it came.
  const Json purged = OnJson(mRecipient, {"purge"});
  EXPECT_EQ(purged["removed"], Json::array({pending["parcels"][0]["uri"]})) << purged.dump();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(Downloads().empty());
  EXPECT_TRUE(OnJson(mRecipient, {"list"})["parcels"].empty());
  StopServe(serve, "recipient");
  StopServe(sender, "sender");
}

TEST_F(PickupCommandTest, AParcelThatExpiresDuringItsDownloadIsToldAsExpired) {
  // A slow relay in front of the servant keeps the download under way while
  // the recipient's clock passes the slip's expiry.
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(slipPort)}).status, 0);
  const Json sent = Send({"--lifetime", "1"});
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(servantPort)}).status, 0);
  const pid_t sender = StartServe(mSender, "sender");
  SlowRelay relay(slipPort, servantPort, 256u * 1024);
  ASSERT_TRUE(relay.Listening());
  std::tm expiry{};
  ASSERT_TRUE(strptime(sent["expires"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &expiry))
      << sent.dump();
  const long long expiresAt = static_cast<long long>(::timegm(&expiry));
  // The recipient's clock reaches the expiry 6 s from now, time enough for
  // its daemon and the pickup to start; the download takes about 12 s.
  const long long offset = expiresAt - static_cast<long long>(std::time(nullptr)) - 6;
  const pid_t serve = Start({"--profile", mRecipient.string(), "serve"}, "recipient", {},
                            {{"DOVRANE_TEST_CLOCK_OFFSET", std::to_string(offset)}});
  ASSERT_TRUE(WaitFor([&] {
    return Slurp(mRoot / "recipient.out").find("dovrane serve: serving") != std::string::npos ||
           !Alive(serve);
  }));
  ASSERT_TRUE(Alive(serve)) << Slurp(mRoot / "recipient.err");

  const pid_t pickup = Start({"--profile", mRecipient.string(), "pickup", "--json",
                              sent["slip"].get<std::string>()},
                             "pickup");
  ASSERT_TRUE(WaitFor([&] { return relay.Forwarded() > 0; }));
  const auto recipientNow = [offset] { return static_cast<long long>(std::time(nullptr)) + offset; };
  ASSERT_TRUE(WaitFor([&] { return recipientNow() > expiresAt; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Alive(pickup)) << "still downloading when the parcel expires";
  const Json purged = OnJson(mRecipient, {"purge"});
  EXPECT_EQ(purged["removed"].size(), 1u) << purged.dump();
  const Outcome run = Finish(pickup, "pickup");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("expired before its download finished"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("was cancelled"), std::string::npos) << run.err;
  StopServe(serve, "recipient");
  StopServe(sender, "sender");
}

TEST_F(PickupCommandTest, ASlipWhoseFileNoServantCanServeEndsThePickup) {
  // The sender's servant runs, but the names in this slip hold bytes that
  // no request may carry: the download cannot even start, and the pickup
  // must end with its attempts instead of waiting for good.
  const Json sent = Send();
  const pid_t serve = StartServe(mSender, "serve");
  // (Control characters that XML cannot hold are refused before: see the
  // next test.)
  const char* names[] = {"tab\tbed.parc", "line\nfeed.parc", "del\x7f.parc"};
  int run = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path slip = mRoot / ("odd" + std::to_string(++run) + ".slip");
    WriteSlipNamed(sent, name, slip);
    const std::string label = "odd" + std::to_string(run);
    const pid_t pickup = Start({"--profile", mRecipient.string(), "pickup", "--attempts", "1",
                                slip.string()},
                               label);
    // Its one-line error is its last word.
    const bool ended = WaitFor(
        [&] { return Slurp(mRoot / (label + ".err")).find('\n') != std::string::npos; },
        std::chrono::seconds(20));
    if (!ended) ::kill(pickup, SIGKILL);
    const Outcome outcome = Finish(pickup, label);
    EXPECT_TRUE(ended) << "the pickup still waited after 20 s";
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("the download failed 1 time"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("cannot be fetched"), std::string::npos) << outcome.err;
  }
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, ASlipWhoseFileNameTheProfileCannotStoreIsRefusedAndLeavesNothing) {
  // Control characters that XML cannot hold: the pending pickup's stored
  // path would come back with other characters and name no folder, so
  // nothing could remove what the pickup made. It must make nothing.
  const Json sent = Send();
  const char* names[] = {"bell\x07.parc", "esc\x1b[2J\x1b[31mred.parc", "nul\x01.parc"};
  int run = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path slip = mRoot / ("control" + std::to_string(++run) + ".slip");
    WriteSlipNamed(sent, name, slip);
    const Outcome outcome = On(mRecipient, {"pickup", "--attempts", "1", slip.string()});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("the slip's file name holds control characters"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("nothing was picked up"), std::string::npos) << outcome.err;
  }
  const Json listed = OnJson(mRecipient, {"list"});
  EXPECT_TRUE(listed["parcels"].empty()) << listed.dump();
  const Json transfers = OnJson(mRecipient, {"transfers"});
  EXPECT_TRUE(transfers["transfers"].empty()) << transfers.dump();
  const Json download = OnJson(mRecipient, {"config", "dovrane.parcel.download.directory"});
  const fs::path folder = download["value"].get<std::string>();
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << folder;
}

TEST_F(PickupCommandTest, NoMoreThanTheSlipsSizeIsTakenFromAServantThatOffersMore) {
  // The servant's file grew after the slip was written (or the servant
  // lies about it): the recipient asks for the slip's size and takes no
  // more, so the disk is not filled with what nobody sent.
  const Json sent = Send();
  const std::string archive = sent["archive"].get<std::string>();
  const std::string original = Slurp(archive);
  {
    std::FILE* file = std::fopen(archive.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const std::string tail = Pattern(8u << 20, 99);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), file), tail.size());
    std::fclose(file);
  }
  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", "--json", "--attempts", "1",
                                      sent["slip"].get<std::string>()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = LastDocument(run.out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["size"], sent["size"]);
  EXPECT_TRUE(Slurp(result["archive"].get<std::string>()) == original);
  StopServe(serve, "serve");
}

TEST_F(PickupCommandTest, ASlipWhoseFileNameNoFileCanHaveIsRefusedInWords) {
  const Json sent = Send();
  TestSlipPointer pointer;
  pointer.location = sent["location"].get<std::string>();
  TestSlipEntry entry;
  entry.name = std::string(300, 'L') + ".parc";  // beyond a file name's 255 bytes
  entry.size = sent["size"].get<std::uint32_t>();
  entry.count = 4;
  entry.modified = 1798000000000000LL;
  entry.expires = 4102444800000000LL;  // 2100
  pointer.entries.push_back(entry);
  WriteFile(mRoot / "long.slip", TestArmor(TestForm(11, TestPayload(pointer))));
  const Outcome run = On(mRecipient, {"pickup", "--attempts", "1", (mRoot / "long.slip").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the slip's file name is too long"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("NS_ERROR"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(Files("recipient", "downloads")));
}

// The first entry of a raw pointer form, and its location, as the reader
// checked them.
TestSlipPointer FirstEntryOf(const std::vector<std::uint8_t>& raw) {
  std::size_t at = 5;
  const auto number = [&](int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | raw.at(at++);
    return value;
  };
  const auto text = [&](std::size_t length) {
    std::string value(raw.begin() + static_cast<std::ptrdiff_t>(at),
                      raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    return value;
  };
  TestSlipPointer pointer;
  number(1);
  pointer.type = text(number(1));
  pointer.location = text(number(2));
  text(number(2));  // header data
  number(2);        // entry count
  TestSlipEntry entry;
  number(1);
  entry.name = text(number(2));
  entry.size = static_cast<std::uint32_t>(number(4));
  entry.count = static_cast<std::uint32_t>(number(4));
  entry.modified = static_cast<std::int64_t>(number(8));
  entry.expires = static_cast<std::int64_t>(number(8));
  entry.extra = text(number(1));
  pointer.entries.push_back(entry);
  return pointer;
}

TEST_F(PickupCommandTest, APickupRetriedAfterTheSenderWasNotServingSucceedsAtOnce) {
  // The first try meets no servant at all; it used to leave the download
  // sized 1 byte, so the next pickup fetched one byte, failed the digest
  // and took the archive only on its retry 30 s later.
  const Json sent = Send();
  const std::string slip = sent["slip"].get<std::string>();
  const Outcome refused = On(mRecipient, {"pickup", "--attempts", "1", slip});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the connection was refused"), std::string::npos) << refused.err;

  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", slip});
  StopServe(serve, "serve");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("does not match the digest"), std::string::npos) << run.err;
  const std::vector<fs::path> archives = Downloads();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(Slurp(archives[0]) == Slurp(sent["archive"].get<std::string>()));
}

TEST_F(PickupCommandTest, AFailedPickupShowsItsReasonInTheListsUntilItSucceeds) {
  const Json sent = Send();
  const std::string slip = sent["slip"].get<std::string>();
  const Outcome refused = On(mRecipient, {"pickup", "--attempts", "1", slip});
  ASSERT_EQ(refused.status, 1);
  const std::string reason = "the sender's servant is not running (the connection was refused)";
  ASSERT_NE(refused.err.find(reason), std::string::npos) << refused.err;

  // Later runs of the lists, which never saw the failure, tell it.
  const Outcome list = On(mRecipient, {"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("  transfer: failed, 0 KB of "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  failed: " + reason + "\n"), std::string::npos) << list.out;
  const Outcome transfers = On(mRecipient, {"transfers"});
  ASSERT_EQ(transfers.status, 0) << transfers.err;
  EXPECT_NE(transfers.out.find("  failed: " + reason + "\n"), std::string::npos) << transfers.out;
  Json listed = OnJson(mRecipient, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 1u);
  EXPECT_EQ(listed["parcels"][0]["transfer"]["failure"], reason);
  EXPECT_EQ(OnJson(mRecipient, {"transfers"})["transfers"][0]["failure"], reason);

  // A note in a folder that is no pickup folder is never read.
  const fs::path archive = listed["parcels"][0]["localPath"].get<std::string>();
  EXPECT_EQ(DovranePickupFailure(archive.string()), reason);
  fs::create_directories(mRoot / "elsewhere");
  WriteFile(mRoot / "elsewhere/x.parc.failure", "not ours\n");
  EXPECT_EQ(DovranePickupFailure((mRoot / "elsewhere/x.parc").string()), "");

  // Once it succeeds, the reason is gone with its note.
  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", slip});
  StopServe(serve, "serve");
  ASSERT_EQ(run.status, 0) << run.err;
  listed = OnJson(mRecipient, {"list"});
  ASSERT_EQ(listed["parcels"].size(), 1u);
  EXPECT_FALSE(listed["parcels"][0]["transfer"].contains("failure")) << listed.dump();
  EXPECT_FALSE(fs::exists(archive.string() + ".failure"));
  EXPECT_EQ(On(mRecipient, {"list"}).out.find("failed:"), std::string::npos);
}

TEST_F(PickupCommandTest, APendingPickupWhoseBooksNameAFileElsewhereLeavesThatFileAlone) {
  // Two pickups wait for a sender that did not serve. Then the books are
  // edited by hand (or by whoever can write them): one of the downloads now
  // names a file of the user's outside any pickup folder. Resumed, it used
  // to be downloaded over that file.
  const Json kept = Send({"--name", "Kept"});
  const Json edited = Send({"--name", "Edited"});
  struct Case {
    const char* label;
    const char* book;
    bool asURL;  // the book names the file by its URL, everywhere
  };
  const Case cases[] = {
      {"the pending pickup's path in pickups.rdf", "pickups.rdf", false},
      {"the download's file in transfers.rdf", "transfers.rdf", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path recipient = Profile("recipient" + std::to_string(++number));
    for (const Json* sent : {&kept, &edited}) {
      const Outcome failed =
          On(recipient, {"pickup", "--attempts", "1", (*sent)["slip"].get<std::string>()});
      ASSERT_EQ(failed.status, 1) << failed.err;
    }
    const fs::path victim = mRoot / ("home/taxes" + std::to_string(number) + ".parc");
    WriteFile(victim, "the user's own file");
    std::string books = Slurp(recipient / c.book);
    std::string from;
    const Json pending = OnJson(recipient, {"list"});
    for (const Json& parcel : pending["parcels"]) {
      const std::string path = parcel["localPath"].get<std::string>();
      if (path.ends_with("Edited.parc")) from = path;
    }
    ASSERT_FALSE(from.empty());
    std::string to = victim.string();
    if (c.asURL) {
      // As the program writes them: brackets and spaces escaped.
      const auto escaped = [](const std::string& path) {
        std::string url = "file://";
        for (const char ch : path) {
          if (ch == '[') url += "%5B";
          else if (ch == ']') url += "%5D";
          else if (ch == ' ') url += "%20";
          else url += ch;
        }
        return url;
      };
      from = escaped(from);
      to = escaped(to);
    }
    std::size_t replaced = 0;
    for (std::size_t at = books.find(from); at != std::string::npos;
         at = books.find(from, at + to.size())) {
      books.replace(at, from.size(), to);
      ++replaced;
    }
    ASSERT_GT(replaced, 0u) << books;
    WriteFile(recipient / c.book, books);

    const pid_t sender = StartServe(mSender, "sender-serve");
    const pid_t serve = StartServe(recipient, "recipient-serve");
    const auto keptDone = [&] {
      const Json listed = ParseJson(On(recipient, {"list", "--json"}).out);
      if (!listed.is_object()) return false;
      for (const Json& parcel : listed["parcels"]) {
        if (parcel["localPath"].get<std::string>().ends_with("Kept.parc")) {
          return parcel["pending"] == false;
        }
      }
      return false;
    };
    EXPECT_TRUE(WaitFor(keptDone, std::chrono::seconds(60)));
    EXPECT_EQ(StopServe(serve, "recipient-serve").status, 0);
    StopServe(sender, "sender-serve");
    EXPECT_TRUE(Slurp(victim) == "the user's own file") << "the file was written over";
  }
}

TEST_F(PickupCommandTest, AnArchiveThatWouldFillTheDiskIsNotUnpackedAndLeavesNothing) {
  // A sender who lies: its archive holds a sparse member of 64 MiB (4 KiB
  // of data), and its slip carries that archive's size and digest. 64 MiB is
  // far past the archive's size and the unpacker's slack, and still small
  // enough that a regression fails quickly and harmlessly.
  const Json sent = Send({"--name", "Filler"});
  const fs::path archive = sent["archive"].get<std::string>();
  {
    struct archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, archive.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Filler/disk.img");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 64LL << 20);
    archive_entry_sparse_add_entry(entry, 0, 4096);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    const std::string data(4096, 'd');
    ASSERT_EQ(archive_write_data(writer, data.data(), data.size()), 4096);
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
  }
  ASSERT_LT(fs::file_size(archive), 64u * 1024);
  std::string fingerprint;
  std::string error;
  ASSERT_TRUE(DovraneHashFile(archive.string(), fingerprint, error)) << error;
  amParcelDigest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(std::stoi(fingerprint.substr(7 + 2 * i, 2), nullptr, 16));
  }
  DovraneSlipForm form;
  ASSERT_TRUE(DovraneDecodeSlip(Slurp(sent["slip"].get<std::string>()), form).ok());
  TestSlipPointer forged = FirstEntryOf(form.raw);
  forged.entries[0].size = static_cast<std::uint32_t>(fs::file_size(archive));
  const auto record = amEncodeParcelDigestRecord(digest);
  forged.entries[0].extra.assign(record.begin(), record.end());
  WriteFile(mRoot / "forged.slip", TestArmor(TestForm(11, TestPayload(forged))));

  const pid_t serve = StartServe(mSender, "serve");
  const Outcome run = On(mRecipient, {"pickup", (mRoot / "forged.slip").string()});
  StopServe(serve, "serve");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot be unpacked: the archive holds a sparse file"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("nothing of it is kept"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(Files("recipient", "unpacked")));
}

}  // namespace
