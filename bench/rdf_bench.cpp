// Speed and memory of the RDF layer on stores shaped like parctrack.rdf:
// N parcels of five properties each (two integers, a date, a resource, a
// path) plus the sequence that lists them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <raptor2.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/io/nsLocalFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFDate.h"
#include "platform/rdf/nsIRDFInt.h"
#include "platform/rdf/nsIRDFLiteral.h"
#include "platform/rdf/nsRDFContainer.h"
#include "platform/rdf/nsRDFContainerUtils.h"
#include "platform/rdf/nsRDFService.h"
#include "platform/rdf/nsRDFXMLDataSource.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// The writer in StoreFile and the lookups in the benchmarks both build their URIs from these two
// strings, so a change made on one side only would turn the lookups into misses.
const std::string kVocab = "http://" AM_VENDOR_DOMAIN "/parctrack?version=1#";
const std::string kContainer = "http://" AM_VENDOR_DOMAIN "/metainf/container?type=resources";

// Made on the first call and the same for the rest of the run. The exit handler can call back into
// this function because the static is set by then.
std::filesystem::path Folder() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  static const std::filesystem::path* folder = [] {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and
    // afterwards the pattern holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "rdf-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      // The error_code overload reports a failure instead of throwing, since an exception leaving
      // an exit handler would end the process.
      std::filesystem::remove_all(Folder(), ec);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

std::string URLOf(const std::filesystem::path& path) {
  nsCOMPtr<nsIFile> file = new nsLocalFile(path.string());
  nsCString spec;
  NS_GetURLSpecFromFile(file, spec);
  return spec;
}

// Store and lookups must agree on this form: parcel 7 ends in "Parcel%207/holiday-photos-7.stub",
// and a store of n parcels holds the numbers 0 to n - 1.
std::string ParcelURI(int i) {
  return "file:///home/someone/Downloads/2024-05-06%2012-00%20Parcel%20" + std::to_string(i) +
         "/holiday-photos-" + std::to_string(i) + ".stub";
}

nsCOMPtr<nsIRDFResource> Res(nsIRDFService* service, const std::string& uri) {
  nsCOMPtr<nsIRDFResource> resource;
  service->GetResource(uri, getter_AddRefs(resource));
  return resource;
}

// A store of n parcels, written once per size and kept on disk.
std::filesystem::path StoreFile(int n) {
  // Keyed by parcel count, so benchmarks of the same size share one file. An entry is added only
  // once the flush has succeeded.
  static std::map<int, std::filesystem::path> made;
  auto found = made.find(n);
  if (found != made.end()) return found->second;
  std::filesystem::path path = Folder() / ("parctrack-" + std::to_string(n) + ".rdf");
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
  ds->Init(URLOf(path).c_str());
  // The folder is fresh and this size has not been written yet, so there is no file to read here;
  // unlike in Load, the result does not decide whether to go on.
  ds->Refresh(true);
  ds->AddNameSpace("parctrack", NS_ConvertUTF8toUTF16(kVocab));
  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
  nsCOMPtr<nsIRDFContainer> seq;
  utils->MakeSeq(ds, Res(service, kContainer), getter_AddRefs(seq));
  nsCOMPtr<nsIRDFResource> type = Res(service, kVocab + "entryType");
  nsCOMPtr<nsIRDFResource> status = Res(service, kVocab + "entryStatus");
  nsCOMPtr<nsIRDFResource> date = Res(service, kVocab + "activityDate");
  nsCOMPtr<nsIRDFResource> target = Res(service, kVocab + "activityTarget");
  nsCOMPtr<nsIRDFResource> localPath = Res(service, kVocab + "localPath");
  for (int i = 0; i < n; ++i) {
    nsCOMPtr<nsIRDFResource> parcel = Res(service, ParcelURI(i));
    nsCOMPtr<nsIRDFInt> typeValue, statusValue;
    // Types alternate while statuses cycle through 256, 512 and 1024, so the pairs repeat every
    // six parcels: parcel 0 gets 32 and 256, parcel 1 gets 1 and 512, parcel 5 gets 1 and 1024.
    service->GetIntLiteral(i % 2 ? 1 : 32, getter_AddRefs(typeValue));
    service->GetIntLiteral(256 << (i % 3), getter_AddRefs(statusValue));
    nsCOMPtr<nsIRDFDate> when;
    // Each parcel has a date of its own, 1000003 after the one before. The LL suffix matters: at i
    // = 99999 the product is about 10^11, too large for 32 bits.
    service->GetDateLiteral(1714989600000000LL + i * 1000003LL, getter_AddRefs(when));
    nsCOMPtr<nsIRDFLiteral> pathText;
    std::u16string text = u"/home/someone/Downloads/2024-05-06 12-00 Parcel " +
                          NS_ConvertUTF8toUTF16(std::to_string(i)) + u"/holiday-photos.zip";
    service->GetLiteral(text.c_str(), getter_AddRefs(pathText));
    ds->Assert(parcel, type, typeValue, true);
    ds->Assert(parcel, status, statusValue, true);
    ds->Assert(parcel, date, when, true);
    ds->Assert(parcel, target,
               Res(service, "pickup://c0a80102-1f90.servant.example/Parcel%20" +
                                std::to_string(i) + "/holiday-photos.stub?parc=holiday-photos.zip"),
               true);
    ds->Assert(parcel, localPath, pathText, true);
    // Ordinals count from 1, so parcel i lands in slot i + 1.
    seq->AppendElement(parcel);
  }
  if (NS_FAILED(ds->Flush())) std::abort();
  made[n] = path;
  return path;
}

// Each call parses the file into a new data source, so edits made by one benchmark are not seen by
// another. If the size has no file yet, this call also writes it, so timed callers must have the
// file made beforehand.
nsCOMPtr<nsRDFXMLDataSource> Load(int n) {
  nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
  ds->Init(URLOf(StoreFile(n)).c_str());
  if (NS_FAILED(ds->Refresh(true))) std::abort();
  return ds;
}

// The first argument is the pointer registered with the handler, here the caller's counter.
void CountStatements(void* count, raptor_statement*) { ++*static_cast<std::size_t*>(count); }

// Raptor alone parsing the same file: the baseline for loading.
void BM_RaptorParseOnly(benchmark::State& state) {
  std::filesystem::path path = StoreFile(static_cast<int>(state.range(0)));
  std::string url = URLOf(path);
  for (auto _ : state) {
    // World, parser and URI are made and freed inside the loop, so their cost is part of the
    // baseline. The world goes last because the other two belong to it.
    raptor_world* world = raptor_new_world();
    raptor_parser* parser = raptor_new_parser(world, "rdfxml");
    std::size_t count = 0;
    raptor_parser_set_statement_handler(parser, &count, CountStatements);
    raptor_uri* uri = raptor_new_uri(world, reinterpret_cast<const unsigned char*>(url.c_str()));
    raptor_parser_parse_file(parser, uri, uri);
    raptor_free_uri(uri);
    raptor_free_parser(parser);
    raptor_free_world(world);
    benchmark::DoNotOptimize(count);
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_Load(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  // Makes the file before the clock starts; otherwise the first Load would also time the writing.
  StoreFile(n);
  double bytesPerStatement = 0;
  for (auto _ : state) {
    // Bytes in use according to malloc; the growth across the load, divided by the statements
    // held, gives the counter. The value reported is that of the last round.
    std::size_t before = mallinfo2().uordblks;
    nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
    std::size_t after = mallinfo2().uordblks;
    bytesPerStatement = static_cast<double>(after - before) / static_cast<double>(ds->StatementCount());
    // The pointer must be cleared while the clock is stopped. Left to the end of the scope, the
    // release would run after timing resumes.
    state.PauseTiming();
    ds = nullptr;  // releasing is not part of loading
    state.ResumeTiming();
  }
  state.counters["bytes/statement"] = bytesPerStatement;
}

void BM_Flush(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
  // A separate target keeps the shared store file as it was; each round overwrites the same
  // output.
  std::string target = URLOf(Folder() / ("flushed-" + std::to_string(n) + ".rdf"));
  for (auto _ : state) {
    if (NS_FAILED(ds->FlushTo(target.c_str()))) state.SkipWithError("flush failed");
  }
}

void BM_GetTarget(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFResource> status = Res(service, kVocab + "entryStatus");
  std::vector<nsCOMPtr<nsIRDFResource>> parcels;
  std::mt19937 random(1);
  // The fixed seed gives the same picks in every run, and the modulo keeps them within the store,
  // so each URI was written.
  for (int i = 0; i < 1024; ++i) parcels.push_back(Res(service, ParcelURI(static_cast<int>(random() % n))));
  std::size_t i = 0;
  for (auto _ : state) {
    nsCOMPtr<nsIRDFNode> target;
    // The mask wraps the index because 1024 is a power of two: 1023 is followed by 0.
    ds->GetTarget(parcels[i++ & 1023], status, true, getter_AddRefs(target));
    benchmark::DoNotOptimize(target.get());
  }
}

void BM_GetTargetsOnSequence(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFResource> seq = Res(service, kContainer);
  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
  std::vector<nsCOMPtr<nsIRDFResource>> ordinals;
  std::mt19937 random(2);
  for (int i = 0; i < 1024; ++i) {
    nsCOMPtr<nsIRDFResource> ordinal;
    // The modulo gives 0 to n - 1, and adding 1 makes it a slot from 1 to n.
    utils->IndexToOrdinalResource(1 + static_cast<int>(random() % n), getter_AddRefs(ordinal));
    ordinals.push_back(ordinal);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    nsCOMPtr<nsISimpleEnumerator> targets;
    // Only the making of the enumerator is timed; its results are not walked.
    ds->GetTargets(seq, ordinals[i++ & 1023], true, getter_AddRefs(targets));
    benchmark::DoNotOptimize(targets.get());
  }
}

void BM_IndexOf(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFContainer> seq = new nsRDFContainer();
  // Attaches to the sequence already loaded from the file, where StoreFile had to create it with
  // MakeSeq.
  seq->Init(ds, Res(service, kContainer));
  std::vector<nsCOMPtr<nsIRDFResource>> parcels;
  std::mt19937 random(3);
  for (int i = 0; i < 1024; ++i) parcels.push_back(Res(service, ParcelURI(static_cast<int>(random() % n))));
  std::size_t i = 0;
  for (auto _ : state) {
    std::int32_t index = 0;
    seq->IndexOf(parcels[i++ & 1023], &index);
    benchmark::DoNotOptimize(index);
  }
}

// One insertion at the head with renumbering (the removal that restores the
// sequence is timed apart and not counted).
void BM_InsertAtHeadRenumbering(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  nsCOMPtr<nsRDFXMLDataSource> ds = Load(n);
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFContainer> seq = new nsRDFContainer();
  seq->Init(ds, Res(service, kContainer));
  nsCOMPtr<nsIRDFResource> fresh = Res(service, "urn:new-parcel");
  for (auto _ : state) {
    // Renumbering shifts all n parcels up one slot, 1 to 2 and so on to n to n + 1, so the work
    // grows with the store.
    seq->InsertElementAt(fresh, 1, true);
    state.PauseTiming();
    // Without this removal the sequence would grow by one each round and later rounds would cost
    // more.
    seq->RemoveElementAt(1, true, nullptr);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_RaptorParseOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// With no unit given, the lookups are reported in nanoseconds, the library's default.
BENCHMARK(BM_GetTarget)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetTargetsOnSequence)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IndexOf)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_InsertAtHeadRenumbering)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
