// The transfer store over a large transfers.rdf.
//  - The manager's periodic scan: the cost of one tick with N stored
//    transfers, once the network is up and the scan's start-up delay has
//    passed, over what a long-used profile holds once earlier runs have
//    cleaned up (finished and cancelled downloads of parcels long picked
//    up, no longer listed in the downloads sequence but still read by their
//    parcels; none of them is started again).
//  - The clean-up of N finished transfers that are all still listed, alone
//    and as part of the manager's start.
//  - One write of a transfer listed last, which moves it to the head.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/transfers/amITransferInfo.h"
#include "appcore/transfers/amTransferManager.h"
#include "appcore/transfers/amTransferMetaInfo.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/components/nsPlatform.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/metainfo/amMetaInfoService.h"

namespace {

constexpr PRTime kNow = 1767225600000000LL;

class ServiceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return amMetaInfoService_Create(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~ServiceFactory() override = default;
};
NS_IMPL_ISUPPORTS(ServiceFactory, nsIFactory)

nsCOMPtr<nsIURL> URL(const std::string& spec) {
  nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  url->SetSpec(spec);
  return url;
}

std::filesystem::path MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "transfers-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Boots the platform on `folder`/profile with the component module and the
// meta-info store service registered; the clock stands at kNow.
void BootPlatform(const std::filesystem::path& folder) {
  nsPlatformConfig config;
  config.mProfileDir = (folder / "profile").string();
  if (NS_FAILED(NS_InitPlatform(config))) std::abort();
  NS_FreezeClock(kNow);
  nsCOMPtr<nsIModule> module;
  nsCOMPtr<nsIComponentManager> manager;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  if (NS_FAILED(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module))) ||
      NS_FAILED(NS_GetComponentManager(getter_AddRefs(manager))) ||
      NS_FAILED(module->RegisterSelf(manager, nullptr, "", "")) ||
      NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar))) ||
      NS_FAILED(registrar->RegisterFactory(AM_METAINFOSERVICE_CID, "amMetaInfoService",
                                           AM_METAINFOSERVICE_CONTRACTID,
                                           new ServiceFactory()))) {
    std::abort();
  }
}

