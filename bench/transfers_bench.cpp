// The transfer manager's periodic scan over a large transfers.rdf: the cost
// of one tick with N stored transfers, once the network is up and the
// scan's start-up delay has passed. The store holds what a long-used
// profile holds once earlier runs have cleaned up: finished and cancelled
// downloads of parcels long picked up, no longer listed in the downloads
// sequence but still read by their parcels; none of them is started again.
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

// A platform booted on a fresh profile whose transfers.rdf holds n
// transfers, and its transfer manager, network up, past the scan's delay.
struct Profile {
  explicit Profile(int n) : mFolder(MakeFolder()) {
    nsPlatformConfig config;
    config.mProfileDir = (mFolder / "profile").string();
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
    WriteStore(n);
    mManager = do_GetService(AM_TRANSFERMANAGER_CID);
    if (!mManager) std::abort();
    NS_ProcessPendingEvents();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:connected", nullptr);
    NS_AdvanceClock(amTransferManager::kScanDelay);
  }
  ~Profile() {
    mManager = nullptr;
    NS_ResetClock();
    NS_ShutdownPlatform();
    std::error_code ec;
    std::filesystem::remove_all(mFolder, ec);
  }

  // Writes the store's statements straight into its data source: PutEntry
  // puts each new transfer first and renumbers the list, which for 10 000
  // transfers would take minutes of set-up.
  void WriteStore(int n) {
    nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile((mFolder / "profile" / "transfers.rdf").string(), getter_AddRefs(file));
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
    nsCOMPtr<nsIRDFLiteral> name;
    rdf->GetLiteral(u"holiday photos", getter_AddRefs(name));
    for (int i = 0; i < n; ++i) {
      const std::string file_name = "holiday-photos-" + std::to_string(i) + ".parc";
      const std::string folder =
          "file:///home/someone/Downloads/2024-05-06%2012-00%20Parcel%20" + std::to_string(i);
      const std::string local = folder + "/" + file_name;
      const std::string remote = "pickup://aqbaaaaaaaaab3kq7ehfxs2pbg4fpwu6m4xw5kkdn3h7yzg2c3q/f" +
                                 std::to_string(i) + "q7k2m4x9z3b5/holiday.stub?parc=" + file_name;
      nsCOMPtr<nsIRDFResource> subject = res(local);
      ds->Assert(subject, res(AM_TRANSFER_LOCALURL_URI), res(local), true);
      ds->Assert(subject, res(AM_TRANSFER_REMOTEURL_URI), res(remote), true);
      ds->Assert(subject, res(AM_TRANSFER_ICONURL_URI), res("moz-icon://" + local + "?size=32"),
                 true);
      ds->Assert(subject, res(AM_TRANSFER_METAINFONAME_URI), res(folder + "/holiday.stub"), true);
      ds->Assert(subject, res(AM_TRANSFER_FILENAME_URI), name, true);
      ds->Assert(subject, res(AM_TRANSFER_FILESIZE_URI), integer(5000000 + i), true);
      ds->Assert(subject, res(AM_TRANSFER_TRANSFERRED_URI), integer(5000000 + i), true);
      ds->Assert(subject, res(AM_TRANSFER_TYPE_URI), integer(amITransferInfo::TYPE_DOWNLOAD),
                 true);
      ds->Assert(subject, res(AM_TRANSFER_STATUS_URI),
                 integer(i % 10 == 0 ? amITransferInfo::STATUS_CANCELED
                                     : amITransferInfo::STATUS_COMPLETE),
                 true);
      ds->Assert(subject, res(AM_TRANSFER_STARTED_URI), date(kNow - 86400000000LL), true);
      ds->Assert(subject, res(AM_TRANSFER_COMPLETED_URI), date(kNow - 86000000000LL), true);
      ds->Assert(subject, res(AM_TRANSFER_PERCENTCOMPLETE_URI), integer(100), true);
      entries->AppendElement(subject);
    }
    if (NS_FAILED(storage->Flush())) std::abort();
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

}  // namespace

BENCHMARK_MAIN();
