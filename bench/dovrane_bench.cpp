// The dovrane program's commands, each run as the user runs it (a whole
// process, wall time, with the processor time of the process itself), next
// to the tools that do the same part of the work:
//   BM_Send           dovrane send of 1 GiB in 100 files (packing, digest,
//                     stub, slip, tracking)
//   BM_BsdtarCreate   bsdtar -cf of the same files
//   BM_Pickup         dovrane pickup --no-extract of that parcel from a
//                     running dovrane serve over loopback: the whole process
//                     from the slip to the checked file
//   BM_CurlPinned     curl --pinnedpubkey -o of the same archive from the
//                     same servant in the same run
//   BM_Cat            cat of the archive into a file (page-cache copy)
//   BM_ListAlone      dovrane list --json of 1 000 parcels, the program alone
//                     (boot, start-up, every stub loaded)
//   BM_ListOperation  the list operation itself inside a booted session: what
//                     the daemon does for a client
//   BM_ListThroughDaemon  dovrane list --json of the same profile while its
//                     dovrane serve runs: the client's whole process
// The difference between the last two is what going through the daemon
// costs. The load average is reported with each figure (the machine is
// shared).
//
//   build/bin/dovrane_bench   (three repetitions each; medians, min and max)
//   DOVRANE_BENCH_DIR=/some/dir picks the folder of the files (default: a
//   new one under /tmp, removed at exit).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "host/commands/dovraneContext.h"
#include "host/output/dovraneJson.h"
#include "host/commands/dovraneOperation.h"
#include "host/session/dovraneProfileLock.h"
#include "host/session/dovraneSession.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/locator/amIServantLocator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 100;
constexpr std::size_t kFileSize = (1u << 30) / kFiles;
constexpr int kListed = 1000;

fs::path gRoot;
bool gOwnRoot = false;
fs::path gSource;        // the 100 files
fs::path gSender;        // the sender's profile (serves the parcel)
fs::path gRecipient;     // the recipient's profile
fs::path gLister;        // a profile with kListed parcels
DovraneJson gParcel;     // what send said of the parcel picked up
std::string gURL;        // https://ADDRESS:PORT/FOLDER/FILE of its archive
std::string gPin;        // its servant's key pin
pid_t gServe = -1;       // the sender's dovrane serve

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Ran {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;  // user + system of the process
  std::string out;
};

// Runs `words` with the bench's environment, its standard output into a
// file (read back) or to `into`.
Ran Run(const std::vector<std::string>& words, const fs::path& into = {}) {
  const fs::path out = into.empty() ? gRoot / "last.out" : into;
  const BenchSpawned spawned = BenchSpawn(words, out, gRoot / "last.err");
  Ran ran;
  ran.ok = spawned.ok;
  ran.seconds = spawned.seconds;
  ran.cpu = spawned.cpu;
  if (into.empty() && spawned.seconds > 0) {
    std::ifstream in(out, std::ios::binary);
    ran.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return ran;
}

std::vector<std::string> On(const fs::path& profile, std::vector<std::string> words) {
  words.insert(words.begin(), {DOVRANE_PROGRAM, "--profile", profile.string()});
  return words;
}

bool WritePattern(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::vector<std::uint64_t> block(1u << 17);
  std::uint64_t state = 0x9e3779b97f4a7c15ull ^ (seed * 0x100000001b3ull);
  std::size_t left = size;
  while (left > 0) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t bytes = std::min(left, block.size() * sizeof(std::uint64_t));
    if (std::fwrite(block.data(), 1, bytes, file) != bytes) break;
    left -= bytes;
  }
  return std::fclose(file) == 0 && left == 0;
}

bool Configure(const fs::path& profile) {
  const fs::path files = profile.string() + "-files";
  for (const char* folder : {"archive", "downloads", "unpacked"}) {
    fs::create_directories(files / folder);
  }
  return Run(On(profile, {"config", "dovrane.parcel.archive.directory",
                          (files / "archive").string()})).ok &&
         Run(On(profile, {"config", "dovrane.parcel.download.directory",
                          (files / "downloads").string()})).ok &&
         Run(On(profile, {"config", "dovrane.parcel.extract.directory",
                          (files / "unpacked").string()})).ok &&
         Run(On(profile, {"config", "dovrane.servant.address", "127.0.0.1"})).ok;
}