void ShutDownPlatform(const std::filesystem::path& folder) {
  NS_ResetClock();
  NS_ShutdownPlatform();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// What a store of n transfers holds.
enum class Shape {
  // Finished and cancelled downloads of parcels long picked up, no longer
  // in the downloads sequence: what earlier clean-ups leave.
  kCleanedUp,
  // Finished transfers still listed, as a profile that never ran a
  // clean-up has them: every tenth an upload, the rest downloads, every
  // tenth of those cancelled.
  kFinishedListed,
};

// Writes a new transfers.rdf of n transfers at `path` by putting the
// statements straight into its data source: PutEntry puts each new
// transfer first and renumbers the list, which for 10 000 transfers would
// take minutes of set-up. The store is handed back, flushed.
nsCOMPtr<amIMetaInfo> WriteStore(const std::filesystem::path& path, int n, Shape shape) {
  nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(path.string(), getter_AddRefs(file));
  nsCOMPtr<amIMetaInfo> store;
  if (!service ||
      NS_FAILED(service->CreateMetaInfo(AM_TRANSFER_VOCABULARY_URI,
                                        URL(AM_TRANSFER_STORE_LOCATION), file,
                                        getter_AddRefs(store)))) {
    std::abort();
  }
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  nsCOMPtr<nsIRDFDataSource> ds;
  nsCOMPtr<nsIRDFContainer> entries;
  storage->GetDataSource(getter_AddRefs(ds));
  storage->GetContainer(getter_AddRefs(entries));
  nsCOMPtr<nsIRDFService> rdf = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  auto res = [&](const std::string& uri) {
    nsCOMPtr<nsIRDFResource> r;
    rdf->GetResource(uri, getter_AddRefs(r));
    return r;
  };
  auto integer = [&](PRInt32 value) {
    nsCOMPtr<nsIRDFInt> v;
    rdf->GetIntLiteral(value, getter_AddRefs(v));
    return v;
  };
  auto date = [&](PRTime value) {
    nsCOMPtr<nsIRDFDate> v;
    rdf->GetDateLiteral(value, getter_AddRefs(v));
    return v;
  };
  nsCOMPtr<nsIRDFContainer> downloads;
  nsCOMPtr<nsIRDFContainer> uploads;
  if (shape == Shape::kFinishedListed) {
    nsCOMPtr<nsIRDFContainerUtils> utils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
    utils->MakeSeq(ds, res(AM_TRANSFER_DOWNLOADS_URI), getter_AddRefs(downloads));
    utils->MakeSeq(ds, res(AM_TRANSFER_UPLOADS_URI), getter_AddRefs(uploads));
    if (!downloads || !uploads) std::abort();
  }
  nsCOMPtr<nsIRDFLiteral> name;
  rdf->GetLiteral(u"holiday photos", getter_AddRefs(name));
  for (int i = 0; i < n; ++i) {
    const bool upload = shape == Shape::kFinishedListed && i % 10 == 9;
    const std::string file_name = "holiday-photos-" + std::to_string(i) + ".parc";
    const std::string folder =
        "file:///home/someone/Downloads/2024-05-06%2012-00%20Parcel%20" + std::to_string(i);
    const std::string local = folder + "/" + file_name;
    const std::string remote = "pickup://aqbaaaaaaaaab3kq7ehfxs2pbg4fpwu6m4xw5kkdn3h7yzg2c3q/f" +
                               std::to_string(i) + "q7k2m4x9z3b5/holiday.stub?parc=" + file_name;
    nsCOMPtr<nsIRDFResource> subject = res(upload ? remote : local);
    ds->Assert(subject, res(AM_TRANSFER_LOCALURL_URI), res(local), true);
    ds->Assert(subject, res(AM_TRANSFER_REMOTEURL_URI), res(remote), true);
    ds->Assert(subject, res(AM_TRANSFER_ICONURL_URI), res("moz-icon://" + local + "?size=32"),
               true);
    ds->Assert(subject, res(AM_TRANSFER_METAINFONAME_URI), res(folder + "/holiday.stub"), true);
    ds->Assert(subject, res(AM_TRANSFER_FILENAME_URI), name, true);
    ds->Assert(subject, res(AM_TRANSFER_FILESIZE_URI), integer(5000000 + i), true);
    ds->Assert(subject, res(AM_TRANSFER_TRANSFERRED_URI), integer(5000000 + i), true);
    ds->Assert(subject, res(AM_TRANSFER_TYPE_URI),
               integer(upload ? amITransferInfo::TYPE_UPLOAD : amITransferInfo::TYPE_DOWNLOAD),
               true);
    ds->Assert(subject, res(AM_TRANSFER_STATUS_URI),
               integer(i % 10 == 0 ? amITransferInfo::STATUS_CANCELED
                                   : amITransferInfo::STATUS_COMPLETE),
               true);
    ds->Assert(subject, res(AM_TRANSFER_STARTED_URI), date(kNow - 86400000000LL), true);
    ds->Assert(subject, res(AM_TRANSFER_COMPLETED_URI), date(kNow - 86000000000LL), true);
    ds->Assert(subject, res(AM_TRANSFER_PERCENTCOMPLETE_URI), integer(100), true);
    entries->AppendElement(subject);
    if (downloads) (upload ? uploads : downloads)->AppendElement(subject);
  }
  if (NS_FAILED(storage->Flush())) std::abort();
  return store;
}

// A platform booted on a fresh profile whose transfers.rdf holds n
// transfers, and its transfer manager, network up, past the scan's delay.
struct Profile {
  explicit Profile(int n) : mFolder(MakeFolder()) {
    BootPlatform(mFolder);
    WriteStore(mFolder / "profile" / "transfers.rdf", n, Shape::kCleanedUp);
    mManager = do_GetService(AM_TRANSFERMANAGER_CID);
    if (!mManager) std::abort();
    NS_ProcessPendingEvents();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:connected", nullptr);
    NS_AdvanceClock(amTransferManager::kScanDelay);
  }
  ~Profile() {
    mManager = nullptr;
    ShutDownPlatform(mFolder);
  }

  std::filesystem::path mFolder;
  nsCOMPtr<amITransferManager> mManager;
};

void BM_ScanTick(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Profile profile(n);
  auto* manager = static_cast<amTransferManager*>(profile.mManager.get());
  for (auto _ : state) {
    if (NS_FAILED(manager->Notify(nullptr))) state.SkipWithError("scan failed");
  }
  PRUint32 incomplete = 1;
  manager->GetIncompleteDownloadCount(&incomplete);
  PRUint32 active = 1;
  manager->GetActiveTransferCount(&active);
  if (incomplete != 0 || active != 0) state.SkipWithError("the scan started something");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["transfers"] = n;
}
BENCHMARK(BM_ScanTick)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::int32_t CountOf(nsIRDFContainer* container) {
  std::int32_t count = -1;
  if (container) container->GetCount(&count);
  return count;
}

nsCOMPtr<nsIRDFContainer> Sequence(amIMetaInfo* store, const char* uri) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
  nsCOMPtr<nsIRDFDataSource> ds;
  storage->GetDataSource(getter_AddRefs(ds));
  nsCOMPtr<nsIRDFService> rdf = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  nsCOMPtr<nsIRDFResource> resource;
  rdf->GetResource(nsCString(uri), getter_AddRefs(resource));
  nsCOMPtr<nsIRDFContainer> container = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID);
  if (!container || NS_FAILED(container->Init(ds, resource))) return nullptr;
  return container;
}

