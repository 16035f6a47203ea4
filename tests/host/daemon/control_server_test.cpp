/*
 * Tests the daemon's control socket over real connections made within one process. Requests are
 * handled on the main loop while clients block on threads of their own, so a test must keep the
 * loop running to get an answer: Wait processes events until the client's future is ready, and a
 * finished client posts an empty event to make the loop look again. Tests open mServer with the
 * real operations or with a small handler in their place. The last test feeds the line reader
 * directly, without a server.
 */
#include "host/daemon/dovraneControlServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/session/dovraneCallbacks.h"
#include "host/commands/dovraneContext.h"
#include "host/daemon/dovraneControlClient.h"
#include "host/daemon/dovraneControlProtocol.h"
#include "host/commands/dovraneOperation.h"
#include "platform/threads/nsThreadUtils.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The loop waits for work; a client thread that is done gives it some, so
// the waiting test looks at its predicate again.
void WakeMainLoop() { NS_DispatchToMainThread(NS_NewRunnableFunction([] {})); }

// The whole exchange of one client, run on a thread of its own.
std::future<DovraneJson> Call(const std::string& profile, DovraneJson request,
                              std::vector<DovraneJson>* events = nullptr) {
  // The profile and the request are copied into the thread, but events is only a pointer: the
  // vector must outlive the call and may be read only after Wait has returned, since the thread
  // appends to it until then.
  return std::async(std::launch::async, [profile, request, events] {
    std::string error;
    const int fd = DovraneConnectDaemon(profile, &error);
    if (fd < 0) return DovraneError("no connection: " + error);
    DovraneJson outcome = DovraneCallDaemon(
        fd, request,
        [events](const DovraneJson& event) {
          if (events) events->push_back(event);
        },
        nullptr);
    WakeMainLoop();
    return outcome;
  });
}

// Sends raw bytes and reads the server's whole answer until it closes.
std::future<std::string> Raw(const std::string& profile, std::string bytes) {
  return std::async(std::launch::async, [profile, bytes] {
    std::string error;
    const int fd = DovraneConnectDaemon(profile, &error);
    if (fd < 0) return std::string("no connection");
    DovraneSendAll(fd, bytes.data(), bytes.size());
    std::string answer;
    char buffer[4096];
    // A closed connection (0) and an error (negative) both end the loop, and whatever arrived
    // before that is the answer.
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    ::close(fd);
    WakeMainLoop();
    return answer;
  });
}

template <typename T>
T Wait(std::future<T>& future) {
  // The zero timeout only polls. Blocking on the future here would stop the loop that has to
  // handle the request, and the client would never get its answer.
  EXPECT_TRUE(NS_ProcessEventsUntil(
      [&] { return future.wait_for(0ms) == std::future_status::ready; }, 20s));
  return future.get();
}

// The handler set by OpenWithOperations uses mContext through this, so the context has to live as
// long as the server can deliver requests.
class ControlServerTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mContext.profileDir = Profile().string();
  }
  void TearDown() override {
    // Closed first, while the platform and its main loop, on which requests run, are still there.
    mServer.Close();
    PlatformTest::TearDown();
  }
  // A server whose requests go to the operations, as the daemon's do.
  void OpenWithOperations(uid_t owner = ::getuid()) {
    std::ostringstream errors;
    // A failed ASSERT leaves only this helper; the calling test goes on and meets the closed
    // server in its own checks.
    ASSERT_TRUE(mServer.Open(
        Profile().string(), owner,
        [this](const DovraneJson& request, std::shared_ptr<DovraneOperationSink> sink) {
          DovraneStartRequest(mContext, request, sink);
        },
        errors))
        << errors.str();
  }

  // Declared before mServer and therefore destroyed after it, so the server goes before the
  // context its handler refers to.
  DovraneContext mContext;
  DovraneControlServer mServer;
};

