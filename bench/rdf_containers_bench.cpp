// Edits of long RDF sequences, as the stores make them: an element moved to
// the head (every write of a transfer or a tracked parcel) as a removal and
// an insertion or as one move, elements removed one by one or in one removal
// batch (a purge, a clean-up), each on a plain in-memory data source and on
// one that an observer watches (the tracker's composite does).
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

// Where the element that moves to the head is: state.range(1) is 0 for the
// first slot (a store writing its latest entry again), 1 for the middle one,
// 2 for the last.
std::int32_t MovingSlot(const benchmark::State& state, std::int32_t n) {
  switch (state.range(1)) {
    case 0: return 1;
    case 1: return n / 2;
    default: return n;
  }
}

// An element becomes the first of the sequence, as a store moves an entry
// it writes: removed from its slot, then put at the head, both with
// renumbering. The slot it leaves is taken by another element, so every
// round moves as many.
void BM_RemoveAndInsertAtHead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int32_t slot = MovingSlot(state, n);
  Sequence sequence(n, state.range(2) != 0);
  for (auto _ : state) {
    nsCOMPtr<nsIRDFNode> moving;
    if (NS_FAILED(sequence.mContainer->RemoveElementAt(slot, true, getter_AddRefs(moving))) ||
        !moving || NS_FAILED(sequence.mContainer->InsertElementAt(moving, 1, true))) {
      state.SkipWithError("move failed");
      break;
    }
  }
  if (sequence.Count() != n) state.SkipWithError("the count changed");
  state.counters["elements"] = n;
  state.counters["slot"] = slot;
  state.counters["watched"] = static_cast<double>(state.range(2));
}

// The same move made as one: only the slots before the element move.
void BM_MoveElementAtToHead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int32_t slot = MovingSlot(state, n);
  Sequence sequence(n, state.range(2) != 0);
  for (auto _ : state) {
    if (NS_FAILED(sequence.mContainer->MoveElementAt(slot, 1))) {
      state.SkipWithError("move failed");
      break;
    }
  }
  if (sequence.Count() != n) state.SkipWithError("the count changed");
  state.counters["elements"] = n;
  state.counters["slot"] = slot;
  state.counters["watched"] = static_cast<double>(state.range(2));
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

// The same removals inside one removal batch: one renumbering at its end.
void BM_RemoveEveryTenthInOneBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool watched = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sequence = std::make_unique<Sequence>(n, watched);
    state.ResumeTiming();
    sequence->mContainer->BeginRemovalBatch();
    for (int i = 0; i < n; i += 10) {
      if (NS_FAILED(sequence->mContainer->RemoveElement(sequence->mMembers[static_cast<std::size_t>(i)], true))) {
        state.SkipWithError("removal failed");
        break;
      }
    }
    if (NS_FAILED(sequence->mContainer->EndRemovalBatch())) state.SkipWithError("closing failed");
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

BENCHMARK(BM_RemoveAndInsertAtHead)
    ->ArgsProduct({{10000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveElementAtToHead)
    ->ArgsProduct({{10000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEveryTenthOneByOne)
    ->ArgsProduct({{10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveEveryTenthInOneBatch)
    ->ArgsProduct({{10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
