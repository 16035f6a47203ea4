// Edits of long RDF sequences, as the stores make them: an element moved to
// the head (every write of a transfer or a tracked parcel), elements removed
// one by one (a purge, a clean-up), each on a plain in-memory data source and
// on one that an observer watches (the tracker's composite does).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/rdf/nsRDFContainerUtils.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "platform/rdf/nsRDFService.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

// Hears every change and does nothing with it: the cost of being watched.
class QuietObserver final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mHeard;
    return NS_OK;
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    ++mHeard;
    return NS_OK;
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*,
                    nsIRDFNode*) override {
    ++mHeard;
    return NS_OK;
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*,
                  nsIRDFNode*) override {
    ++mHeard;
    return NS_OK;
  }
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  std::size_t mHeard = 0;  // notifications heard

 private:
  ~QuietObserver() override = default;
};
NS_IMPL_ISUPPORTS(QuietObserver, nsIRDFObserver)

std::string MemberURI(int i) {
  return "file:///home/someone/Downloads/2024-05-06%2012-00%20Parcel%20" + std::to_string(i) +
         "/holiday-photos-" + std::to_string(i) + ".parc";
}

// A data source holding one sequence of n members, each with a property of
// its own, as a store's members have.
struct Sequence {
  Sequence(int n, bool watched) : mService(new nsRDFService()) {
    mDataSource = new nsRDFInMemoryDataSource();
    if (watched) {
      mObserver = new QuietObserver();
      mDataSource->AddObserver(mObserver);
    }
    nsCOMPtr<nsIRDFResource> seq = Res("http://" AM_VENDOR_DOMAIN "/metainf/container?type=resources");
    nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
    utils->MakeSeq(mDataSource, seq, getter_AddRefs(mContainer));
    nsCOMPtr<nsIRDFResource> name = Res("http://" AM_VENDOR_DOMAIN "/transfer?version=1#localURL");
    mMembers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      nsCOMPtr<nsIRDFResource> member = Res(MemberURI(i));
      mDataSource->Assert(member, name, member, true);
      mContainer->AppendElement(member);
      mMembers.push_back(member);
    }
  }
  ~Sequence() {
    if (mObserver) mDataSource->RemoveObserver(mObserver);
  }

  nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
    nsCOMPtr<nsIRDFResource> resource;
    mService->GetResource(uri, getter_AddRefs(resource));
    return resource;
  }

  std::int32_t Count() {
    std::int32_t count = 0;
    mContainer->GetCount(&count);
    return count;
  }

  nsCOMPtr<nsIRDFService> mService;
  nsCOMPtr<nsIRDFDataSource> mDataSource;
  nsCOMPtr<QuietObserver> mObserver;
  nsCOMPtr<nsIRDFContainer> mContainer;
  std::vector<nsCOMPtr<nsIRDFResource>> mMembers;  // in their first order
};

// The last element of the sequence becomes its first, as a store moves an
// entry it writes: found by IndexOf, removed from its slot, put at the head,
// both with renumbering. Each round moves the then last one, so every round
// moves the whole sequence.
void BM_MoveLastToHead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Sequence sequence(n, state.range(1) != 0);
  for (auto _ : state) {
    nsCOMPtr<nsIRDFNode> last;
    if (NS_FAILED(sequence.mContainer->RemoveElementAt(n, true, getter_AddRefs(last))) || !last ||
        NS_FAILED(sequence.mContainer->InsertElementAt(last, 1, true))) {
      state.SkipWithError("move failed");
      break;
    }
  }
  if (sequence.Count() != n) state.SkipWithError("the count changed");
  state.counters["elements"] = n;
  state.counters["watched"] = static_cast<double>(state.range(1));
}

// 1 000 of 10 000 elements (every tenth) removed one by one by element, with
// renumbering. The sequence is made afresh for each round, untimed.
void BM_RemoveEveryTenthOneByOne(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool watched = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sequence = std::make_unique<Sequence>(n, watched);
    state.ResumeTiming();
    for (int i = 0; i < n; i += 10) {
      if (NS_FAILED(sequence->mContainer->RemoveElement(sequence->mMembers[static_cast<std::size_t>(i)], true))) {
        state.SkipWithError("removal failed");
        break;
      }
    }
    state.PauseTiming();
    if (sequence->Count() != n - n / 10) state.SkipWithError("wrong count afterwards");
    sequence.reset();
    state.ResumeTiming();
  }
  state.counters["elements"] = n;
  state.counters["removed"] = n / 10;
  state.counters["watched"] = static_cast<double>(state.range(1));
}

}  // namespace

BENCHMARK(BM_MoveLastToHead)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEveryTenthOneByOne)
    ->ArgsProduct({{10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