pid_t StartServe(const fs::path& profile, const fs::path& log) {
  std::vector<std::string> words = On(profile, {"serve"});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    std::ifstream in(log);
    std::string line;
    if (std::getline(in, line) && line.rfind("dovrane serve: serving", 0) == 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  return -1;
}

void StopServe(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// The servant's HTTPS URL and key pin of the parcel, from its slip's
// location, decoded by the servant locator of a booted platform.
bool ResolveURL() {
  const std::string location = gParcel.value("location", "");
  const std::string rest = location.substr(std::string("pickup://").size());
  const std::string id = rest.substr(0, rest.find('/'));
  const std::string folder = rest.substr(id.size() + 1, rest.rfind('/') - id.size() - 1);
  const std::string archive = fs::path(gParcel.value("archive", "")).filename().string();
  DovraneSession session;
  DovraneSessionOptions options;
  options.profileDir = (gRoot / "resolver").string();
  options.componentsDir = fs::path(DOVRANE_PROGRAM).parent_path().string() + "/components";
  options.programDir = fs::path(DOVRANE_PROGRAM).parent_path().string();
  std::ostringstream errors;
  if (!session.Open(options, DovraneStartup::kPlatform, false, errors)) return false;
  bool ok = false;
  {
    nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
    nsCOMPtr<amIServantInfo> servant;
    nsCString address;
    nsCString pin;
    PRUint16 port = 0;
    if (locator && NS_SUCCEEDED(locator->ResolveServantId(nsCString(id), getter_AddRefs(servant))) &&
        servant && NS_SUCCEEDED(servant->GetAddress(address)) &&
        NS_SUCCEEDED(servant->GetPort(&port)) && NS_SUCCEEDED(servant->GetKeyPin(pin))) {
      // The folder is as the location escapes it; the file as on disk.
      std::string escaped;
      for (char c : archive) {
        if (c == ' ') escaped += "%20";
        else escaped += c;
      }
      gURL = "https://" + std::string(address) + ":" + std::to_string(port) + "/" + folder + "/" +
             escaped;
      gPin = pin;
      ok = true;
    }
  }
  session.Close(errors);
  return ok;
}

bool SetUp() {
  if (const char* dir = std::getenv("DOVRANE_BENCH_DIR"); dir && *dir) {
    gRoot = dir;
    fs::create_directories(gRoot);
  } else {
    std::string pattern = (fs::temp_directory_path() / "dovrane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    gRoot = pattern;
    gOwnRoot = true;
  }
  ::setenv("HOME", (gRoot / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (gRoot / "home/data").c_str(), 1);
  ::unsetenv("DOVRANE_PROFILE");
  gSource = gRoot / "source";
  fs::create_directories(gSource);
  for (std::size_t i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%03zu.bin", i);
    if (!WritePattern(gSource / name, kFileSize, i + 1)) return false;
  }
  gSender = gRoot / "sender";
  gRecipient = gRoot / "recipient";
  gLister = gRoot / "lister";
  if (!Configure(gSender) || !Configure(gRecipient) || !Configure(gLister)) return false;
  Ran sent = Run(On(gSender, {"send", "--json", "--name", "Big", gSource.string()}));
  std::string error;
  if (!sent.ok || !DovraneParse(sent.out, gParcel, error)) return false;
  // The lister's 1 000 parcels, sent through its own daemon.
  const fs::path tiny = gRoot / "tiny.txt";
  std::ofstream(tiny) << "a small parcel\n";
  pid_t lister = StartServe(gLister, gRoot / "lister.log");
  if (lister < 0) return false;
  for (int i = 0; i < kListed; ++i) {
    if (!Run(On(gLister, {"send", "--name", "parcel " + std::to_string(i), tiny.string()})).ok) {
      StopServe(lister);
      return false;
    }
  }
  StopServe(lister);
  gServe = StartServe(gSender, gRoot / "sender.log");
  return gServe > 0 && ResolveURL();
}

void Report(benchmark::State& state, const std::vector<Ran>& runs, std::int64_t bytes) {
  double cpu = 0;
  for (const Ran& ran : runs) cpu += ran.cpu;
  if (!runs.empty()) state.counters["process_cpu_s"] = cpu / static_cast<double>(runs.size());
  if (bytes > 0) state.SetBytesProcessed(bytes * static_cast<std::int64_t>(runs.size()));
  state.counters["load1"] = LoadAverage();
}

void BM_Send(benchmark::State& state) {
  std::vector<Ran> runs;
  for (auto _ : state) {
    Ran ran = Run(On(gSender, {"send", "--json", "--name", "Again", gSource.string()}));
    state.SetIterationTime(ran.seconds);
    DovraneJson sent;
    std::string error;
    if (!ran.ok || !DovraneParse(ran.out, sent, error)) {
      state.SkipWithError("dovrane send failed");
      break;
    }
    runs.push_back(ran);
    Run(On(gSender, {"remove", sent.value("uri", "")}));
  }
  Report(state, runs, gParcel.value("size", 0LL));
}

void BM_BsdtarCreate(benchmark::State& state) {
  const fs::path out = gRoot / "bsdtar.tar";
  std::vector<Ran> runs;
  for (auto _ : state) {
    fs::remove(out);
    Ran ran = Run({"bsdtar", "-cf", out.string(), "-C", gSource.parent_path().string(),
                   gSource.filename().string()});
    state.SetIterationTime(ran.seconds);
    if (!ran.ok) {
      state.SkipWithError("bsdtar failed (is libarchive-tools installed?)");
      break;
    }
    runs.push_back(ran);
  }
  fs::remove(out);
  Report(state, runs, gParcel.value("size", 0LL));
}

void BM_Pickup(benchmark::State& state) {
  std::vector<Ran> runs;
  for (auto _ : state) {
    Ran ran = Run(On(gRecipient, {"pickup", "--json", "--no-extract", gParcel.value("slip", "")}));
    state.SetIterationTime(ran.seconds);
    if (!ran.ok) {
      state.SkipWithError("dovrane pickup failed");
      break;
    }
    runs.push_back(ran);
    // The next pickup is a new one (its own dated folder).
    const std::string last = ran.out.substr(ran.out.rfind('\n', ran.out.size() - 2) + 1);
    DovraneJson result;
    std::string error;
    if (DovraneParse(last, result, error)) Run(On(gRecipient, {"remove", result.value("uri", "")}));
  }
  Report(state, runs, gParcel.value("size", 0LL));
}

void BM_CurlPinned(benchmark::State& state) {
  const fs::path out = gRoot / "curl.out";
  std::vector<Ran> runs;
  for (auto _ : state) {
    fs::remove(out);
    Ran ran = Run({"curl", "-s", "-k", "--pinnedpubkey", gPin, "-o", out.string(), gURL});
    state.SetIterationTime(ran.seconds);
    if (!ran.ok || fs::file_size(out) != gParcel.value("size", 0ULL)) {
      state.SkipWithError("curl failed");
      break;
    }
    runs.push_back(ran);
  }
  fs::remove(out);
  Report(state, runs, gParcel.value("size", 0LL));
}

void BM_Cat(benchmark::State& state) {
  const fs::path out = gRoot / "cat.out";
  std::vector<Ran> runs;
  for (auto _ : state) {
    Ran ran = Run({"cat", gParcel.value("archive", "")}, out);
    state.SetIterationTime(ran.seconds);
    if (!ran.ok) {
      state.SkipWithError("cat failed");
      break;
    }
    runs.push_back(ran);
  }
  fs::remove(out);
  Report(state, runs, gParcel.value("size", 0LL));
}

bool Listed(const std::string& out) {
  DovraneJson listed;
  std::string error;
  return DovraneParse(out, listed, error) && listed.contains("parcels") &&
         listed["parcels"].size() == static_cast<std::size_t>(kListed);
}

void BM_ListAlone(benchmark::State& state) {
  std::vector<Ran> runs;
  for (auto _ : state) {
    Ran ran = Run(On(gLister, {"list", "--json"}));
    state.SetIterationTime(ran.seconds);
    if (!ran.ok || !Listed(ran.out)) {
      state.SkipWithError("dovrane list failed");
      break;
    }
    runs.push_back(ran);
  }
  Report(state, runs, 0);
}

// The daemon's own work for a client's list: the operation on a session
// past its start-up, in this process.
class CollectingSink final : public DovraneOperationSink {
 public:
  void Event(const DovraneJson&) override {}
  void Finish(const DovraneJson& outcome) override {
    mDone = true;
    mText = DovraneDump(outcome);
  }
  bool mDone = false;
  std::string mText;
};

void BM_ListOperation(benchmark::State& state) {
  DovraneProfileLock lock;
  std::string message;
  if (lock.Acquire(gLister.string(), {"dovrane_bench", false}, std::chrono::seconds(5), &message) !=
      DovraneProfileLock::Outcome::kAcquired) {
    state.SkipWithError(message.c_str());
    return;
  }
  DovraneSession session;
  DovraneSessionOptions options;
  options.profileDir = gLister.string();
  options.componentsDir = fs::path(DOVRANE_PROGRAM).parent_path().string() + "/components";
  options.programDir = fs::path(DOVRANE_PROGRAM).parent_path().string();
  std::ostringstream errors;
  if (!session.Open(options, DovraneStartup::kReadOnly, false, errors)) {
    state.SkipWithError("the session did not start");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto sink = std::make_shared<CollectingSink>();
    DovraneStartRequest(session.Context(), {{"op", "list"}}, sink);
    NS_ProcessEventsUntil([&] { return sink->mDone; }, std::chrono::seconds(60));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!sink->mDone || sink->mText.size() < 1000) {
      state.SkipWithError("the list operation failed");
      break;
    }
  }
  session.Close(errors);
  state.counters["load1"] = LoadAverage();
}

void BM_ListThroughDaemon(benchmark::State& state) {
  pid_t daemon = StartServe(gLister, gRoot / "lister2.log");
  if (daemon < 0) {
    state.SkipWithError("dovrane serve did not start");
    return;
  }
  std::vector<Ran> runs;
  for (auto _ : state) {
    Ran ran = Run(On(gLister, {"list", "--json"}));
    state.SetIterationTime(ran.seconds);
    if (!ran.ok || !Listed(ran.out)) {
      state.SkipWithError("dovrane list through the daemon failed");
      break;
    }
    runs.push_back(ran);
  }
  StopServe(daemon);
  Report(state, runs, 0);
}

void Measured(benchmark::internal::Benchmark* bench, int repetitions) {
  bench->UseManualTime()->Iterations(1)->Repetitions(repetitions)->Unit(benchmark::kMillisecond);
  bench->ReportAggregatesOnly(false)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
  bench->ComputeStatistics("max", [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
  });
}

BENCHMARK(BM_Send)->Apply([](auto* b) { Measured(b, 3); });
BENCHMARK(BM_BsdtarCreate)->Apply([](auto* b) { Measured(b, 3); });
BENCHMARK(BM_Pickup)->Apply([](auto* b) { Measured(b, 3); });
BENCHMARK(BM_CurlPinned)->Apply([](auto* b) { Measured(b, 3); });
BENCHMARK(BM_Cat)->Apply([](auto* b) { Measured(b, 3); });
BENCHMARK(BM_ListAlone)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_ListOperation)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_ListThroughDaemon)->Apply([](auto* b) { Measured(b, 5); });

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool ready = SetUp();
  if (!ready) {
    std::fprintf(stderr, "dovrane_bench: the set-up failed (see %s)\n",
                 (gRoot / "last.err").c_str());
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  StopServe(gServe);
  benchmark::Shutdown();
  if (gOwnRoot) {
    std::error_code ec;
    fs::remove_all(gRoot, ec);
  }
  return ready ? 0 : 1;
}
