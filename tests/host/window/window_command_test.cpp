// `dovrane window` and -dovrane against the real program: the daemon they
// start, the page it serves, and what they say when it cannot.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tests/host/program_test_support.h"

namespace {

using namespace program_test;

// A loopback socket bound (and listening) on a port of the kernel's choice.
struct HeldPort {
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// The first line of an HTTP answer to a GET from loopback.
std::string StatusLine(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[512];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A daemon whose parent went is reaped by whoever adopted it; until then
  // it shows as a zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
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
    EXPECT_TRUE(WaitFor([pid] { return Gone(pid); })) << "dovrane serve " << pid << " stays";
    mDaemons.erase(pid);
  }
  static std::string Url(const Outcome& run) {
    std::smatch match;
    return std::regex_search(run.out, match,
                             std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})"))
               ? match.str()
               : std::string();
  }
  static int PortOf(const std::string& url) {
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
  EXPECT_EQ(fs::status(profile / "daemon" / "serve.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // The port is stored; the next runs find the daemon and its page.
  run = On(profile, {"config", "dovrane.window.port"});
  EXPECT_EQ(run.out, std::to_string(port) + "\n") << run.err;
  for (const char* how : {"window", "-dovrane"}) {
    SCOPED_TRACE(how);
    run = Window(profile, how);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Started(run), 0) << run.out;
    EXPECT_EQ(Url(run), url) << run.out;
  }
  const std::string token = url.substr(url.find("?token="));
  EXPECT_EQ(StatusLine(port, "/" + token), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(port, "/"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLine(port, "/?token=" + std::string(64, '0')), "HTTP/1.1 403 Forbidden");

  // The next run of serve listens on the same port, with a token of its own.
  Stop(daemon);
  EXPECT_EQ(StatusLine(port, "/" + token), "");
  run = Window(profile);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(Started(run), 0) << run.out;
  EXPECT_EQ(PortOf(Url(run)), port);
  EXPECT_NE(Url(run), url);
}

TEST_F(WindowCommandTest, OnADesktopTheBrowserIsHandedAFileOfTheOwnersNotTheToken) {
  const fs::path profile = Profile("me");
  // An opener that notes what it was handed.
  const fs::path bin = mRoot / "bin";
  fs::create_directories(bin);
  const fs::path handed = mRoot / "handed.txt";
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << handed.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const Outcome run = On(profile, {"window"}, {},
                         {{"DISPLAY", ":7"}, {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_NE(Started(run), 0) << run.out;
  EXPECT_NE(run.out.find("The window is open in your browser: http://127.0.0.1:"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("token="), std::string::npos) << "the token is printed nowhere";
  const fs::path launcher = profile / "daemon" / "window.html";
  EXPECT_EQ(Slurp(handed), launcher.string() + "\n");
  EXPECT_EQ(fs::status(launcher).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::smatch match;
  const std::string page = Slurp(launcher);
  ASSERT_TRUE(std::regex_search(page, match, std::regex(R"(url=(http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64}))")))
      << page;
  // The URL it sends the browser on to opens the page.
  EXPECT_EQ(StatusLine(std::stoi(match[2]), match[1].str().substr(match[1].str().find("/?token="))),
            "HTTP/1.1 200 OK");
}

TEST_F(WindowCommandTest, AWindowPortInUseIsSaidAndTheServantServesOn) {
  const fs::path profile = Profile("me");
  HeldPort held;
  ASSERT_GT(held.port, 0);
  ASSERT_EQ(On(profile, {"config", "dovrane.window.port", std::to_string(held.port)}).status, 0);
  const Outcome run = Window(profile);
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
  ASSERT_EQ(On(profile, {"config", "dovrane.servant.port", std::to_string(held.port)}).status, 0);
  const Outcome run = Window(profile);
  EXPECT_EQ(run.status, 1);
  Started(run);
  EXPECT_NE(run.err.find("dovrane: dovrane serve stopped at once: dovrane: the servant cannot "
                         "serve on 127.0.0.1 port " + std::to_string(held.port)),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("http://"), std::string::npos);
}

}  // namespace
