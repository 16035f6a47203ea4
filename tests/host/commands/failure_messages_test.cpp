/*
 * Checks the words and exit status a user gets when a download or a servant fails, mostly by
 * running the real program. The fixture sends one parcel and keeps its slip, port and key. A test
 * then puts a scripted peer, the real serve or nothing at all on that port and runs a pickup from
 * a new recipient profile. The two tests at the end call the functions that describe failures
 * directly, without a program.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/output/dovraneDownloadFailure.h"
#include "siblings/pickup/amPickupFailures.h"
#include "tests/host/program_test_support.h"
#include "tests/host/slip_test_support.h"
#include "tests/siblings/scripted_servant.h"

namespace {

using namespace program_test;

// What a user reads when a pickup or a servant fails: the real program,
// its sender's slip pointing at a peer on loopback that answers wrongly on
// purpose, and the words it ends with.
class FailureMessagesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
    mPort = FreePort();
    // Has to come before the send: the slip names the port that is set at that time, and the
    // scripted peers listen on mPort.
    ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(mPort)}).status, 0);
    const fs::path source = MakeFiles("source", {{"Trip/notes.txt", 40000}});
    mSent = OnJson(mSender, {"send", (source / "Trip").string()});
    mSize = mSent["size"].get<std::size_t>();
    // Kept apart from the parcel's folder, which a removal deletes.
    mSlip = mRoot / "sent.slip";
    fs::copy_file(mSent["slip"].get<std::string>(), mSlip);
    // The sender's key pair: a scripted peer that shows it passes the pin.
    mSenderPem = Slurp(mSender / "servant-key.pem");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // key.
    ASSERT_FALSE(mSenderPem.empty());
  }

  // A new recipient's pickup of the sent slip with `attempts` ("" for the
  // default), given up after `patience`: its outcome, killed (status
  // 128 + 9) when it was still running then.
  Outcome Pickup(const std::string& attempts, std::chrono::seconds patience) {
    // A new profile for each call, so that nothing remembered from an earlier failed pickup
    // changes the count of attempts or the message.
    const fs::path recipient = Profile("recipient" + std::to_string(++mRecipients));
    mRecipient = recipient;
    std::vector<std::string> arguments{"--profile", recipient.string(), "pickup"};
    if (!attempts.empty()) arguments.insert(arguments.end(), {"--attempts", attempts});
    arguments.push_back(mSlip.string());
    const std::string name = "pickup" + std::to_string(mRecipients);
    const pid_t pid = Start(arguments, name);
    // Returns as soon as the program ends or announces a retry, whichever is first. A pickup that
    // will go on waiting is thus cut short without using up the patience.
    WaitFor([&] { return Ended(pid) || Said(name, "trying again at"); }, patience);
    // Still running means that it was waiting for a retry or that the patience ran out. Finish
    // then reports 128 + 9 = 137.
    if (!Ended(pid)) ::kill(pid, SIGKILL);
    return Finish(pid, name);
  }
  // Whether a started program has ended, leaving it to Finish to collect.
  static bool Ended(pid_t pid) {
    // Zeroed because waitid also returns 0 when WNOHANG finds no ended child. si_pid then stays 0
    // and differs from pid, which is how the two cases are told apart. WNOWAIT leaves the ended
    // child in place for Finish.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  bool Said(const std::string& name, const std::string& words) const {
    // Reads the error file while the program may still be writing it. A line that is only half
    // there is not found yet, and WaitFor asks again.
    return Slurp(mRoot / (name + ".err")).find(words) != std::string::npos;
  }

  fs::path mSender;
  std::uint16_t mPort = 0;
  Json mSent;
  fs::path mSlip;
  // The parcel's size as the send reported it. The scripted answers need it to state byte ranges
  // that fit.
  std::size_t mSize = 0;
  std::string mSenderPem;
  // Numbers the profiles and output files of the pickups, so that no two share a name.
  int mRecipients = 0;
  fs::path mRecipient;  // the last pickup's
};

TEST_F(FailureMessagesTest, AServantFaultThatARetryCannotCureIsNamedAndEndsThePickupAtOnce) {
  // A second profile supplies a working key pair that is not the one the slip was made with.
  const fs::path stranger = Profile("stranger");
  ASSERT_EQ(On(stranger, {"send", MakeFiles("other", {{"x.txt", 10}}).string() + "/x.txt"}).status,
            0);
  const std::string strangerPem = Slurp(stranger / "servant-key.pem");
  ASSERT_FALSE(strangerPem.empty());
  // Byte ranges include their last byte: a parcel of 1000 bytes is "bytes 0-999/1000".
  const std::string last = std::to_string(mSize - 1);
  // As long as the parcel, so that in the answers that carry it the length is right and only the
  // header is wrong.
  const std::string body = Pattern(mSize, 7);
  struct Case {
    const char* label;
    // Points at strangerPem or mSenderPem, both of which outlive the list of cases.
    const std::string* pem;
    bool tls;
    std::string answer;
    std::size_t flood;
    std::vector<std::string> words;  // all in the one-line error
  };
  // Most answers are right except for one thing. The endless body states the proper range but no
  // Content-Length, so the excess shows only as the bytes arrive. The shifted range fits its own
  // length: for a parcel of 1000 bytes it says "bytes 1-1000/1001", still 1000 bytes, and only the
  // start is not what was asked for.
  const std::vector<Case> cases = {
      {"another key",
       &strangerPem,
       true,
       "HTTP/1.1 200 OK\r\n\r\n",
       0,
       {"is not the sender's servant", "another key", "the connection was refused",
        "someone may be intercepting"}},
      {"random bytes", &mSenderPem, false, "", 1 << 16, {"is not the sender's servant", "TLS"}},
      {"random bytes inside TLS", &mSenderPem, true, "", 1 << 16, {"no HTTP answer"}},
      {"an endless body",
       &mSenderPem,
       true,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + last + "/" +
           std::to_string(mSize) + "\r\n\r\n",
       8u << 20,
       {"sent more than the parcel holds"}},
      {"a shifted Content-Range",
       &mSenderPem,
       true,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1-" + std::to_string(mSize) + "/" +
           std::to_string(mSize + 1) + "\r\nContent-Length: " + std::to_string(mSize) + "\r\n\r\n" +
           body,
       0,
       {"another part of the parcel than was asked for"}},
      {"a redirect",
       &mSenderPem,
       true,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1:9/x\r\n"
       "Content-Length: 0\r\n\r\n",
       0,
       {"a redirect", "HTTP 301", "not followed"}},
      {"a gzip body",
       &mSenderPem,
       true,
       "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\nContent-Range: bytes 0-" + last +
           "/" + std::to_string(mSize) + "\r\nContent-Length: " + std::to_string(mSize) +
           "\r\n\r\n" + body,
       0,
       {"encoded (compressed)"}},
      {"an 8 MB header",
       &mSenderPem,
       true,
       "HTTP/1.1 206 Partial Content\r\nX-Fill: " + std::string(8u << 20, 'h') + "\r\n\r\n",
       0,
       {"head is far too large"}},
  };
  for (const Case& c : cases) {
    // Made anew for each case and destroyed at the end of the loop's body, because the next peer
    // needs the same port.
    ScriptedServant peer(*c.pem, {c.tls, c.answer, c.flood}, mPort);
    ASSERT_TRUE(peer.Ready()) << c.label;
    // Both ways must end alike: when a retry is pointless, the number of attempts allowed makes no
    // difference.
    for (const char* attempts : {"", "1"}) {
      SCOPED_TRACE(std::string(c.label) + (*attempts ? ", --attempts 1" : ", default attempts"));
      // The first retry would come 30 s later: an end within 20 s shows
      // that none was waited for.
      const Outcome run = Pickup(attempts, std::chrono::seconds(20));
      EXPECT_EQ(run.status, 1) << run.err;
      // "1 time" has to hold with the default attempts too, which shows that the pickup gave up by
      // choice and not because its attempts ran out.
      EXPECT_NE(run.err.find("the download failed 1 time, and trying again cannot help: "),
                std::string::npos)
          << run.err;
      for (const std::string& words : c.words) {
        EXPECT_NE(run.err.find(words), std::string::npos) << words << " in: " << run.err;
      }
      // The advice to run it again would contradict "trying again cannot help", so the two must
      // not appear together.
      EXPECT_EQ(run.err.find("run the same pickup again"), std::string::npos) << run.err;
      // Users get words, not the internal names of error codes.
      EXPECT_EQ(run.err.find("NS_ERROR"), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

TEST_F(FailureMessagesTest, AServantFaultThatARetryMayCureIsNamedWithTheAdviceToGoOn) {
  struct Case {
    const char* label;
    bool serve;  // a peer answers at all
    std::string answer;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"a 429", true, "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n",
       "the sender's servant is busy (HTTP 429"},
      {"nothing listening", false, "", "the sender's servant is not running"},
  };
  for (const Case& c : cases) {
    // Left empty when nothing is to listen. The port then stays unbound and the connection is
    // refused.
    std::unique_ptr<ScriptedServant> peer;
    if (c.serve) {
      peer = std::make_unique<ScriptedServant>(mSenderPem,
                                               ScriptedServant::Script{true, c.answer, 0}, mPort);
      ASSERT_TRUE(peer->Ready()) << c.label;
    }
    {
      SCOPED_TRACE(std::string(c.label) + ", --attempts 1");
      const Outcome run = Pickup("1", std::chrono::seconds(20));
      EXPECT_EQ(run.status, 1) << run.err;
      // With a single attempt the pickup ends and reports its last reason in brackets. The default
      // attempts below use another wording, since there the pickup has not ended.
      EXPECT_NE(run.err.find("the download failed 1 time (last: " + c.words), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("run the same pickup again to go on"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("cannot help"), std::string::npos) << run.err;
    }
    {
      // With the default attempts it says why and when it tries again, and
      // goes on waiting for that.
      SCOPED_TRACE(std::string(c.label) + ", default attempts");
      const Outcome run = Pickup("", std::chrono::seconds(20));
      // 128 + SIGKILL means that Pickup had to kill it: the program was still waiting for its next
      // attempt and had not given up.
      EXPECT_EQ(run.status, 128 + SIGKILL) << "still trying: " << run.err;
      EXPECT_NE(run.err.find("the download failed: " + c.words), std::string::npos) << run.err;
      // In local time (the tests' zone is UTC), as the text forms tell times.
      EXPECT_TRUE(std::regex_search(
          run.err, std::regex("; trying again at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000")))
          << run.err;
    }
  }
}

TEST_F(FailureMessagesTest, ARemovedParcelEndsThePickupWithoutTheAdviceToRunItAgain) {
  const pid_t serve = StartServe(mSender, "serve");
  // Removed while serve is running, so the servant is there to answer and the parcel is what is
  // missing. The slip still exists because SetUp copied it elsewhere.
  ASSERT_EQ(On(mSender, {"remove", mSent["uri"].get<std::string>()}).status, 0);
  for (const char* attempts : {"", "1"}) {
    SCOPED_TRACE(*attempts ? "--attempts 1" : "default attempts");
    const Outcome run = Pickup(attempts, std::chrono::seconds(20));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("trying again cannot help: the sender's servant does not offer this "
                           "parcel (it was removed or has expired); ask its sender to send it"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("run the same pickup again"), std::string::npos) << run.err;
    // The one step it leaves to the user works as it says.
    const std::size_t from = run.err.find("`dovrane remove ");
    const std::size_t to = run.err.find("` forgets this pickup");
    // Both marks must be found, and in this order, or the arithmetic below would run on npos or a
    // negative length.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << run.err;
    // "`dovrane remove " is 16 characters long, so the address starts at from + 16 and runs up to
    // the closing backquote at to.
    const std::string uri = run.err.substr(from + 16, to - from - 16);
    // The failed pickup is still tracked, which is why the message has to tell the user how to
    // forget it.
    ASSERT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 1u);
    const Outcome removed = On(mRecipient, {"remove", uri});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(OnJson(mRecipient, {"list"})["parcels"].size(), 0u);
  }
  {
    // Through the recipient's own dovrane serve, which would go on trying.
    SCOPED_TRACE("through dovrane serve");
    const fs::path recipient = Profile("served");
    // With serve running on the recipient's side, the pickup must still end with the final error
    // and not leave the user with a promise to keep trying.
    const pid_t daemon = StartServe(recipient, "served");
    const Outcome run = On(recipient, {"pickup", mSlip.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("trying again cannot help: the sender's servant does not offer this "
                           "parcel"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("keeps trying"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("forgets this pickup"), std::string::npos) << run.err;
    StopServe(daemon, "served");
  }
  StopServe(serve, "serve");
}

TEST_F(FailureMessagesTest, ASlipThatLeadsToNoParcelIsRefusedBeforeAnythingIsTracked) {
  TestSlipEntry entry;
  entry.name = "Trip.parc";
  entry.size = static_cast<std::uint32_t>(mSize);
  entry.count = 1;
  entry.modified = 1798000000000000LL;
  // Far in the future, so that an expired parcel can't be the reason for a refusal. The loop below
  // also checks that the word does not appear.
  entry.expires = 4102444800000000LL;  // 2100
  struct Case {
    const char* label;
    std::string location;
    bool entries;
    std::vector<std::string> words;
  };
  // One thing is wrong in each case: the first has the real location but no entries, the others
  // have a good entry and a location that leads to no servant.
  const std::vector<Case> cases = {
      {"no entries",
       mSent["location"].get<std::string>(),
       false,
       {"the slip names no parcel file (it has no entries)"}},
      {"a file location",
       "file:///etc/Trip.stub?parc=Trip.parc",
       true,
       {"file:///etc/Trip.stub", "is no pickup:// address"}},
      {"an http location",
       "http://127.0.0.1:" + std::to_string(mPort) + "/F/Trip.stub?parc=Trip.parc",
       true,
       {"http://127.0.0.1", "is no pickup:// address"}},
      {"a host that is no servant id",
       "pickup://peer.example/F/Trip.stub?parc=Trip.parc",
       true,
       {"peer.example is no servant id", "ask its sender for the slip again"}},
  };
  // Shared by all cases, so the one listing at the end covers every refused pickup.
  const fs::path recipient = Profile("recipient");
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSlipPointer pointer;
    pointer.location = c.location;
    if (c.entries) pointer.entries.push_back(entry);
    const fs::path slip = mRoot / ("odd" + std::to_string(++made) + ".slip");
    // Built from the inside out: the payload is wrapped in a form and the form in the text armor
    // that a slip file holds.
    WriteFile(slip, TestArmor(TestForm(11, TestPayload(pointer))));
    for (const char* attempts : {"", "1"}) {
      std::vector<std::string> arguments{"pickup", slip.string()};
      // Position 1 puts the option right after the command: pickup --attempts 1 odd1.slip.
      if (*attempts) arguments.insert(arguments.begin() + 1, {"--attempts", attempts});
      const Outcome run = On(recipient, arguments);
      EXPECT_EQ(run.status, 1) << run.err;
      for (const std::string& words : c.words) {
        EXPECT_NE(run.err.find(words), std::string::npos) << words << " in: " << run.err;
      }
      for (const char* wrong : {"expired", "NS_ERROR"}) {
        EXPECT_EQ(run.err.find(wrong), std::string::npos) << run.err;
      }
    }
  }
  EXPECT_EQ(OnJson(recipient, {"list"})["parcels"].size(), 0u) << "nothing was tracked";
}

TEST_F(FailureMessagesTest, AServantPortInUseIsNamedWithWhatToDo) {
  // Another program holds the port that the sender's slips name.
  ScriptedServant other(mSenderPem, {false, "", 0}, mPort);
  // The port has to be taken before serve is started, or serve would bind it and keep running.
  ASSERT_TRUE(other.Ready());
  const Outcome run = On(mSender, {"serve"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string port = std::to_string(mPort);
  // The message has to name the address and port that failed and also the setting that changes
  // them.
  for (const std::string& words :
       {"cannot serve on 127.0.0.1 port " + port, "port " + port + " on 127.0.0.1 is in use",
        std::string("dovrane config dovrane.servant.port PORT")}) {
    EXPECT_NE(run.err.find(words), std::string::npos) << words << " in: " << run.err;
  }
  EXPECT_EQ(run.err.find("NS_ERROR"), std::string::npos) << run.err;
}

TEST_F(FailureMessagesTest, AnAnnounceListBrokenByHandIsNamedWithWhatToDo) {
  // prefs.js edited while the program was closed: the servant will not
  // name endpoints it cannot read, and says which setting stops it.
  std::string prefs = Slurp(mSender / "prefs.js");
  // Added to what the file holds already, so the profile keeps its port and key settings. The
  // config command checks a list before storing it, which is why an unreadable one is written in
  // by hand.
  prefs += "user_pref(\"dovrane.servant.announce\", \"fe80::1%lo, junk\");\n";
  WriteFile(mSender / "prefs.js", prefs);
  const fs::path source = MakeFiles("more", {{"b.txt", 100}});
  // Both commands need the endpoints, serve to offer them and send to write them into a slip, so
  // both have to stop with the same explanation.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"serve"},
        std::vector<std::string>{"send", (source / "b.txt").string()}}) {
    SCOPED_TRACE(command.front());
    const Outcome run = On(mSender, command);
    EXPECT_EQ(run.status, 1) << run.err;
    // The broken value is quoted as it stands in the file, so the user can find it there.
    for (const char* words : {"dovrane.servant.announce holds 'fe80::1%lo, junk'",
                              "`dovrane config dovrane.servant.announce"}) {
      EXPECT_NE(run.err.find(words), std::string::npos) << words << " in: " << run.err;
    }
    EXPECT_EQ(run.err.find("NS_ERROR"), std::string::npos) << run.err;
  }
}

TEST(DovraneDownloadFailure, TellsWhatARetryCanCure) {
  struct Case {
    nsresult status;
    bool retryHelps;
  };
  // A retry is worth it when the same request may get another answer later, as with a busy servant
  // or a lost connection. It is not when the answer would stay the same, as with a wrong key or a
  // redirect. The unspecific NS_ERROR_FAILURE counts as curable, so an unknown cause does not end
  // a pickup for good.
  const Case cases[] = {
      {NS_ERROR_CONNECTION_REFUSED, true},
      {NS_ERROR_NET_TIMEOUT, true},
      {NS_ERROR_NET_RESET, true},
      {NS_ERROR_FILE_NOT_FOUND, false},
      {NS_ERROR_MALFORMED_URI, false},
      {NS_ERROR_FAILURE, true},
      {NS_ERROR_UNKNOWN_HOST, false},
      // What the servant would answer the same again, and what it may not.
      {amPickupHttpFailure(503), true},
      {NS_ERROR_SERVANT_BUSY, true},
      {amPickupHttpFailure(429), true},
      {amPickupHttpFailure(500), true},
      {amPickupHttpFailure(416), true},
      {amPickupHttpFailure(301), false},
      {amPickupHttpFailure(403), false},
      {AM_ERROR_SERVANT_KEY_MISMATCH, false},
      {AM_PICKUP_ERROR_NOT_TLS, false},
      {AM_PICKUP_ERROR_TOO_MUCH, false},
      {AM_PICKUP_ERROR_HUGE_HEADER, false},
      // The sender may come online, or open its router.
      {AM_PICKUP_ERROR_UNREACHABLE, true},
  };
  for (const Case& c : cases) {
    // Adds the error's name to a failure, since the cases have no labels of their own.
    SCOPED_TRACE(NS_ErrorName(c.status));
    const DovraneDownloadFailure failure = DovraneDescribeDownloadFailure(c.status);
    EXPECT_EQ(failure.retryHelps, c.retryHelps);
    EXPECT_FALSE(failure.reason.empty());
  }
}

TEST(DovraneDownloadFailure, AnUnreachableSenderIsNamedWithWhatWasTried) {
  struct Case {
    // The addresses that were tried, already written out as text. When there are none, the message
    // has to read well without the list.
    const char* tried;
    const char* words;
  };
  const Case cases[] = {
      {"10.2.0.10 port 4433, 2a0f:5::10 port 4433",
       "the sender cannot be reached from your network (tried 10.2.0.10 port 4433, 2a0f:5::10 "
       "port 4433; none answered)"},
      {"", "the sender cannot be reached from your network (none of its servant's addresses "
           "answered)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tried);
    const DovraneDownloadFailure failure =
        DovraneDescribeDownloadFailure(AM_PICKUP_ERROR_UNREACHABLE, c.tried);
    // rfind with position 0 matches only at the start, so the reason must begin with these words
    // but may go on after them.
    EXPECT_EQ(failure.reason.rfind(c.words, 0), 0u) << failure.reason;
    // Two ways to the same message, which must not drift apart.
    EXPECT_EQ(DovraneDescribeUnreachableSender(c.tried).reason, failure.reason);
    EXPECT_TRUE(failure.retryHelps);
  }
  // A refusal is something there answering: it keeps its own words.
  EXPECT_EQ(DovraneDescribeDownloadFailure(NS_ERROR_CONNECTION_REFUSED, "10.2.0.10 port 4433")
                .reason.find("cannot be reached"),
            std::string::npos);
}

}  // namespace