TEST_F(ControlServerTest, TheSocketIsTheOwnersOnly) {
  OpenWithOperations();
  struct stat folder {};
  struct stat socket {};
  // lstat does not follow links, so the type and mode are those of the entry itself and a link in
  // its place would be seen.
  ASSERT_EQ(::lstat(DovraneControlFolder(Profile().string()).c_str(), &folder), 0);
  ASSERT_EQ(::lstat(DovraneControlPath(Profile().string()).c_str(), &socket), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  // The mask includes the set-user, set-group and sticky bits, so these must be clear as well.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 07777, 0600u);
  mServer.Close();
  EXPECT_FALSE(fs::exists(DovraneControlPath(Profile().string()))) << "closing removes it";

  // An open folder of the name is made private; a link in its place is
  // refused, whatever it points at.
  ASSERT_EQ(::chmod(DovraneControlFolder(Profile().string()).c_str(), 0755), 0);
  OpenWithOperations();
  ASSERT_EQ(::lstat(DovraneControlFolder(Profile().string()).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  mServer.Close();
  fs::remove_all(DovraneControlFolder(Profile().string()));
  fs::create_directory(mRoot / "elsewhere");
  fs::create_directory_symlink(mRoot / "elsewhere", DovraneControlFolder(Profile().string()));
  std::ostringstream errors;
  // The handler can be empty because opening has to fail before there is anything to connect to.
  EXPECT_FALSE(mServer.Open(Profile().string(), ::getuid(), {}, errors));
  EXPECT_NE(errors.str().find("is not a folder"), std::string::npos) << errors.str();
  // A refusal that came only after the socket was made would leave it behind the link.
  EXPECT_TRUE(fs::is_empty(mRoot / "elsewhere"));
}

TEST_F(ControlServerTest, ThePeerCheckTellsTheOwnerFromAnyoneElse) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends of the pair belong to this process, so the peer's user is our own. Asking for the
  // next user id plays the stranger without needing a second account.
  EXPECT_TRUE(DovranePeerIsOwner(pair[0], ::getuid()));
  EXPECT_FALSE(DovranePeerIsOwner(pair[0], ::getuid() + 1));
  ::close(pair[0]);
  ::close(pair[1]);
  int notSocket[2];
  ASSERT_EQ(::pipe(notSocket), 0);
  EXPECT_FALSE(DovranePeerIsOwner(notSocket[0], ::getuid())) << "no credentials: refused";
  ::close(notSocket[0]);
  ::close(notSocket[1]);

  // A server for another user answers us with a refusal, and nothing runs.
  bool ran = false;
  std::ostringstream errors;
  ASSERT_TRUE(mServer.Open(
      Profile().string(), ::getuid() + 1,
      [&ran](const DovraneJson&, std::shared_ptr<DovraneOperationSink> sink) {
        ran = true;
        sink->Finish(DovraneResult({}));
      },
      errors));
  auto answer = Call(Profile().string(), {{"op", "list"}});
  const DovraneJson outcome = Wait(answer);
  EXPECT_NE(DovraneOutcomeExit(outcome), 0);
  EXPECT_NE(outcome.dump().find("refused"), std::string::npos) << outcome.dump();
  EXPECT_FALSE(ran);
}

TEST_F(ControlServerTest, EventsComeBeforeTheOutcome) {
  std::ostringstream errors;
  ASSERT_TRUE(mServer.Open(
      Profile().string(), ::getuid(),
      [](const DovraneJson& request, std::shared_ptr<DovraneOperationSink> sink) {
        EXPECT_TRUE(NS_IsMainThread()) << "requests run on the main loop";
        for (int i = 0; i < 3; ++i) sink->Event({{"event", "progress"}, {"done", i}});
        sink->Finish(DovraneResult({{"echo", request["args"]["text"]}}));
        sink->Event({{"event", "late"}});  // after the outcome: dropped
      },
      errors));
  std::vector<DovraneJson> events;
  // Requests are single lines, so the line break in the text has to travel escaped inside the JSON
  // and come back as a real one; the accented letter checks that UTF-8 survives.
  auto answer = Call(Profile().string(),
                     {{"op", "echo"}, {"args", {{"text", "line\nbreak \xc3\xa9"}}}}, &events);
  const DovraneJson outcome = Wait(answer);
  EXPECT_EQ(outcome, DovraneResult({{"echo", "line\nbreak \xc3\xa9"}}));
  // Exactly three: the event sent after Finish must not reach the client.
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]["done"], i);
}

