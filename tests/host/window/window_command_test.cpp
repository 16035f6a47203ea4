// `dovrane window` and -dovrane against the real program: the daemon they
// start, the page it serves, and what they say when it cannot.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// A loopback socket bound (and listening) on a port of the kernel's choice.
struct HeldPort {
  // A port number of 0 in the zeroed address asks the kernel for a free one. `port` stays 0 when a
  // step fails, so tests check that it is above 0 before they use it.
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the number exists only once bind has succeeded, and getsockname is what
    // reads it back. Nothing here accepts; a client's connection just waits in the backlog unless
    // someone like MuteServant takes it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  // Closing frees the port, so the object has to outlive each run that is meant to find the port
  // taken.
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// The first line of an HTTP answer to a GET from loopback.
std::string StatusLine(int port, const std::string& target) {
  // Sends no cookie and no key, so the answer depends on the target alone. The result is empty
  // when the connection is refused, which is also how a test sees that the daemon has gone.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE would
    // end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[512];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // Without a line break in the answer, find gives npos and substr returns all that was read, so
  // an empty answer stays empty.
  return answer.substr(0, answer.find("\r\n"));
}

// The caller owns the descriptor it gets and has to close it; -1 means there was no connection and
// nothing is left open.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a connection says until it closes or `seconds` pass.
std::string ReadToEnd(int fd, int seconds) {
  // The result does not tell whether the peer closed or the time ran out. A caller that wants a
  // complete answer sends "Connection: close", so that the server's close ends the loop well
  // before the deadline.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd polled{fd, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop look at the deadline again even when the peer
    // stays silent.
    if (::poll(&polled, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the peer's orderly close and a negative value an error; both end the reading with
    // what has come so far.
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

// A servant that takes connections and says nothing: each is held for a
// while, then closed.
class MuteServant {
 public:
  // One thread both accepts and holds, so connections are served one after another and later ones
  // wait in the backlog. Both waits are short (50 ms and 20 ms) and look at mStop, so the
  // destructor need not sit out a long hold.
  explicit MuteServant(std::chrono::milliseconds hold) : mHold(hold) {
    mThread = std::thread([this] {
      while (!mStop.load()) {
        pollfd polled{mPort.fd, POLLIN, 0};
        if (::poll(&polled, 1, 50) <= 0) continue;
        const int taken = ::accept4(mPort.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken < 0) continue;
        // Counted before the hold begins, so once Taken() is above 0 a client is connected and
        // gets no answer.
        ++mTaken;
        const auto until = std::chrono::steady_clock::now() + mHold;
        while (!mStop.load() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(taken);
      }
    });
  }
  ~MuteServant() {
    // The flag has to be set before the join, or the thread would never leave its loop. The join
    // also comes before mPort is destroyed, since the thread polls that descriptor up to its last
    // round.
    mStop = true;
    mThread.join();
  }
  int Port() const { return mPort.port; }
  int Taken() const { return mTaken.load(); }

 private:
  HeldPort mPort;
  std::chrono::milliseconds mHold;
  std::atomic<bool> mStop{false};
  std::atomic<int> mTaken{0};
  // Started in the constructor's body, when the port, the hold and both atomics that it reads are
  // already initialised.
  std::thread mThread;
};

// The processor time a process has used, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. Searching for the last one finds its true end, and close + 2 then skips the
  // parenthesis and the space, so that reading starts at the state.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoull(field);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, a utime of 30 and a stime of 20 make
  // 0.5 seconds.
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool Gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  if (::kill(pid, 0) != 0) return true;
  // A daemon whose parent went is reaped by whoever adopted it; until then
  // it shows as a zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  // In "1234 (dovrane) Z 1" the state letter stands two places after the closing parenthesis. If
  // the file vanished in the meantime the line is empty, and the answer is false until the next
  // call, when kill fails.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class WindowCommandTest : public ProgramTest {
 protected:
  void TearDown() override {
    for (pid_t pid : mDaemons) Stop(pid);
    ProgramTest::TearDown();
  }
  // No desktop: the window's URL is printed, never handed to a browser.
  Outcome Window(const fs::path& profile, const char* how = "window") {
    return On(profile, {how}, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  }
  // The daemon a window run started (remembered for the clean-up); 0 if none.
  pid_t Started(const Outcome& run) {
    // Call this after each run that may have started a daemon, even when the pid is of no
    // interest: the call is what enters the daemon in mDaemons.
    std::smatch match;
    if (!std::regex_search(run.out, match,
                           std::regex(R"(Started dovrane serve for this profile \(pid (\d+))"))) {
      return 0;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(match[1]));
    mDaemons.insert(pid);
    return pid;
  }
  void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    // The daemon is no child of the test, so it cannot be waited for with waitpid; its end is seen
    // by asking Gone repeatedly.
    EXPECT_TRUE(WaitFor([pid] { return Gone(pid); })) << "dovrane serve " << pid << " stays";
    mDaemons.erase(pid);
  }
  static std::string Url(const Outcome& run) {
    // The token and the key must each be exactly 64 lower-case hex digits, or the result is empty.
    // TokenOf, KeyOf and PortOf rely on this shape, so tests check for an empty URL before they
    // take it apart.
    std::smatch match;
    return std::regex_search(run.out, match,
                             std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}#key=[0-9a-f]{64})"))
               ? match.str()
               : std::string();
  }
  static std::string TokenOf(const std::string& url) {
    // 7 is the length of "?token="; the token runs from there to the '#' that begins the fragment.
    const std::size_t at = url.find("?token=") + 7;
    return url.substr(at, url.find('#') - at);
  }
  static std::string KeyOf(const std::string& url) { return url.substr(url.find("#key=") + 5); }
  static int PortOf(const std::string& url) {
    // stoi stops at the first character that is no digit, so "41234/?token=..." gives 41234.
    return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  }

  std::set<pid_t> mDaemons;  // detached daemons to stop
};

TEST_F(WindowCommandTest, TheFlagStartsServeOnceAndEveryRunOpensItsPage) {
  const fs::path profile = Profile("me");
  // What a killed run left in the staging folder goes when the next starts.
  fs::create_directories(profile / "staging" / "0011223344556677");
  std::ofstream(profile / "staging" / "0011223344556677" / "photo.jpg") << "left";

  Outcome run = Window(profile, "-dovrane");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("window: chrome://dovrane/content/dovrane.xul"), std::string::npos)
      << run.out;
  const pid_t daemon = Started(run);
  ASSERT_NE(daemon, 0) << run.out;
  const std::string url = Url(run);
  ASSERT_FALSE(url.empty()) << run.out;
  const int port = PortOf(url);
  EXPECT_TRUE(fs::is_empty(profile / "staging"));
  // The comparison is exact: a single permission bit for the group or for others fails it.
  EXPECT_EQ(fs::status(profile / "daemon" / "serve.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // The port is stored; the next runs find the daemon and its page.
  run = On(profile, {"config", "dovrane.window.port"});
  EXPECT_EQ(run.out, std::to_string(port) + "\n") << run.err;
  // Both spellings have to find the running daemon: Started gives 0 because no second one was
  // launched, and the equal URL means the port, the token and the key are all unchanged.
  for (const char* how : {"window", "-dovrane"}) {
    SCOPED_TRACE(how);
    run = Window(profile, how);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Started(run), 0) << run.out;
    EXPECT_EQ(Url(run), url) << run.out;
  }
  const std::string token = "?token=" + TokenOf(url);
  // The token in the query is enough for the page, without a cookie; the same path with neither is
  // refused on the next line.
  EXPECT_EQ(StatusLine(port, "/" + token), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(port, "/"), "HTTP/1.1 403 Forbidden");
  // The cookie fetches the page, never the key that the API needs.
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  // Written by hand because StatusLine can neither send a cookie nor return the body, and the body
  // is what the checks below search.
  const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nCookie: dovrane_window_" + std::to_string(port) + "=" +
                           TokenOf(url) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, page.data(), page.size(), MSG_NOSIGNAL), static_cast<ssize_t>(page.size()));
  const std::string served = ReadToEnd(fd, 10);
  ::close(fd);
  EXPECT_NE(served.find("HTTP/1.1 200 OK"), std::string::npos) << served;
  EXPECT_NE(served.find("dovrane-csrf"), std::string::npos) << served;
  EXPECT_EQ(served.find(KeyOf(url)), std::string::npos) << served;
  EXPECT_EQ(StatusLine(port, "/?token=" + std::string(64, '0')), "HTTP/1.1 403 Forbidden");

  // The next run of serve listens on the same port, with a token of its own.
  Stop(daemon);
  // An empty status line means that nothing answers on the port any more, so the run below must
  // start a daemon and cannot find the old one.
  EXPECT_EQ(StatusLine(port, "/" + token), "");
  run = Window(profile);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(Started(run), 0) << run.out;
  EXPECT_EQ(PortOf(Url(run)), port);
  // The ports were just found equal, so the difference lies in the token or the key: a URL from an
  // earlier daemon does not carry over.
  EXPECT_NE(Url(run), url);
}

TEST_F(WindowCommandTest, OnADesktopTheBrowserIsHandedAFileOfTheOwnersNotTheToken) {
  const fs::path profile = Profile("me");
  // An opener that notes what it was handed.
  const fs::path bin = mRoot / "bin";
  // This folder goes to the front of PATH below, so the program finds this xdg-open before any
  // that is installed.
  fs::create_directories(bin);
  const fs::path handed = mRoot / "handed.txt";
  {
    // The inner scope closes the file before the program runs: the script has to be written out in
    // full, and Linux refuses to execute a file that is still open for writing.
    std::ofstream opener(bin / "xdg-open");
    // The script appends, so a second call would add a line and fail the exact comparison with the
    // launcher's path below.
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << handed.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // A DISPLAY that is not empty is what sends this run to the opener, where Window() blanks both
  // display variables to have the URL printed.
  const Outcome run = On(profile, {"window"}, {},
                         {{"DISPLAY", ":7"}, {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_NE(Started(run), 0) << run.out;
  EXPECT_NE(run.out.find("The window is open in your browser: http://127.0.0.1:"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("token="), std::string::npos) << "the token is printed nowhere";
  const fs::path launcher = profile / "daemon" / "window.html";
  // Other users can often read a process's arguments, so the opener gets only a path. The token
  // and the key are inside the file, which its owner alone may read, as the next check confirms.
  EXPECT_EQ(Slurp(handed), launcher.string() + "\n");
  EXPECT_EQ(fs::status(launcher).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::smatch match;
  const std::string page = Slurp(launcher);
  // Group 1 is the URL up to the fragment and group 2 the port. The fragment stays outside the
  // groups because a browser does not send it to the server.
  ASSERT_TRUE(std::regex_search(page, match, std::regex(R"(url=(http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64})#key=[0-9a-f]{64}\")")))
      << page;
  // The URL it sends the browser on to opens the page.
  EXPECT_EQ(StatusLine(std::stoi(match[2]), match[1].str().substr(match[1].str().find("/?token="))),
            "HTTP/1.1 200 OK");
}

TEST_F(WindowCommandTest, AWindowPortInUseIsSaidAndTheServantServesOn) {
  const fs::path profile = Profile("me");
  // Lives to the end of the test, so the port is still taken when the daemon tries to bind it.
  HeldPort held;
  ASSERT_GT(held.port, 0);
  ASSERT_EQ(On(profile, {"config", "dovrane.window.port", std::to_string(held.port)}).status, 0);
  const Outcome run = Window(profile);
  // Status 1 and a started daemon belong together here: the window is what failed, while the
  // process runs on and needs its clean-up.
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(Started(run), 0) << run.out;
  EXPECT_NE(run.err.find("dovrane: this dovrane serve serves no window: port " +
                         std::to_string(held.port) + " on 127.0.0.1"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("dovrane config dovrane.window.port PORT"), std::string::npos) << run.err;
  // The daemon serves the commands all the same.
  EXPECT_EQ(On(profile, {"list"}).status, 0);
}

TEST_F(WindowCommandTest, AServeThatCannotStartIsSaidWithItsReason) {
  const fs::path profile = Profile("me");
  HeldPort held;
  ASSERT_GT(held.port, 0);
  // This is the servant's port, not the window's as in the test before. Without it serve ends at
  // once instead of running on without a window.
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", std::to_string(held.port)}).status, 0);
  const Outcome run = Window(profile);
  EXPECT_EQ(run.status, 1);
  // Called only for the clean-up; whether a pid was printed before the failure does not matter
  // here.
  Started(run);
  EXPECT_NE(run.err.find("dovrane: dovrane serve stopped at once: dovrane: the servant cannot "
                         "serve on 127.0.0.1 port " + std::to_string(held.port)),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("http://"), std::string::npos);
}

TEST_F(WindowCommandTest, AQuietOperationHoldsNeitherTheDaemonNorItsStop) {
  // The event stream's keep-alive, shortened so that the pickup below stays
  // quiet for many of its periods.
  mEnvironment["DOVRANE_TEST_WINDOW_KEEPALIVE_MS"] = "50";
  // The hold is far longer than the two seconds measured below, so the pickup cannot finish while
  // the test watches it.
  MuteServant mute(std::chrono::seconds(20));
  ASSERT_GT(mute.Port(), 0);
  const fs::path sender = Profile("sender");
  // The sender's port is set before it sends, so that the slip leads the pickup to the mute
  // servant.
  ASSERT_EQ(On(sender, {"config", "dovrane.servant.port", std::to_string(mute.Port())}).status, 0);
  const fs::path source = MakeFiles("source", {{"note.txt", 100}});
  const Json sent = OnJson(sender, {"send", (source / "note.txt").string()});
  ASSERT_TRUE(sent.contains("slipText")) << sent;

  const fs::path me = Profile("me");
  // Started by the test itself, so that Finish can collect its exit status at the end; Window(me)
  // then only finds it and prints its URL.
  const pid_t serve = StartServe(me, "serve");
  const std::string url = Url(Window(me));
  ASSERT_FALSE(url.empty());
  const int port = PortOf(url);
  const std::string token = TokenOf(url);
  const std::string body =
      Json{{"op", "pickup"}, {"args", {{"slip", sent["slipText"]}, {"attempts", 0}}}}.dump();
  // A change needs all of these at once: the Origin of the page, the token both as cookie and as
  // CSRF header, and the key.
  const std::string request = "POST /api/op HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: dovrane_window_" + std::to_string(port) + "=" + token +
                              "\r\nX-Dovrane-CSRF: " + token + "\r\nX-Dovrane-Key: " + KeyOf(url) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // The pickup waits on the mute servant, quiet for many keep-alive
  // periods; meanwhile its connection's thread sleeps (it used to spin,
  // holding the answer's lock that the main thread needs to tell the next
  // event), the daemon answers, and SIGTERM stops it.
  ASSERT_TRUE(WaitFor([&] { return mute.Taken() > 0; }));
  // Taken only once the pickup is connected, so the cost of starting up and connecting is not
  // counted.
  const double before = CpuSeconds(serve);
  // The loop below watches for the full two seconds, about 40 keep-alive periods of 50 ms. A
  // spinning thread would use close to two seconds of processor time, far above the limit of 0.5.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string answer;
  while (std::chrono::steady_clock::now() < quiet) answer += ReadToEnd(fd, 1);
  EXPECT_LT(CpuSeconds(serve) - before, 0.5) << "dovrane serve is busy while nothing happens";
  // "following" shows that the operation was accepted and its stream opened; the missing "result"
  // shows that it is still waiting.
  EXPECT_NE(answer.find("\"following\""), std::string::npos) << answer;
  EXPECT_EQ(answer.find("\"result\""), std::string::npos) << answer;
  EXPECT_EQ(On(me, {"list"}).status, 0);
  ::kill(serve, SIGTERM);
  // The client's connection is still open here, so the daemon has to stop with the pickup and its
  // event stream both unfinished.
  const bool stops = WaitFor([serve] { return Gone(serve); });
  EXPECT_TRUE(stops) << "SIGTERM does not stop dovrane serve";
  // Without this, a daemon that ignores SIGTERM would outlive the failed check and Finish would
  // wait for it.
  if (!stops) ::kill(serve, SIGKILL);
  ::close(fd);
  const Outcome stopped = Finish(serve, "serve");
  // A process ended by a signal is reported as 128 plus the signal's number, so SIGKILL gives 137.
  EXPECT_EQ(stopped.status, stops ? 0 : 128 + SIGKILL) << stopped.err;
}

TEST_F(WindowCommandTest, AnUploadInChunksIsRefusedWhateverLengthItSays) {
  const fs::path me = Profile("me");
  const Outcome opened = Window(me);
  ASSERT_NE(Started(opened), 0) << opened.out << opened.err;
  const std::string url = Url(opened);
  ASSERT_FALSE(url.empty());
  const int port = PortOf(url);
  // Each line ends with a line break but the blank line that closes the headers is left out, so
  // each request can add its own.
  const std::string headers = "Host: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: dovrane_window_" + std::to_string(port) + "=" +
                              TokenOf(url) + "\r\nX-Dovrane-CSRF: " + TokenOf(url) +
                              "\r\nX-Dovrane-Key: " + KeyOf(url) + "\r\nConnection: close\r\n";
  // Gives an empty string when connecting or sending fails, which then fails the caller's check on
  // the answer.
  auto exchange = [port](const std::string& raw) {
    const int fd = Connect(port);
    if (fd < 0) return std::string();
    if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) {
      ::close(fd);
      return std::string();
    }
    const std::string answer = ReadToEnd(fd, 20);
    ::close(fd);
    return answer;
  };
  // An upload has to name a batch, so one is opened first and its identifier taken from the
  // answer.
  const std::string staged =
      exchange("POST /api/staging HTTP/1.1\r\n" + headers + "Content-Length: 0\r\n\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(staged, match, std::regex(R"re("batch":"([0-9a-f]+)")re"))) << staged;
  const std::string chunk(64 * 1024, 'x');
  std::string chunks;
  // Chunk sizes are written in hex: 10000 is 65536, the 64 * 1024 bytes of `chunk`. Sixteen of
  // them make 1 MiB, and the chunk of size 0 ends the body.
  for (int i = 0; i < 16; ++i) chunks += "10000\r\n" + chunk + "\r\n";
  chunks += "0\r\n\r\n";
  const std::string target = "/api/upload?batch=" + match[1].str() + "&path=big.bin";
  // The first round claims 10 bytes for a body of 1 MiB, the second claims nothing. Neither may
  // get the chunked body past the length check.
  for (const char* length : {"Content-Length: 10\r\n", ""}) {
    SCOPED_TRACE(length);
    const std::string answer = exchange("POST " + target + " HTTP/1.1\r\n" + headers + length +
                                        "Transfer-Encoding: chunked\r\n\r\n" + chunks);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // beginning of the answer.
    EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("an upload must say its length"), std::string::npos)
        << answer.substr(0, 400);
  }
  // Adds up bytes and does not count files, so the folder of the opened batch may remain as long
  // as nothing was stored in it.
  std::uintmax_t staging = 0;
  for (const auto& entry : fs::recursive_directory_iterator(me / "staging")) {
    if (entry.is_regular_file()) staging += entry.file_size();
  }
  EXPECT_EQ(staging, 0u);
}

}  // namespace
