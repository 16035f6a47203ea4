// Cost of announcing a topic through the observer service.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/services/nsObserverService.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

class CountingObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports*, const char*, const char16_t*) override {
    ++mCalls;
    return NS_OK;
  }
  long mCalls = 0;

 private:
  ~CountingObserver() override = default;
};
NS_IMPL_ISUPPORTS(CountingObserver, nsIObserver)

// NotifyObservers to range(0) observers of one topic, with other topics
// registered beside it as a running program has them.
void BM_NotifyFanOut(benchmark::State& state) {
  nsCOMPtr<nsObserverService> service = new nsObserverService();
  std::vector<nsCOMPtr<CountingObserver>> observers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    observers.push_back(new CountingObserver());
    service->AddObserver(observers.back(), "urn:network:transfer:status:progresschange", false);
  }
  for (int i = 0; i < 20; ++i) {
    service->AddObserver(new CountingObserver(), ("other:topic:" + std::to_string(i)).c_str(),
                         false);
  }
  for (auto _ : state) {
    service->NotifyObservers(nullptr, "urn:network:transfer:status:progresschange", u"42");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  NS_ShutdownObserverService();
}
BENCHMARK(BM_NotifyFanOut)->Arg(0)->Arg(1)->Arg(10)->Arg(100);

// Register and remove one observer on a topic that already has 100.
void BM_AddRemoveObserver(benchmark::State& state) {
  nsCOMPtr<nsObserverService> service = new nsObserverService();
  std::vector<nsCOMPtr<CountingObserver>> observers;
  for (int i = 0; i < 100; ++i) {
    observers.push_back(new CountingObserver());
    service->AddObserver(observers.back(), "topic", false);
  }
  nsCOMPtr<CountingObserver> extra = new CountingObserver();
  for (auto _ : state) {
    service->AddObserver(extra, "topic", false);
    service->RemoveObserver(extra, "topic");
  }
  NS_ShutdownObserverService();
}
BENCHMARK(BM_AddRemoveObserver);

}  // namespace

BENCHMARK_MAIN();
