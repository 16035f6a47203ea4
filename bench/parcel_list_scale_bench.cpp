// The parcel list at scale, the program run as the user runs it, on
// profiles of N tracked parcels (1 000, 10 000; 100 000 with
// --benchmark_filter=/100000):
//   serve_start_s   from `dovrane serve` starting until it says it serves
//   serve_rss_MB    its resident memory then
//   send_ms         one `dovrane send` of a small file through that serve
//   remove_ms       one `dovrane remove` of a parcel through it
//   send_alone_ms   the same send without a daemon (boot, start-up, the
//                   whole list written at shut-down): the anchor the
//                   journal is measured against
//   rapper_s        rapper counting parctrack.rdf's statements, the anchor
//                   of reading the list
//   list_cold_s     `dovrane list --json` without a daemon: boot, parctrack.rdf
//                   and every stub read, the answer printed (best of three
//                   below 100 000 parcels)
//   list_peak_MB    that run's peak resident memory
//   rapper_stubs_s  rapper counting the statements of every stub the list
//                   reads, all of them in one document (which spares rapper
//                   a process and a prologue per stub: a stricter anchor
//                   than one rapper per file)
//   list_vs_rapper  list_cold_s / (rapper_s + rapper_stubs_s)
//   list_us_per_parcel, list_growth  the cold list's cost per parcel, and
//                   that cost over the smallest profile's of the same run
//   serve_KB_per_parcel  serve_rss_MB per parcel
//   list_us         `dovrane list --json` through that serve, per parcel
//   list_client_MB  that client's peak resident memory
// The profiles are made directly in the program's formats, from one parcel
// that the real program sent: its stub copied N times under new package
// folders (the archive and slip hard-linked where the file system lets it),
// and parctrack.rdf written as the program's writer writes it. Files live in
// a new folder under /tmp (DOVRANE_BENCH_DIR picks another), removed at
// exit; 100 000 parcels take about 1 GB. DOVRANE_BENCH_KEEP=1 with
// DOVRANE_BENCH_DIR keeps the profiles there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path gRoot;
bool gOwnRoot = false;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
  bool ok = false;
  double seconds = 0;
  std::string out;
  double maxMB = 0;  // the child's peak resident memory
};

