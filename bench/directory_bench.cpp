// The servant directory: how big a servant record is, how long a lookup
// takes on loopback, and what an idle node costs the network.
//   build/bin/directory_bench                       (records and lookups)
//   build/bin/directory_bench --benchmark_filter=Idle   (about a minute)
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/components/nsPlatform.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amDirectoryNode.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/directory/amServantRecordSeal.h"
#include "siblings/locator/amServantKeyPair.h"

namespace {

using namespace std::chrono_literals;

// Measures directory records and nodes under a throwaway servant key. KeyFolder makes the key and
// Record signs a record with it; the benchmarks then encode and seal that record, offer it to a
// chooser, or publish it through nodes that Loopback configures. The key's digest serves both
// sides: the directory keys are derived from it, and the chooser is built on it. Node callbacks
// are handed to the main thread's event target, so the benchmarks wait by processing events there,
// and main has to start the platform before any of them runs.
struct KeyFolder {
  KeyFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/dovrane-bench-XXXXXX";
    path = ::mkdtemp(pattern);
    amLoadServantKeyPair(path, key);
  }
  ~KeyFolder() { std::filesystem::remove_all(path); }
  std::string path;
  amServantKeyPair key;
};

// The record is valid for an hour from now, and its endpoints alternate starting with IPv4: a
// count of 1 gives IPv4 alone, 4 gives two of each.
amServantRecord Record(const amServantKeyPair& key, int endpoints) {
  amServantRecord record;
  record.mSequence = 1;
  record.mValidUntil = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
  for (int i = 0; i < endpoints; ++i) {
    amRecordEndpoint endpoint;
    // Half IPv6, as a servant with a mapped port, a global and a LAN
    // address announces.
    amMakeRecordEndpoint(i % 2 ? "2001:db8::17" : "203.0.113.5", 4711, endpoint);
    record.mEndpoints.push_back(endpoint);
  }
  // Signing comes last, once the sequence, expiry and endpoints are filled in, so that the
  // signature can cover them.
  amSignServantRecord(key.mKeyPem, record);
  return record;
}

// Each pass times building, signing, encoding and sealing together; making the key pair and
// deriving the directory keys stay outside the loop. The two sizes reported are those of the last
// pass.
void BM_ServantRecord(benchmark::State& state) {
  KeyFolder folder;
  const amDirectoryKeys keys = amDeriveDirectoryKeys(folder.key.mKeyDigest);
  std::size_t plain = 0, sealed = 0;
  for (auto _ : state) {
    const amServantRecord record = Record(folder.key, static_cast<int>(state.range(0)));
    const std::string bytes = amEncodeServantRecord(record);
    const std::string box = amSealServantRecord(bytes, keys);
    plain = bytes.size();
    sealed = box.size();
    benchmark::DoNotOptimize(box);
  }
  state.counters["record_bytes"] = static_cast<double>(plain);
  state.counters["sealed_bytes"] = static_cast<double>(sealed);
}
BENCHMARK(BM_ServantRecord)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// What a reader pays for one lookup: the values found, opened and checked.
void BM_ChooseAmongValues(benchmark::State& state) {
  KeyFolder folder;
  const std::string sealed = amSealServantRecord(amEncodeServantRecord(Record(folder.key, 2)),
                                                 amDeriveDirectoryKeys(folder.key.mKeyDigest));
  for (auto _ : state) {
    // A new chooser for each pass means that no offer is weighed against a record kept from an
    // earlier one.
    amServantRecordChooser chooser(folder.key.mKeyDigest,
                                   static_cast<std::uint64_t>(std::time(nullptr)));
    benchmark::DoNotOptimize(chooser.Offer(sealed));
  }
}
BENCHMARK(BM_ChooseAmongValues)->Unit(benchmark::kMicrosecond);

// A bootstrap port of 0 stands for the first node of a network, which has nobody to join. The
// other nodes pass that node's Port(), so it must be started before their options are built.
amDirectoryNodeOptions Loopback(std::uint16_t bootstrap) {
  amDirectoryNodeOptions options;
  options.mBind4 = "127.0.0.1";
  options.mBind6.clear();
  if (bootstrap) options.mBootstrap = {"127.0.0.1:" + std::to_string(bootstrap)};
  return options;
}

