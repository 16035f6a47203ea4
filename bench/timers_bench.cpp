// Cost of the main loop's timers: arming and firing many at once, and
// cancelling and re-arming one while many are pending. Both must stay within
// O(log n) per timer as the number pending grows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/threads/nsClock.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/threads/nsTimerImpl.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

// Drives the timer code on a frozen clock, so the delays cost no real waiting. Each benchmark
// freezes the clock at 0, makes its timers and shares one counting callback among them. The first
// then moves the clock and pumps events so that they fire; the second leaves the clock still, so
// the number pending stays constant while one timer at a time is replaced. Both hand the clock
// back at the end.
class CountingCallback final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  nsresult Notify(nsITimer*) override {
    ++mFired;
    return NS_OK;
  }
  std::int64_t mFired = 0;

 private:
  ~CountingCallback() override = default;
};

NS_IMPL_ISUPPORTS(CountingCallback, nsITimerCallback)

std::vector<nsCOMPtr<nsITimer>> MakeTimers(std::size_t count) {
  std::vector<nsCOMPtr<nsITimer>> timers(count);
  for (auto& timer : timers) {
    nsTimerConstructor(nullptr, NS_GET_IID(nsITimer), getter_AddRefs(timer));
  }
  return timers;
}

// Delays spread over a minute in a scrambled order, so the heap does real work.
std::uint32_t Delay(std::uint64_t& state) {
  // A linear congruential step, wrapping modulo 2^64. The shift drops the 33 low bits, which
  // repeat with shorter periods, and the remainder gives 0 to 59999. Fixed seeds make the sequence
  // the same in each run.
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<std::uint32_t>((state >> 33) % 60'000);
}

void BM_ArmAndFire(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  NS_FreezeClock(0);
  std::vector<nsCOMPtr<nsITimer>> timers = MakeTimers(count);
  nsCOMPtr<CountingCallback> callback = new CountingCallback();
  std::uint64_t seed = 42;
  for (auto _ : state) {
    for (auto& timer : timers) {
      timer->InitWithCallback(callback, Delay(seed), nsITimer::TYPE_ONE_SHOT);
    }
    // Delays are at most 59999 ms, so a step of 60000 ms makes them all due; with a smaller one,
    // some timers would be re-armed unfired and the check below would fail.
    NS_AdvanceClock(60'000 * PR_USEC_PER_MSEC);
    NS_ProcessPendingEvents();
  }
  // The callback is new for this run, so its count starts at 0: 1 000 timers over 5 passes must
  // give 5000.
  if (callback->mFired != static_cast<std::int64_t>(count * state.iterations())) {
    state.SkipWithError("not every timer fired");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(count * state.iterations()));
  state.SetComplexityN(static_cast<std::int64_t>(count));
  NS_ResetClock();
}
BENCHMARK(BM_ArmAndFire)
    ->Arg(1'000)
    ->Arg(3'000)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_CancelAndRearmWithManyPending(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  NS_FreezeClock(0);
  std::vector<nsCOMPtr<nsITimer>> timers = MakeTimers(count);
  nsCOMPtr<CountingCallback> callback = new CountingCallback();
  std::uint64_t seed = 7;
  for (auto& timer : timers)
    timer->InitWithCallback(callback, Delay(seed), nsITimer::TYPE_ONE_SHOT);
  std::size_t next = 0;
  for (auto _ : state) {
    nsITimer* timer = timers[next];
    // Walks the timers in turn and wraps at the end: with 1 000 timers, index 999 is followed by
    // 0.
    next = next + 1 == count ? 0 : next + 1;
    timer->Cancel();
    timer->InitWithCallback(callback, Delay(seed), nsITimer::TYPE_ONE_SHOT);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetComplexityN(static_cast<std::int64_t>(count));
  // The timers are still armed here; cancelling them keeps them from carrying over into the next
  // run.
  for (auto& timer : timers) timer->Cancel();
  NS_ResetClock();
}
BENCHMARK(BM_CancelAndRearmWithManyPending)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oLogN);

}  // namespace

BENCHMARK_MAIN();