// The store's clean-up as the manager runs it (inside an update batch, so
// with one flush at its end) over n finished transfers that are all still
// listed: every download leaves the downloads sequence, every upload the
// store. A fresh store is written for each round, untimed.
void BM_CleanUp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path folder = MakeFolder();
  BootPlatform(folder);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path path = folder / ("transfers-" + std::to_string(round++) + ".rdf");
    nsCOMPtr<amIMetaInfo> store = WriteStore(path, n, Shape::kFinishedListed);
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    nsCOMPtr<amTransferMetaInfo> transfers = amTransferMetaInfo::FromMetaInfo(store);
    state.ResumeTiming();
    storage->BeginUpdateBatch();
    nsresult rv = transfers->CleanUp();
    nsresult flushed = storage->EndUpdateBatch();
    state.PauseTiming();
    nsCOMPtr<nsIRDFContainer> entries;
    storage->GetContainer(getter_AddRefs(entries));
    if (NS_FAILED(rv) || NS_FAILED(flushed) ||
        CountOf(Sequence(store, AM_TRANSFER_DOWNLOADS_URI)) != 0 ||
        CountOf(Sequence(store, AM_TRANSFER_UPLOADS_URI)) != 0 ||
        CountOf(entries) != n - n / 10) {
      state.SkipWithError("the clean-up left the wrong lists");
    }
    transfers = nullptr;
    storage = nullptr;
    store = nullptr;
    std::filesystem::remove(path);
    state.ResumeTiming();
    if (state.error_occurred()) break;
  }
  ShutDownPlatform(folder);
  state.counters["transfers"] = n;
}
BENCHMARK(BM_CleanUp)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The transfer manager's start on a profile whose transfers.rdf holds n
// finished transfers still listed: reading the file, the start-up reset and
// the clean-up, and the one flush after them.
void BM_StartUpWithFinishedListed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = MakeFolder();
    BootPlatform(folder);
    WriteStore(folder / "profile" / "transfers.rdf", n, Shape::kFinishedListed);
    state.ResumeTiming();
    nsCOMPtr<amITransferManager> manager = do_GetService(AM_TRANSFERMANAGER_CID);
    state.PauseTiming();
    if (!manager) state.SkipWithError("no transfer manager");
    manager = nullptr;
    ShutDownPlatform(folder);
    state.ResumeTiming();
    if (state.error_occurred()) break;
  }
  state.counters["transfers"] = n;
}
BENCHMARK(BM_StartUpWithFinishedListed)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// PutEntry of the transfer listed last in a store of n (inside an update
// batch, so no flush): it becomes the first of the entry container and the
// last of the downloads sequence. Each round writes the then last one.
void BM_PutEntryOfTheLast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path folder = MakeFolder();
  BootPlatform(folder);
  {
    nsCOMPtr<amIMetaInfo> store = WriteStore(folder / "transfers.rdf", n, Shape::kFinishedListed);
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    nsCOMPtr<nsIRDFContainer> entries;
    storage->GetContainer(getter_AddRefs(entries));
    nsCOMPtr<nsIRDFDataSource> ds;
    storage->GetDataSource(getter_AddRefs(ds));
    storage->BeginUpdateBatch();
    for (auto _ : state) {
      state.PauseTiming();
      nsCOMPtr<nsIRDFContainerUtils> utils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
      nsCOMPtr<nsIRDFResource> ordinal;
      utils->IndexToOrdinalResource(n, getter_AddRefs(ordinal));
      nsCOMPtr<nsIRDFResource> container;
      entries->GetResource(getter_AddRefs(container));
      nsCOMPtr<nsIRDFNode> last;
      ds->GetTarget(container, ordinal, true, getter_AddRefs(last));
      nsCOMPtr<nsIRDFResource> member = do_QueryInterface(last);
      nsCString uri;
      if (member) member->GetValueUTF8(uri);
      nsCOMPtr<nsISupports> record;
      store->GetEntry(uri, getter_AddRefs(record));
      state.ResumeTiming();
      if (!record || NS_FAILED(store->PutEntry(record))) {
        state.SkipWithError("the write failed");
        break;
      }
    }
    storage->EndUpdateBatch();
    if (CountOf(entries) != n) state.SkipWithError("the count changed");
  }
  ShutDownPlatform(folder);
  state.counters["transfers"] = n;
}
BENCHMARK(BM_PutEntryOfTheLast)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