// A fresh node (as a pickup without a daemon starts) asks a small loopback
// network for a record that one of its nodes published.
void BM_LookupOnLoopback(benchmark::State& state) {
  KeyFolder folder;
  amDirectoryNode bootstrap, publisher;
  bootstrap.Start(Loopback(0));
  publisher.Start(Loopback(bootstrap.Port()));
  const amDirectoryKeys keys = amDeriveDirectoryKeys(folder.key.mKeyDigest);
  const std::string sealed =
      amSealServantRecord(amEncodeServantRecord(Record(folder.key, 2)), keys);
  nsCOMPtr<nsIEventTarget> main = NS_GetMainThreadEventTarget();
  bool stored = false;
  publisher.Put(
      keys.mLocation, sealed, 1, [&](bool) { stored = true; }, main);
  // The flag is set by a callback aimed at the main thread, so this thread has to process events
  // for it to arrive; the wait gives up after 5 seconds.
  NS_ProcessEventsUntil([&] { return stored; }, 5s);
  std::size_t found = 0;
  for (auto _ : state) {
    // Starting and stopping the reader are kept out of the figure, which covers the search and the
    // checking of the values it delivers.
    state.PauseTiming();
    amDirectoryNode reader;
    reader.Start(Loopback(bootstrap.Port()));
    state.ResumeTiming();
    std::optional<amServantRecord> best;
    bool done = false;
    amServantRecordChooser chooser(folder.key.mKeyDigest,
                                   static_cast<std::uint64_t>(std::time(nullptr)));
    std::shared_ptr<amDirectoryNode::Get> get;
    reader.Find(
        keys.mLocation,
        [&](std::vector<std::string> values) {
          for (const auto& value : values) chooser.Offer(value);
        },
        [&] { done = true; }, main, kMaxSealedRecordSize, kMaxOfferedBytes, get);
    NS_ProcessEventsUntil([&] { return done; }, 10s);
    if (chooser.Best()) ++found;
    state.PauseTiming();
    reader.Stop();
    state.ResumeTiming();
  }
  // Averaged over the passes, this is the share of lookups that ended with a usable record: 19 out
  // of 20 gives 0.95.
  state.counters["found"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LookupOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(20);

// An idle serve's node: one published record, a bootstrap node and two
// other nodes on loopback, for a minute; the bytes through its socket are
// extrapolated to an hour.
void BM_IdleNodeTraffic(benchmark::State& state) {
  KeyFolder folder;
  for (auto _ : state) {
    amDirectoryNode bootstrap, peer, node;
    bootstrap.Start(Loopback(0));
    peer.Start(Loopback(bootstrap.Port()));
    node.Start(Loopback(bootstrap.Port()));
    const amDirectoryKeys keys = amDeriveDirectoryKeys(folder.key.mKeyDigest);
    nsCOMPtr<nsIEventTarget> main = NS_GetMainThreadEventTarget();
    node.Put(keys.mLocation,
             amSealServantRecord(amEncodeServantRecord(Record(folder.key, 2)), keys), 1, {}, main);
    const auto start = std::chrono::steady_clock::now();
    // The condition is never true, so this processes events for the full 60 seconds.
    NS_ProcessEventsUntil([] { return false; }, 60s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const amDirectoryTraffic& traffic = node.Traffic();
    // Scaling uses the measured time, as the wait may overrun: 10,000 bytes in 60 seconds become
    // 600,000 an hour.
    state.counters["sent_bytes_per_hour"] = static_cast<double>(traffic.mSent) * 3600 / seconds;
    state.counters["received_bytes_per_hour"] =
        static_cast<double>(traffic.mReceived) * 3600 / seconds;
    state.counters["packets_per_hour"] =
        static_cast<double>(traffic.mPacketsSent + traffic.mPacketsReceived) * 3600 / seconds;
  }
}
BENCHMARK(BM_IdleNodeTraffic)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nsPlatformConfig config;
  char pattern[] = "/tmp/dovrane-bench-profile-XXXXXX";
  config.mProfileDir = ::mkdtemp(pattern);
  if (NS_FAILED(NS_InitPlatform(config))) return 1;
  benchmark::RunSpecifiedBenchmarks();
  NS_ShutdownPlatform();
  // The profile folder goes only after the platform that was configured with it has shut down.
  std::filesystem::remove_all(config.mProfileDir);
  return 0;
}
