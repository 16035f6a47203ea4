// What a slip's entry count costs the recipient before anything is
// fetched, each run as the user runs it (a whole `dovrane` process, wall
// time), for slips of 500, 1 024 (the most the program reads), 5 000 and
// 65 535 (the most the form holds) entries:
//   BM_SlipShow     dovrane slip show SLIP
//   BM_PickupStart  dovrane pickup --attempts 1 --no-extract SLIP on a fresh
//                   profile, for a servant id that names no servant: the
//                   slip read, its parcel tracked as a pending pickup (its
//                   stub written with one member per entry), the one attempt
//                   failing at once. Slips over the bound are refused
//                   instead; the counter "refused" says which happened.
//
//   build/bin/slip_entries_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/host/slip_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kYear2100 = 4102444800000000LL;

fs::path Root() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  static const fs::path* root = [] {
    std::string pattern = (fs::temp_directory_path() / "slip-entries-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
    return new fs::path(pattern);
  }();
  return *root;
}

void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>(static_cast<std::uint8_t>(value >> shift));
  }
}

// The payload of a stub pointer (the layout the program reads) whose
// entries name archives that expire in 2100. Written here rather than with
// the tests' helper, whose vector appends GCC 12 at -O3 takes for writes
// out of bounds (GCC bug 105329).
std::vector<std::uint8_t> Payload(std::size_t entries) {
  // A servant id that no lookup can resolve: the attempt fails at once.
  const std::string location = "pickup://127.0.0.1:1/abcdefghijklmnopqrst/holiday.stub";
  std::string out;
  out += '\x01';
  out += '\x04';
  out += "stub";
  PutNumber(out, location.size(), 2);
  out += location;
  PutNumber(out, 0, 2);  // no header data
  PutNumber(out, entries, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string name = "holiday-" + std::to_string(i) + ".parc";
    out += '\x01';
    PutNumber(out, name.size(), 2);
    out += name;
    PutNumber(out, 100000 + i, 4);
    PutNumber(out, 1, 4);
    PutNumber(out, static_cast<std::uint64_t>(kYear2100 - 86400000000LL), 8);
    PutNumber(out, static_cast<std::uint64_t>(kYear2100), 8);
    out += '\x00';  // no extra data
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// The slip file of `entries` archives, deflated as the library writes
// large ones, made once per size.
const fs::path& SlipOf(std::size_t entries) {
  static std::map<std::size_t, fs::path> slips;
  auto found = slips.find(entries);
  if (found != slips.end()) return found->second;
  const std::vector<std::uint8_t> deflated = TestRawDeflate(Payload(entries));
  std::vector<std::uint8_t> form(5 + deflated.size());
  form[0] = 8;
  for (int i = 0; i < 4; ++i) {
    form[1 + i] = static_cast<std::uint8_t>(deflated.size() >> (24 - 8 * i));
  }
  std::copy(deflated.begin(), deflated.end(), form.begin() + 5);
  const fs::path path = Root() / ("entries-" + std::to_string(entries) + ".slip");
  std::ofstream(path, std::ios::binary) << TestArmor(form);
  return slips[entries] = path;
}

struct Ran {
  int status = -1;
  double seconds = 0;
  std::string err;
};

// Runs the program with `arguments`; its standard output is dropped, its
// standard error kept.
Ran Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{DOVRANE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string err = (Root() / "run.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Ran ran;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) ran.status = WEXITSTATUS(raw);
  }
  ran.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(err);
  std::getline(in, ran.err);
  return ran;
}

// A new profile whose download folder is its own, so every pickup gets a
// dated folder of its own.
fs::path FreshProfile() {
  static int made = 0;
  const fs::path profile = Root() / ("profile-" + std::to_string(++made));
  fs::create_directories(profile / "downloads");
  Run({"--profile", profile.string(), "config", "dovrane.parcel.download.directory",
       (profile / "downloads").string()});
  return profile;
}

void BM_SlipShow(benchmark::State& state) {
  const fs::path slip = SlipOf(static_cast<std::size_t>(state.range(0)));
  const fs::path profile = FreshProfile();
  bool refused = false;
  for (auto _ : state) {
    const Ran ran = Run({"--profile", profile.string(), "slip", "show", slip.string()});
    state.SetIterationTime(ran.seconds);
    refused = ran.err.find("entries; this program reads") != std::string::npos;
    if (ran.status != 0 && !refused) {
      state.SkipWithError(("slip show failed: " + ran.err).c_str());
      break;
    }
  }
  state.counters["refused"] = refused ? 1 : 0;
}

void BM_PickupStart(benchmark::State& state) {
  const fs::path slip = SlipOf(static_cast<std::size_t>(state.range(0)));
  bool refused = false;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path profile = FreshProfile();
    state.ResumeTiming();
    const Ran ran = Run({"--profile", profile.string(), "pickup", "--attempts", "1",
                         "--no-extract", slip.string()});
    state.SetIterationTime(ran.seconds);
    refused = ran.err.find("entries; this program reads") != std::string::npos;
    if (!refused && ran.err.find("the download failed") == std::string::npos) {
      state.SkipWithError(("pickup did not get to its attempt: " + ran.err).c_str());
      break;
    }
  }
  state.counters["refused"] = refused ? 1 : 0;
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(500)->Arg(1024)->Arg(5000)->Arg(65535);
  bench->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SlipShow)->Apply(Sizes);
BENCHMARK(BM_PickupStart)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
