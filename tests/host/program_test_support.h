#ifndef TESTS_HOST_PROGRAM_TEST_SUPPORT_H
#define TESTS_HOST_PROGRAM_TEST_SUPPORT_H

// Running the real dovrane program in tests: processes started with an
// argument vector (no shell between), a private environment (every folder a
// user has lies in the test's temporary folder), their output in files, and
// waiting for what they do with a deadline instead of a fixed sleep.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/platform/platform_fixture.h"

extern char** environ;

namespace program_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Outcome {
  int status = -1;  // the exit status; 128 + the signal for a killed process
  std::string out;
  std::string err;
};

// Waits for `done` to hold, looking again every few milliseconds, until
// `timeout` has passed; answers its last value.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::string Slurp(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

inline Json ParseJson(const std::string& text) {
  return Json::parse(text, nullptr, false);
}

// A file of `size` bytes that no two tests share, quick to make.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
      bytes[i + j] = static_cast<char>(state >> (8 * j));
    }
  }
  return bytes;
}

// The programs a test runs, all in its temporary folder.
class ProgramTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fs::create_directories(mRoot / "home");
    mEnvironment["HOME"] = (mRoot / "home").string();
    mEnvironment["XDG_DATA_HOME"] = (mRoot / "home/data").string();
    mEnvironment["XDG_CONFIG_HOME"] = (mRoot / "home/.config").string();
    mEnvironment["XDG_DOCUMENTS_DIR"] = (mRoot / "home/Documents").string();
    mEnvironment["XDG_DESKTOP_DIR"] = (mRoot / "home/Desktop").string();
    mEnvironment["TZ"] = "UTC0";
  }
  void TearDown() override {
    for (pid_t pid : mRunning) {
      ::kill(pid, SIGKILL);
      int ignored = 0;
      ::waitpid(pid, &ignored, 0);
    }
    mRunning.clear();
    TempFolderTest::TearDown();
  }

  // Starts the program with `arguments` in the background; standard input
  // from `input` (a file; empty: /dev/null), its output into <name>.out and
  // <name>.err in the test's folder.
  pid_t Start(const std::vector<std::string>& arguments, const std::string& name,
              const fs::path& input = {}, const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> words{DOVRANE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = EnvironmentEntries(extra);
    std::vector<char*> env;
    for (std::string& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);
    const std::string out = (mRoot / (name + ".out")).string();
    const std::string err = (mRoot / (name + ".err")).string();
    const std::string in = input.empty() ? std::string("/dev/null") : input.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned == 0) mRunning.push_back(pid);
    return pid;
  }
  // The environment of a program run: this process's, less what would
  // reach outside the test, with the test's and `extra` on top.
  std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> variables;
    for (char** item = environ; *item; ++item) {
      const std::string entry = *item;
      const std::size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    variables.erase("DOVRANE_PROFILE");
    variables.erase("NSPR_LOG_MODULES");
    for (const auto& [key, value] : mEnvironment) variables[key] = value;
    for (const auto& [key, value] : extra) variables[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : variables) entries.push_back(key + "=" + value);
    return entries;
  }

  // Waits for a started program and collects what it wrote.
  Outcome Finish(pid_t pid, const std::string& name) {
    Outcome run;
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), pid), mRunning.end());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = Slurp(mRoot / (name + ".out"));
    run.err = Slurp(mRoot / (name + ".err"));
    return run;
  }
  // Runs the program on a pseudo-terminal of its own (standard input,
  // output and error, as in a terminal window) to its end. Once `prompt`
  // has appeared in what it wrote, `typed` is typed in, or, when `signal`
  // is not 0, that signal is sent instead. Everything it wrote (and the
  // terminal echoed) comes back as out; a run still going after `timeout`
  // is killed.
  Outcome OnTerminal(const fs::path& profile, std::vector<std::string> arguments,
                     const std::string& prompt, const std::string& typed, int signal = 0,
                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
    arguments.insert(arguments.begin(), {"--profile", profile.string()});
    std::vector<std::string> words{DOVRANE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = EnvironmentEntries({});
    std::vector<char*> env;
    for (std::string& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);
    Outcome run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execve(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0) << std::strerror(errno);
    if (pid <= 0) return run;
    mRunning.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd polled{master, POLLIN, 0};
      if (::poll(&polled, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO: the program closed its terminal
      run.out.append(buffer, static_cast<std::size_t>(got));
      if (!answered && run.out.find(prompt) != std::string::npos) {
        answered = true;
        if (signal != 0) {
          ::kill(pid, signal);
        } else {
          EXPECT_EQ(::write(master, typed.data(), typed.size()),
                    static_cast<ssize_t>(typed.size()));
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), pid), mRunning.end());
    ::close(master);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return run;
  }

  // Runs the program to its end.
  Outcome Dovrane(const std::vector<std::string>& arguments, const fs::path& input = {},
              const std::map<std::string, std::string>& extra = {}) {
    const std::string name = "run" + std::to_string(++mRuns);
    return Finish(Start(arguments, name, input, extra), name);
  }
  // The same on a profile.
  Outcome On(const fs::path& profile, std::vector<std::string> arguments,
         const fs::path& input = {}, const std::map<std::string, std::string>& extra = {}) {
    arguments.insert(arguments.begin(), {"--profile", profile.string()});
    return Dovrane(arguments, input, extra);
  }
  // A successful run's JSON document.
  Json OnJson(const fs::path& profile, std::vector<std::string> arguments,
              const fs::path& input = {}) {
    arguments.push_back("--json");
    const Outcome run = On(profile, arguments, input);
    EXPECT_EQ(run.status, 0) << run.err;
    return ParseJson(run.out);
  }

  // A profile whose parcels live in the test's folder: its archive,
  // download and extract folders under <root>/<name>-files, its servant on
  // loopback.
  fs::path Profile(const std::string& name) {
    const fs::path profile = mRoot / name;
    const fs::path files = mRoot / (name + "-files");
    for (const char* folder : {"archive", "downloads", "unpacked"}) {
      fs::create_directories(files / folder);
    }
    const std::pair<const char*, std::string> settings[] = {
        {"dovrane.parcel.archive.directory", (files / "archive").string()},
        {"dovrane.parcel.download.directory", (files / "downloads").string()},
        {"dovrane.parcel.extract.directory", (files / "unpacked").string()},
        {"dovrane.servant.address", "127.0.0.1"},
    };
    for (const auto& [key, value] : settings) {
      const Outcome run = On(profile, {"config", key, value});
      EXPECT_EQ(run.status, 0) << key << ": " << run.err;
    }
    return profile;
  }
  fs::path Files(const std::string& name, const std::string& folder) const {
    return mRoot / (name + "-files") / folder;
  }

  // Starts `dovrane serve` on a profile and waits until it serves.
  pid_t StartServe(const fs::path& profile, const std::string& name) {
    const pid_t pid = Start({"--profile", profile.string(), "serve"}, name);
    const bool serving = WaitFor([&] {
      return Slurp(mRoot / (name + ".out")).find("dovrane serve: serving") != std::string::npos ||
             !Alive(pid);
    });
    EXPECT_TRUE(serving && Alive(pid)) << Slurp(mRoot / (name + ".err"));
    return pid;
  }
  // Stops a serve with SIGTERM and collects it.
  Outcome StopServe(pid_t pid, const std::string& name) {
    ::kill(pid, SIGTERM);
    return Finish(pid, name);
  }
  bool Alive(pid_t pid) const {
    int raw = 0;
    return ::waitpid(pid, &raw, WNOHANG) == 0;
  }

  // Files of `size` bytes under <root>/<folder>, as named.
  fs::path MakeFiles(const std::string& folder,
                     const std::vector<std::pair<std::string, std::size_t>>& files) {
    const fs::path base = mRoot / folder;
    unsigned seed = 0;
    for (const auto& [name, size] : files) {
      fs::create_directories((base / name).parent_path());
      WriteFile(base / name, Pattern(size, ++seed + static_cast<unsigned>(name.size())));
    }
    return base;
  }

  static bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  }
  // rapper's verdict on an RDF/XML file: true when it reads it cleanly.
  static bool RapperReads(const fs::path& path) {
    const std::string command =
        "rapper -q -i rdfxml -c '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // Whether two folders hold the same files with the same bytes.
  static bool SameTree(const fs::path& left, const fs::path& right, std::string* why) {
    std::map<std::string, std::string> a;
    std::map<std::string, std::string> b;
    for (const auto& entry : fs::recursive_directory_iterator(left)) {
      if (entry.is_regular_file()) a[fs::relative(entry.path(), left).string()] = Slurp(entry.path());
    }
    for (const auto& entry : fs::recursive_directory_iterator(right)) {
      if (entry.is_regular_file()) b[fs::relative(entry.path(), right).string()] = Slurp(entry.path());
    }
    if (a.size() != b.size()) {
      *why = std::to_string(a.size()) + " files against " + std::to_string(b.size());
      return false;
    }
    for (const auto& [name, bytes] : a) {
      auto found = b.find(name);
      if (found == b.end()) {
        *why = name + " is missing";
        return false;
      }
      if (found->second != bytes) {
        *why = name + " differs";
        return false;
      }
    }
    return true;
  }

  std::map<std::string, std::string> mEnvironment;  // set for every program run
  std::vector<pid_t> mRunning;                      // killed at the end
  int mRuns = 0;
};

// A loopback TCP relay that forwards to a port at a bounded rate: a slow
// network between a recipient and a servant, so that a test can catch a
// download under way.
class SlowRelay {
 public:
  SlowRelay(std::uint16_t listenPort, std::uint16_t targetPort, std::size_t bytesPerSecond)
      : mTarget(targetPort), mRate(bytesPerSecond) {
    mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listenPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mListening = ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(mListener, 16) == 0;
    if (mListening) mThread = std::thread([this] { Accept(); });
  }
  ~SlowRelay() {
    mStop = true;
    if (mListener >= 0) ::shutdown(mListener, SHUT_RDWR);
    if (mThread.joinable()) mThread.join();
    for (std::thread& pipe : mPipes) pipe.join();
    if (mListener >= 0) ::close(mListener);
  }
  bool Listening() const { return mListening; }
  std::size_t Forwarded() const { return mForwarded.load(); }

 private:
  void Accept() {
    while (!mStop) {
      pollfd polled{mListener, POLLIN, 0};
      if (::poll(&polled, 1, 50) <= 0) continue;
      const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A small window towards the servant, so that it cannot hand over a
      // whole parcel into the buffers at once.
      int window = 32 * 1024;
      ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(mTarget);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      mPipes.emplace_back([this, client, server] { Pipe(client, server); });
    }
  }
  // Both ways; the servant's way at the rate.
  void Pipe(int client, int server) {
    char buffer[16384];
    auto start = std::chrono::steady_clock::now();
    std::size_t slowSent = 0;
    pollfd polled[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!mStop) {
      if (::poll(polled, 2, 50) <= 0) continue;
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        if (!(polled[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::size_t room = side == 1 ? std::min(sizeof buffer, mRate / 20 + 1) : sizeof buffer;
        const ssize_t got = ::recv(polled[side].fd, buffer, room, 0);
        if (got <= 0) {
          closed = true;
          break;
        }
        const int to = side == 0 ? server : client;
        if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) closed = true;
        if (side == 1) {
          slowSent += static_cast<std::size_t>(got);
          mForwarded += static_cast<std::size_t>(got);
          // Hold back until the rate allows what was sent.
          while (!mStop) {
            const double elapsed = std::chrono::duration<double>(
                                       std::chrono::steady_clock::now() - start).count();
            if (static_cast<double>(slowSent) <= elapsed * static_cast<double>(mRate)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
      }
      if (closed) break;
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t mTarget;
  std::size_t mRate;
  int mListener = -1;
  bool mListening = false;
  std::atomic<bool> mStop{false};
  std::atomic<std::size_t> mForwarded{0};
  std::thread mThread;
  std::vector<std::thread> mPipes;
};

// A free loopback port (bound once, then let go).
inline std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace program_test

#endif
