// Stubs and their pointers: making the pointer of a stub, armoring it as a
// pickup slip (raw up to the size limit, deflated beyond), loading a raw
// form back, and filling a stub of 1 000 members inside one update batch
// (in memory, and over an RDF/XML file written once when the batch ends).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/components/nsPlatform.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

// Boots a private runtime on a scratch profile and times stubs and the pointers made from them.
// main calls Boot, which registers the component module and, through this factory, the byte stream
// buffer; only then can the helpers look up services. Bind joins a data source to a new stub, Fill
// adds members to it, and Filled combines the two into a fixture for the pointer benchmarks. The
// two batch benchmarks build a new store and stub for each pass instead, since filling is what
// they time.
class BufferFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return amByteStreamBuffer_Create(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~BufferFactory() override = default;
};
NS_IMPL_ISUPPORTS(BufferFactory, nsIFactory)

std::filesystem::path gProfile;  // scratch profile of the run

nsCOMPtr<nsIRDFResource> Res(const std::string& uri) {
  nsCOMPtr<nsIRDFService> rdf = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  nsCOMPtr<nsIRDFResource> resource;
  rdf->GetResource(uri, getter_AddRefs(resource));
  return resource;
}

// A stub bound to `dataSource`, with a header location.
nsCOMPtr<amIStubMetaInfo> Bind(nsIRDFDataSource* dataSource) {
  // The location and the sequence are written straight into the data source, before there is a
  // stub; the stub then receives both the source and the container through its storage interface.
  dataSource->Assert(Res(AM_METAINF_HEADER_URI), Res(AM_METAINF_LOCATION_URI),
                     Res("pickup://servant-0123456789/outgoing/2024-05-01/holiday.stub"), true);
  nsCOMPtr<nsIRDFContainerUtils> utils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
  nsCOMPtr<nsIRDFContainer> container;
  utils->MakeSeq(dataSource, Res(AM_METAINF_RESOURCES_CONTAINER_URI), getter_AddRefs(container));
  nsCOMPtr<amIStubMetaInfo> stub = do_CreateInstance(AM_STUBMETAINFO_CONTRACTID);
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  // Querying a null pointer gives null, so this one test also covers a stub that could not be
  // created.
  if (!storage || NS_FAILED(storage->Bind(dataSource, container))) return nullptr;
  return stub;
}

nsCOMPtr<nsIRDFDataSource> MemoryStore() {
  nsCOMPtr<nsIRDFDataSource> dataSource = do_CreateInstance(NS_RDF_INMEMORYDATASOURCE_CONTRACTID);
  return dataSource;
}

nsCOMPtr<nsIURI> URL(const std::string& spec) {
  nsCOMPtr<nsIURI> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  url->SetSpec(spec);
  return url;
}

// Adds `count` members inside one update batch.
bool Fill(amIStubMetaInfo* stub, int count) {
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  nsCOMPtr<nsIURI> url = URL("pickup://servant-0123456789/outgoing/2024-05-01/holiday.tar");
  // storage is not checked here: the stub must come from Bind, which has already found this
  // interface on it.
  storage->BeginUpdateBatch();
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    // Starting at 10000 keeps the names distinct and equally long: 1 000 members run from
    // IMG_10000.jpg to IMG_10999.jpg.
    const std::u16string name = u"IMG_" + NS_ConvertUTF8toUTF16(std::to_string(10000 + i)) + u".jpg";
    // After the first failure the && skips the remaining AddFile calls, but the loop still leads
    // to EndUpdateBatch, so the batch opened above is closed on that path too.
    ok = ok && NS_SUCCEEDED(stub->AddFile(name, url, 2000000 + i, 1700000000000000 + i,
                                          1710000000000000, "sha1:0123456789abcdef", 1));
  }
  storage->EndUpdateBatch();
  return ok;
}

// Keeps the store and stub alive beside the pointer for a whole benchmark. Members are released in
// reverse order, so the pointer goes first and the store last.
struct Fixture {
  nsCOMPtr<nsIRDFDataSource> mStore;
  nsCOMPtr<amIStubMetaInfo> mStub;
  nsCOMPtr<amIMetaInfoPointer> mPointer;
};

// Callers test mPointer alone: it stays null when Bind gave no stub, since GetPointer is then not
// called.
Fixture Filled(int members) {
  Fixture fixture;
  fixture.mStore = MemoryStore();
  fixture.mStub = Bind(fixture.mStore);
  if (fixture.mStub) Fill(fixture.mStub, members);
  if (fixture.mStub) fixture.mStub->GetPointer(getter_AddRefs(fixture.mPointer));
  return fixture;
}