// The peak resident memory of a running process's own image (VmHWM: what
// it reached since its exec, unlike a spawned child's ru_maxrss, which
// counts the parent's pages it was spawned with), in MB; 0 once it is gone.
double PeakMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// `watchMemory`: the child's peak memory is sampled while it runs (every
// 2 ms, which also rounds its time to that).
Ran Run(const std::vector<std::string>& words, bool watchMemory = false) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  const fs::path out = gRoot / "last.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (gRoot / "last.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Ran ran;
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ran;
  int status = 0;
  if (watchMemory) {
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      ran.maxMB = std::max(ran.maxMB, PeakMB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else if (::waitpid(pid, &status, 0) != pid) {
    return ran;
  }
  ran.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ran.out = Slurp(out);
  return ran;
}

std::vector<std::string> On(const fs::path& profile, std::vector<std::string> words) {
  words.insert(words.begin(), {DOVRANE_PROGRAM, "--profile", profile.string()});
  return words;
}

pid_t StartServe(const fs::path& profile, double* seconds) {
  const fs::path log = profile.string() + "-serve.log";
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
  const auto start = Clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  const auto deadline = start + std::chrono::seconds(600);
  while (Clock::now() < deadline) {
    if (Slurp(log).find("dovrane serve: serving") != std::string::npos) {
      *seconds = std::chrono::duration<double>(Clock::now() - start).count();
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

void StopServe(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

double ResidentMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A profile of `count` parcels cloned from one real send.
fs::path MakeProfile(int count) {
  const fs::path profile = gRoot / ("p" + std::to_string(count));
  const fs::path archive = gRoot / ("p" + std::to_string(count) + "-archive");
  fs::create_directories(archive);
  if (!Run(On(profile, {"config", "dovrane.parcel.archive.directory", archive.string()})).ok ||
      !Run(On(profile, {"config", "dovrane.servant.address", "127.0.0.1"})).ok ||
      !Run(On(profile, {"send", "--name", "p", (gRoot / "tiny.txt").string()})).ok) {
    return {};
  }
  fs::path folder;
  for (const auto& entry : fs::directory_iterator(archive)) folder = entry.path();
  const std::string name = folder.filename().string();  // "p-" and 16 random letters
  const std::string stub = Slurp(folder / "p.stub");
  const std::string tracker = Slurp(profile / "parctrack.rdf");
  const std::size_t open = tracker.find("  <RDF:Description RDF:about=\"file://");
  const std::size_t close = tracker.find("</RDF:Description>\n", open) + 19;
  const std::string description = tracker.substr(open, close - open);
  const std::string stubURI = "file://" + (folder / "p.stub").string();

  std::string body;
  std::string members;
  for (int i = 0; i < count; ++i) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "p-g%015d", i);
    const fs::path clone = archive / suffix;
    if (i > 0) {
      fs::create_directory(clone);
      std::string copied = stub;
      Replace(copied, name, suffix);
      std::ofstream(clone / "p.stub", std::ios::binary) << copied;
      for (const char* file : {"p.parc", "p.slip"}) {
        // A file system's link limit (65 000 on ext4) ends linking; small
        // copies then.
        std::error_code linked;
        fs::create_hard_link(folder / file, clone / file, linked);
        if (linked) fs::copy_file(folder / file, clone / file);
      }
    }
    std::string entry = description;
    if (i > 0) Replace(entry, name, suffix);
    body += entry;
    std::string uri = stubURI;
    if (i > 0) Replace(uri, name, suffix);
    members += "    <RDF:_" + std::to_string(count - i) + " RDF:resource=\"" + uri + "\"/>\n";
  }
  std::string document = tracker.substr(0, open) + body + tracker.substr(close);
  const std::string next = "<container:nextVal>2</container:nextVal>\n";
  const std::string first = "    <RDF:_1 RDF:resource=\"" + stubURI + "\"/>\n";
  const std::string seqs = "<container:nextVal>" + std::to_string(count + 1) +
                           "</container:nextVal>\n" + members;
  for (std::size_t at = document.find(next + first); at != std::string::npos;
       at = document.find(next + first, at)) {
    document.replace(at, next.size() + first.size(), seqs);
    at += seqs.size();
  }
  std::ofstream(profile / "parctrack.rdf", std::ios::binary | std::ios::trunc) << document;
  return profile;
}

// The run's wall time and the child's peak resident memory.
struct Measured {
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
};

Measured RunMeasured(const std::vector<std::string>& words) {
  const BenchSpawned spawned =
      BenchSpawn(words, gRoot / "measured.out", gRoot / "measured.err");
  return {spawned.ok, spawned.seconds, spawned.peakMB};
}

// Every stub of the profile's archive folder under one rdf:RDF element, for
// rapper: the stubs share their root element, so their bodies sit under
// one. Empty when a stub does not look like the program's.
fs::path JoinStubs(const fs::path& archive, const fs::path& joined) {
  std::ofstream out(joined, std::ios::binary | std::ios::trunc);
  std::string root;
  for (const auto& folder : fs::directory_iterator(archive)) {
    const std::string stub = Slurp(folder.path() / "p.stub");
    const std::size_t open = stub.find("<RDF:RDF");
    const std::size_t body = stub.find('>', open);
    const std::size_t close = stub.rfind("</RDF:RDF>");
    if (open == std::string::npos || body == std::string::npos || close == std::string::npos ||
        close < body) {
      return {};
    }
    if (root.empty()) {
      root = stub.substr(0, body + 1);
      out << root;
    } else if (stub.compare(0, body + 1, root) != 0) {
      return {};
    }
    out.write(stub.data() + body + 1, static_cast<std::streamsize>(close - body - 1));
  }
  out << "</RDF:RDF>\n";
  return out ? joined : fs::path();
}

double gSmallestListPerParcel = 0;  // µs per parcel of the smallest profile run so far
int gSmallestListCount = 0;

// The cold list against rapper over the same files, into the counters.
void MeasureColdList(benchmark::State& state, const fs::path& profile, int count,
                     double rapperSeconds) {
  const fs::path joined = JoinStubs(profile.string() + "-archive", gRoot / "stubs.rdf");
  Ran rapperStubs;
  if (!joined.empty()) {
    rapperStubs = Run({"rapper", "-q", "-i", "rdfxml", "-c", joined.string()});
    fs::remove(joined);
  }
  Measured best;
  for (int run = 0; run < (count >= 100000 ? 1 : 3); ++run) {
    Measured list = RunMeasured(On(profile, {"list", "--json"}));
    if (!list.ok) {
      state.SkipWithError("list failed");
      return;
    }
    if (!best.ok || list.seconds < best.seconds) best = list;
  }
  const double perParcel = best.seconds * 1e6 / count;
  if (gSmallestListCount == 0 || count < gSmallestListCount) {
    gSmallestListCount = count;
    gSmallestListPerParcel = perParcel;
  }
  state.counters["list_cold_s"] = best.seconds;
  state.counters["list_peak_MB"] = best.peakMB;
  state.counters["list_us_per_parcel"] = perParcel;
  state.counters["list_growth"] = perParcel / gSmallestListPerParcel;
  state.counters["rapper_stubs_s"] = rapperStubs.ok ? rapperStubs.seconds : -1;
  if (rapperStubs.ok && rapperSeconds > 0) {
    state.counters["list_vs_rapper"] = best.seconds / (rapperSeconds + rapperStubs.seconds);
  }
}

void BM_ThroughDaemon(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path profile = MakeProfile(count);
  if (profile.empty()) {
    state.SkipWithError("cannot make the profile");
    return;
  }
  Ran rapper = Run({"rapper", "-q", "-i", "rdfxml", "-c", (profile / "parctrack.rdf").string()});
  MeasureColdList(state, profile, count, rapper.ok ? rapper.seconds : 0);
  double started = 0;
  const pid_t serve = StartServe(profile, &started);
  if (serve < 0) {
    state.SkipWithError("serve did not start");
    return;
  }
  const double resident = ResidentMB(serve);
  double send = 0;
  double remove = 0;
  int runs = 0;
  for (auto _ : state) {
    Ran sent = Run(On(profile, {"send", "--json", "--name", "new", (gRoot / "tiny.txt").string()}));
    const std::size_t at = sent.out.find("\"uri\":\"");
    if (!sent.ok || at == std::string::npos) {
      state.SkipWithError("send failed");
      break;
    }
    const std::string uri = sent.out.substr(at + 7, sent.out.find('"', at + 7) - at - 7);
    Ran removed = Run(On(profile, {"remove", uri}));
    if (!removed.ok) {
      state.SkipWithError("remove failed");
      break;
    }
    send += sent.seconds;
    remove += removed.seconds;
    ++runs;
  }
  Ran listed = Run(On(profile, {"list", "--json"}), true);
  StopServe(serve);
  Ran alone = Run(On(profile, {"send", "--name", "alone", (gRoot / "tiny.txt").string()}));
  if (runs > 0) {
    state.counters["send_ms"] = send * 1000 / runs;
    state.counters["remove_ms"] = remove * 1000 / runs;
  }
  state.counters["serve_start_s"] = started;
  state.counters["serve_rss_MB"] = resident;
  state.counters["serve_KB_per_parcel"] = resident * 1024 / count;
  state.counters["send_alone_ms"] = alone.ok ? alone.seconds * 1000 : -1;
  state.counters["rapper_s"] = rapper.ok ? rapper.seconds : -1;
  state.counters["list_us"] = listed.ok ? listed.seconds * 1e6 / count : -1;
  state.counters["list_client_MB"] = listed.ok ? listed.maxMB : -1;
  if (std::getenv("DOVRANE_BENCH_KEEP")) return;  // for profiling the program on it
  fs::remove_all(profile);
  fs::remove_all(profile.string() + "-archive");
}

BENCHMARK(BM_ThroughDaemon)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(5)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("DOVRANE_BENCH_DIR"); dir && *dir) {
    gRoot = dir;
    fs::create_directories(gRoot);
  } else {
    std::string pattern = (fs::temp_directory_path() / "parcel-list-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    gRoot = pattern;
    gOwnRoot = true;
  }
  ::setenv("HOME", (gRoot / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (gRoot / "home/data").c_str(), 1);
  ::unsetenv("DOVRANE_PROFILE");
  std::ofstream(gRoot / "tiny.txt") << "a small parcel\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gOwnRoot) {
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
  }
  return 0;
}
