// Cost of following deliveries in the servant, per call its request threads
// make: one pickup of a 4 GiB parcel as the pickup channel asks for it (four
// streams of 8 MiB segments, a report per 1 MiB block handed over), and the
// same while 255 other recipients' deliveries are under way, so that the
// join's tables are as full as the servant's limits let them be.
//
//   build/bin/delivery_join_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "siblings/servant/amDeliveryJoin.h"

namespace {

constexpr std::uint64_t kSize = 4ull << 30;
constexpr std::uint64_t kSegment = 8u << 20;
constexpr std::uint64_t kBlock = 1u << 20;

void Pickup(benchmark::State& state) {
  const auto others = static_cast<std::uint64_t>(state.range(0));
  std::int64_t calls = 0;
  for (auto _ : state) {
    amDeliveryJoin join;
    std::vector<amDeliveryJoin::Event> events;
    auto now = amDeliveryJoin::Clock::now();
    for (std::uint64_t i = 0; i < others; ++i) {
      join.Admit(1000 + i, "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                 "folder/parcel.parc", nullptr, kSize, 0, kSegment, now, 0, events);
    }
    for (std::uint64_t start = 0; start < kSize; start += kSegment) {
      const std::uint64_t connection = 1 + (start / kSegment) % 4;
      const std::uint64_t ticket = join.Admit(connection, "198.18.0.7", "folder/parcel.parc",
                                              nullptr, kSize, start, kSegment, now, 0, events);
      for (std::uint64_t sent = kBlock; sent <= kSegment; sent += kBlock) {
        now += std::chrono::milliseconds(1);
        join.Sent(ticket, sent, now, events);
        ++calls;
      }
      join.Ended(ticket, true, now, events);
      calls += 2;
    }
    events.clear();
    benchmark::DoNotOptimize(join.LiveCount());
  }
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Pickup)->Arg(0)->Arg(255)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