void BM_GetPointer(benchmark::State& state) {
  Fixture fixture = Filled(static_cast<int>(state.range(0)));
  if (!fixture.mPointer) return state.SkipWithError("no stub");
  for (auto _ : state) {
    nsCOMPtr<amIMetaInfoPointer> pointer;
    if (NS_FAILED(fixture.mStub->GetPointer(getter_AddRefs(pointer)))) {
      return state.SkipWithError("GetPointer failed");
    }
    benchmark::DoNotOptimize(pointer.get());
  }
  // Items are members, not calls: 10 passes over a stub of 1 000 members count as 10000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetPickupSlip(benchmark::State& state) {
  Fixture fixture = Filled(static_cast<int>(state.range(0)));
  if (!fixture.mPointer) return state.SkipWithError("no stub");
  std::size_t slipLength = 0;
  for (auto _ : state) {
    char* slip = nullptr;
    // GetPickupSlip hands over an allocated string, which is given back through NS_Free in the
    // same pass; taking its length and freeing it are inside the timed loop.
    if (NS_FAILED(fixture.mPointer->GetPickupSlip(&slip))) {
      return state.SkipWithError("GetPickupSlip failed");
    }
    slipLength = std::strlen(slip);
    NS_Free(slip);
  }
  std::vector<PRUint8> raw;
  // GetRawForm is called on the concrete class, so the cast needs the stub's GetPointer to return
  // an amStubMetaInfoPointer. It runs after the loop and is not timed.
  static_cast<amStubMetaInfoPointer*>(fixture.mPointer.get())->GetRawForm(raw);
  state.counters["raw_bytes"] = static_cast<double>(raw.size());
  state.counters["slip_chars"] = static_cast<double>(slipLength);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadRawForm(benchmark::State& state) {
  Fixture fixture = Filled(static_cast<int>(state.range(0)));
  if (!fixture.mPointer) return state.SkipWithError("no stub");
  std::vector<PRUint8> raw;
  if (NS_FAILED(static_cast<amStubMetaInfoPointer*>(fixture.mPointer.get())->GetRawForm(raw))) {
    return state.SkipWithError("no raw form");
  }
  nsCOMPtr<amIByteStreamBuffer> buffer = new amByteStreamBuffer();
  // The buffer is filled once and handed to Load in each pass, so the loop depends on Load being
  // able to read it from the start again; a failure on a later pass would end in the error below.
  buffer->WriteBytes(raw.data(), static_cast<PRUint32>(raw.size()));
  for (auto _ : state) {
    nsCOMPtr<amIMetaInfoPointer> pointer = new amStubMetaInfoPointer();
    if (NS_FAILED(pointer->Load(buffer))) return state.SkipWithError("Load failed");
    benchmark::DoNotOptimize(pointer.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}

void BM_AddFileInOneBatchInMemory(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Creating the store and stub is left out of the timing, but releasing them is not: both go
    // out of scope after ResumeTiming.
    state.PauseTiming();
    nsCOMPtr<nsIRDFDataSource> store = MemoryStore();
    nsCOMPtr<amIStubMetaInfo> stub = Bind(store);
    state.ResumeTiming();
    if (!stub || !Fill(stub, members)) return state.SkipWithError("AddFile failed");
  }
  state.SetItemsProcessed(state.iterations() * members);
}

// The same over an RDF/XML file: the batch's end writes it once.
void BM_AddFileInOneBatchToFile(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  const std::filesystem::path path = gProfile / "bench.stub";
  const std::string url = "file://" + path.string();
  for (auto _ : state) {
    state.PauseTiming();
    // The file left by the pass before is removed first, so Refresh finds no old members and the
    // batch fills an empty store.
    std::filesystem::remove(path);
    nsCOMPtr<nsIRDFDataSource> store = do_CreateInstance(NS_RDF_XMLDATASOURCE_CONTRACTID);
    nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(store);
    if (!remote || NS_FAILED(remote->Init(url.c_str())) || NS_FAILED(remote->Refresh(true))) {
      return state.SkipWithError("no file store");
    }
    nsCOMPtr<amIStubMetaInfo> stub = Bind(store);
    state.ResumeTiming();
    if (!stub || !Fill(stub, members)) return state.SkipWithError("AddFile failed");
  }
  state.SetItemsProcessed(state.iterations() * members);
  std::error_code ec;
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
}

// These registrations run before main and only record functions and arguments, so the platform
// need not be up yet.
BENCHMARK(BM_GetPointer)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_GetPickupSlip)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_LoadRawForm)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_AddFileInOneBatchInMemory)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFileInOneBatchToFile)->Arg(1000)->Unit(benchmark::kMillisecond);

bool Boot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stub-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  gProfile = pattern;
  nsPlatformConfig config;
  config.mProfileDir = gProfile.string();
  if (NS_FAILED(NS_InitPlatform(config))) return false;
  nsCOMPtr<nsIModule> module;
  nsCOMPtr<nsIComponentManager> manager;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  // The order matters: || runs left to right and stops at the first failure, so module and manager
  // are both filled in before RegisterSelf uses them.
  if (NS_FAILED(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module))) ||
      NS_FAILED(NS_GetComponentManager(getter_AddRefs(manager))) ||
      NS_FAILED(module->RegisterSelf(manager, nullptr, "", "")) ||
      NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) {
    return false;
  }
  nsCOMPtr<nsIFactory> factory = new BufferFactory();
  return NS_SUCCEEDED(registrar->RegisterFactory(AM_BYTESTREAMBUFFER_CID, "amByteStreamBuffer",
                                                 AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH),
                                                 factory));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so whatever remains is an error; checking before Boot
  // means a mistyped flag creates no scratch folder.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Boot()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  NS_ShutdownPlatform();
  std::error_code ec;
  std::filesystem::remove_all(gProfile, ec);
  return 0;
}