TEST_F(ControlServerTest, BadRequestsGetAnErrorAndTheServerGoesOn) {
  OpenWithOperations();
  struct Case {
    const char* label;
    std::string bytes;
    const char* said;
  };
  // The expected words are looked up in the raw answer, where quotes inside a JSON string are
  // escaped, hence the backslashes around op. The last case never ends its line, so the server has
  // to refuse by length without waiting for a line end.
  const Case cases[] = {
      {"not JSON", "{\"op\": \n", "not JSON"},
      {"not an object", "[1, 2, 3]\n", "not an object"},
      {"no op", "{\"args\": {}}\n", "needs an \\\"op\\\""},
      {"an op that is not a string", "{\"op\": 7}\n", "needs an \\\"op\\\""},
      {"an unknown op", "{\"op\": \"format-disk\"}\n", "unknown request"},
      {"args that are no object", "{\"op\": \"list\", \"args\": [1]}\n", "must be an object"},
      {"an argument of the wrong kind", "{\"op\": \"remove\", \"args\": {\"uri\": 5}}\n",
       "must be a string"},
      {"too long", std::string(kDovraneMaxRequestLine + 10, ' ') + "\n", "longer than"},
      {"too long without a line end", std::string(kDovraneMaxRequestLine + 10, 'x'),
       "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = Raw(Profile().string(), c.bytes);
    const std::string text = Wait(answer);
    // The one-line check below would pass for an empty answer, as find and size() - 1 then give
    // the same value.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    DovraneJson outcome;
    std::string error;
    ASSERT_TRUE(DovraneParse(text, outcome, error)) << text;
    EXPECT_EQ(DovraneOutcomeExit(outcome), kDovraneExitUsage) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
  // Still serving.
  auto answer = Call(Profile().string(), {{"op", "nothing-such"}});
  EXPECT_NE(Wait(answer).dump().find("unknown request"), std::string::npos);
}

TEST_F(ControlServerTest, AClientThatLeavesDoesNotStopItsWork) {
  // Holds the sink after the handler returns, which keeps the request unfinished for as long as
  // the test wants.
  std::shared_ptr<DovraneOperationSink> kept;
  std::ostringstream errors;
  ASSERT_TRUE(mServer.Open(
      Profile().string(), ::getuid(),
      [&kept](const DovraneJson&, std::shared_ptr<DovraneOperationSink> sink) { kept = sink; },
      errors));
  std::string error;
  const int fd = DovraneConnectDaemon(Profile().string(), &error);
  ASSERT_GE(fd, 0) << error;
  const std::string line = "{\"op\": \"pickup\"}\n";
  ASSERT_TRUE(DovraneSendAll(fd, line.data(), line.size()));
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return kept != nullptr; }, 10s));
  EXPECT_FALSE(kept->Gone());
  ::close(fd);
  // The socket's thread sees the client go; a ticking timer keeps the loop
  // looking.
  nsCOMPtr<nsITimer> ticker = DovraneStartTimer(5, true, [] {});
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return kept->Gone(); }, 10s));
  ticker->Cancel();
  // The operation reports into the void and finishes; the server is fine.
  kept->Event({{"event", "progress"}});
  kept->Finish(DovraneResult({}));
  kept.reset();
  // Broken JSON is answered without calling the handler, which would only store the sink and leave
  // the client waiting.
  auto answer = Raw(Profile().string(), "{\"op\"\n");
  EXPECT_NE(Wait(answer).find("not JSON"), std::string::npos);
}

TEST_F(ControlServerTest, TwentyClientsAtOnceEachGetTheirOwnAnswer) {
  std::ostringstream errors;
  // A plain int is enough: the handler runs on the main loop, in the same thread that reads the
  // count at the end.
  int served = 0;
  ASSERT_TRUE(mServer.Open(
      Profile().string(), ::getuid(),
      [&served](const DovraneJson& request, std::shared_ptr<DovraneOperationSink> sink) {
        ++served;
        // Answered later, from the loop, so the requests overlap.
        const DovraneJson echo = request["args"];
        // The handler has returned by the time this runs, so the sink and the arguments are
        // captured by value.
        NS_DispatchToMainThread(NS_NewRunnableFunction([sink, echo] {
          sink->Event({{"event", "progress"}, {"n", echo["n"]}});
          sink->Finish(DovraneResult(echo));
        }));
      },
      errors));
  std::vector<std::future<DovraneJson>> answers;
  // Given its full size at once, because each client keeps a pointer to its element; a vector that
  // grew would move the elements under the running threads.
  std::vector<std::vector<DovraneJson>> events(20);
  for (int n = 0; n < 20; ++n) {
    answers.push_back(Call(Profile().string(), {{"op", "echo"}, {"args", {{"n", n}}}}, &events[n]));
  }
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Wait(answers[n]), DovraneResult({{"n", n}}));
    ASSERT_EQ(events[n].size(), 1u);
    EXPECT_EQ(events[n][0]["n"], n);
  }
  EXPECT_EQ(served, 20);
}

// The 237 characters of input are cut into pieces of 1 up to 237. With a limit of 50, both lines
// that start with a hundred x are too long. The carriage return is stripped, the empty line counts
// as a line, and "partial" is not handed out because its line end never comes.
TEST(ControlLineReader, GivesTheSameLinesInEveryChunkSize) {
  const std::string big(100, 'x');
  const std::string input = "first\r\n\nsecond\n" + big + "\n" + big + "and more\nlast\npartial";
  for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    DovraneLineReader reader(50);
    std::vector<std::string> lines;
    int oversized = 0;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      reader.Add(input.data() + at, std::min(chunk, input.size() - at));
      std::string line;
      bool tooLong = false;
      // One piece may complete several lines, or none, so the reader is emptied after each Add;
      // the largest piece delivers all six at once.
      while (reader.Next(line, tooLong)) {
        if (tooLong) {
          ++oversized;
        } else {
          lines.push_back(line);
        }
      }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "second", "last"}));
    EXPECT_EQ(oversized, 2) << "each long line reported once";
  }
}

}  // namespace
