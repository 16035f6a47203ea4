// The parcel manager on profiles of many tracked parcels:
//  - start-up: from booting the platform until every tracked parcel's stub
//    is loaded and its texts computed, against Raptor alone parsing
//    parctrack.rdf and every stub file (the same bytes, without building
//    anything from them);
//  - the expiry pass over 10 000 parcels of which 1 000 expire, which
//    writes parctrack.rdf once.
// Each profile is made once, in a temporary folder, by the real stores.
#include <benchmark/benchmark.h>
#include <raptor2.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIModule.h"
#include "platform/components/nsPlatform.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/files/amFileService.h"
#include "siblings/metainfo/amMetaInfoService.h"

namespace {

namespace fs = std::filesystem;

// PRTime values here count microseconds: kHour is 3600 s times 1 000 000, and kDay is 24 of those.
constexpr PRTime kBase = 1773135000000000LL;  // 2026-03-10 09:30 UTC
constexpr PRTime kDay = 86400000000LL;
constexpr PRTime kHour = 3600000000LL;

// The first call makes the folder and later calls answer the same path. mkdtemp replaces the X's
// inside `pattern` itself, so the string holds the real name afterwards. The exit handler can call
// Folder() again because by then the static is already set.
fs::path Folder() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  static const fs::path* folder = [] {
    std::string pattern = (fs::temp_directory_path() / "parcel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return new fs::path(pattern);
  }();
  return *folder;
}

// Lets a plain creation function stand where the registrar wants a factory object; CreateInstance
// passes its arguments straight on to the function. The private destructor leaves deletion to the
// reference count, so instances must live on the heap.
class FunctionFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit FunctionFactory(nsresult (*create)(nsISupports*, const nsIID&, void**))
      : mCreate(create) {}
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return mCreate(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~FunctionFactory() override = default;
  nsresult (*mCreate)(nsISupports*, const nsIID&, void**);
};
NS_IMPL_ISUPPORTS(FunctionFactory, nsIFactory)

void Register(const nsCID& cid, const char* name, const char* contract,
              nsresult (*create)(nsISupports*, const nsIID&, void**)) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  NS_GetComponentRegistrar(getter_AddRefs(registrar));
  nsCOMPtr<nsIFactory> factory = new FunctionFactory(create);
  registrar->RegisterFactory(cid, name, contract, factory);
}

// Boots the platform on `profile` with the classes the manager needs.
void Boot(const fs::path& profile) {
  // The order matters: the registrations and the preference need an initialised platform. Each
  // Boot is paired with an NS_ShutdownPlatform in the caller. The pointers held here are locals,
  // so this function keeps no platform object alive up to that shutdown.
  nsPlatformConfig config;
  config.mProfileDir = profile.string();
  if (NS_FAILED(NS_InitPlatform(config))) std::abort();
  nsCOMPtr<nsIModule> module;
  NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module));
  nsCOMPtr<nsIComponentManager> manager;
  NS_GetComponentManager(getter_AddRefs(manager));
  module->RegisterSelf(manager, nullptr, "", "");
  Register(AM_BYTESTREAMBUFFER_CID, "amByteStreamBuffer",
           AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH), amByteStreamBuffer_Create);
  Register(AM_METAINFOSERVICE_CID, "amMetaInfoService", AM_METAINFOSERVICE_CONTRACTID,
           amMetaInfoService_Create);
  Register(AM_FILESERVICE_CID, "amFileService", AM_FILESERVICE_CONTRACTID, amFileService_Create);
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  prefs->GetBranch(nullptr, getter_AddRefs(branch));
  // Set on each boot, so that the locale does not depend on what the profile already holds.
  branch->SetCharPref("general.useragent.locale", "en-US");
}

// Goes through the component manager, so it may be called only between Boot and
// NS_ShutdownPlatform.
nsCOMPtr<nsIURL> URL(const std::string& spec) {
  nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  url->SetSpec(spec);
  return url;
}

// Unlike URL(), this asks for no component: BM_RaptorParseProfile calls it after MakeProfile has
// shut the platform down.
nsCOMPtr<nsIFile> File(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(path.string(), getter_AddRefs(file));
  return nsCOMPtr<nsIFile>(file.get());
}

// Holds only paths and text, no platform object, so it stays usable across the many boots and
// shutdowns of a run.
struct Profile {
  fs::path mProfile;             // prefs, parctrack.rdf
  std::vector<fs::path> mStubs;  // every stub file
  // BM_ExpiryPass changes the file on disk; RestoreTracker writes this copy back before each pass.
  std::string mPristineTracker;  // parctrack.rdf as made
};

// A profile of `n` sent parcels, each with its stub in its own package
// folder; `expiring` of them expire an hour after kBase, the rest in 30
// days.
const Profile& MakeProfile(int n, int expiring) {
  // One profile per (n, expiring) pair, shared by the benchmarks and by repeated calls of the same
  // one: BM_RaptorParseProfile and BM_StartUp with 1000 parcels both use {1000, 0}. On a miss this
  // function boots and shuts down the platform itself, so call it only while the platform is down.
  static std::map<std::pair<int, int>, Profile> made;
  auto found = made.find({n, expiring});
  if (found != made.end()) return found->second;
  Profile profile;
  const fs::path root =
      Folder() / ("profile-" + std::to_string(n) + "-" + std::to_string(expiring));
  profile.mProfile = root / "profile";
  const fs::path archive = root / "archive";
  fs::create_directories(archive);
  // Frozen before the boot, so that the stores see kBase from the start. The clock is not reset
  // here; the benchmarks that depend on the time freeze it again themselves.
  NS_FreezeClock(kBase);
  Boot(profile.mProfile);
  {
    // The inner block releases the service, the tracker and the storage before NS_ShutdownPlatform
    // below.
    nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
    nsCOMPtr<amIMetaInfo> tracker;
    if (NS_FAILED(service->CreateMetaInfo(
            AM_PARCTRACK_VOCABULARY_URI, URL(AM_PARCTRACK_LOCATION_URI),
            File(profile.mProfile / "parctrack.rdf"), getter_AddRefs(tracker)))) {
      std::abort();
    }
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(tracker);
    // All n entries go into one update batch, which is closed before the shutdown and before the
    // file is read back.
    storage->BeginUpdateBatch();
    for (int i = 0; i < n; ++i) {
      const std::string name = "Holiday photos " + std::to_string(i);
      const fs::path folder = archive / ("pkg" + std::to_string(i) + "-k3v9q2xm4");
      fs::create_directories(folder);
      const fs::path stubPath = folder / (name + ".stub");
      // The same folder and file name as stubPath, with the blanks escaped. For i = 7 the file is
      // "pkg7-k3v9q2xm4/Holiday photos 7.stub" and the location ends in
      // "pkg7-k3v9q2xm4/Holiday%20photos%207.stub". Change both together.
      const std::string location = "pickup://c0a80102aaaabbbbcccc/pkg" + std::to_string(i) +
                                   "-k3v9q2xm4/Holiday%20photos%20" + std::to_string(i) + ".stub";
      nsCOMPtr<amIMetaInfo> created;
      if (NS_FAILED(service->CreateMetaInfo(AM_STUB_VOCABULARY_URI, URL(location), File(stubPath),
                                            getter_AddRefs(created)))) {
        std::abort();
      }
      nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(created);
      // With n = 10000 and expiring = 1000, parcels 0 to 999 expire at kBase + 1 h and the other
      // 9000 at kBase + 30 days. BM_ExpiryPass moves the clock to kBase + 2 h, which lies between
      // the two.
      const PRTime expires = i < expiring ? kBase + kHour : kBase + 30 * kDay;
      nsCString archiveURL;
      NS_GetURLSpecFromFile(File(folder / (name + ".parc")), archiveURL);
      // The values vary with i so that the parcels differ: for i = 10 the size is 1000010, the
      // time is ten seconds before kBase and the last argument is 4. The .parc file itself is not
      // written here, only named by its URL.
      stub->AddFile(NS_ConvertUTF8toUTF16(name + ".parc"), URL(archiveURL), 1000000 + i,
                    kBase - i * 1000000LL, expires, "sha256:" + std::string(64, 'a'), 1 + i % 7);
      profile.mStubs.push_back(stubPath);

      nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
      nsCString uri;
      NS_GetURLSpecFromFile(File(stubPath), uri);
      entry->SetURI(uri);
      entry->SetEntryType(amIParcelTrackerEntry::TYPE_SENT);
      entry->SetEntryStatus(amIParcelTrackerEntry::STATUS_ACTIVE);
      // The same time that AddFile was given above, so the stub and its tracker entry agree.
      entry->SetActivityDate(kBase - i * 1000000LL);
      entry->SetActivityTarget(URL(location + "?parc=" + name + ".parc"));
      entry->SetLocalPath(NS_ConvertUTF8toUTF16((folder / (name + ".parc")).string()));
      tracker->PutEntry(static_cast<amIParcelTrackerEntry*>(entry.get()));
    }
    storage->EndUpdateBatch();
  }
  NS_ShutdownPlatform();
  profile.mPristineTracker.clear();
  // Read only after the shutdown, when no store is at work on the file any more.
  std::ifstream in(profile.mProfile / "parctrack.rdf", std::ios::binary);
  profile.mPristineTracker.assign(std::istreambuf_iterator<char>(in), {});
  // References to elements of a std::map stay valid when others are inserted, so callers may keep
  // this one while further profiles are made.
  return made.emplace(std::make_pair(n, expiring), std::move(profile)).first->second;
}

// To be called while the platform is down. Truncating matters because the file left by a pass may
// be longer than the pristine one; the stream is closed on return, so the next Boot finds the
// whole text.
void RestoreTracker(const Profile& profile) {
  std::ofstream out(profile.mProfile / "parctrack.rdf", std::ios::binary | std::ios::trunc);
  out << profile.mPristineTracker;
}

// The manager made and started: "rdf:parctrack" loaded, every text
// computed. Answers the manager.
nsCOMPtr<amParcelManager> StartUp(int n) {
  // The manager is fetched before the topic is announced below, so that it exists when the
  // notification goes out. It is then queried for its concrete class, which the callers' pointers
  // and their call of Notify use.
  nsCOMPtr<amIParcelManager> service = do_GetService(AM_PARCELMANAGER_CID);
  nsCOMPtr<amParcelManager> manager = do_QueryInterface(service);
  if (!manager) std::abort();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  observers->NotifyObservers(nullptr, "urn:appshell:status:startup:complete", nullptr);
  PRUint32 active = 0;
  PRUint32 expired = 0;
  // Every parcel rated once its stub and texts are in.
  NS_ProcessEventsUntil(
      [&] {
        // Both counts are captured by reference, so the check after the wait sees the values of
        // the last poll.
        manager->GetActiveParcelCount(&active);
        manager->GetExpiredParcelCount(&expired);
        return active + expired >= static_cast<PRUint32>(n);
      },
      std::chrono::minutes(10));
  // A timeout ends the program, because the time of a partly loaded profile would look like a good
  // result.
  if (active + expired < static_cast<PRUint32>(n)) std::abort();
  // Drains what is still queued, so that in BM_ExpiryPass it cannot fall into the timed part. In
  // BM_StartUp this counts as load time.
  NS_ProcessPendingEvents();
  return manager;
}

void BM_StartUp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Made ahead of the loop, so building the profile is not timed.
  const Profile& profile = MakeProfile(n, 0);
  double bootSeconds = 0;
  double loadSeconds = 0;
  for (auto _ : state) {
    NS_FreezeClock(kBase);
    const auto start = std::chrono::steady_clock::now();
    Boot(profile.mProfile);
    const auto booted = std::chrono::steady_clock::now();
    nsCOMPtr<amParcelManager> manager = StartUp(n);
    const auto loaded = std::chrono::steady_clock::now();
    state.PauseTiming();
    bootSeconds += std::chrono::duration<double>(booted - start).count();
    loadSeconds += std::chrono::duration<double>(loaded - booted).count();
    // The variable would otherwise live until the end of the iteration, past the shutdown on the
    // next line.
    manager = nullptr;
    NS_ShutdownPlatform();
    state.ResumeTiming();
  }
  // Gives back the running clock, so the frozen time does not reach the next benchmark.
  NS_ResetClock();
  // The platform's own boot, and the manager's start with every parcel.
  state.counters["boot_ms"] =
      benchmark::Counter(bootSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["load_ms"] =
      benchmark::Counter(loadSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["parcels"] = n;
  // The rate is parcels times iterations over the measured time, and kInvert turns it into seconds
  // per parcel: 10 000 parcels at 1 s per iteration give 0.0001 s, or 100 microseconds. The boot
  // is included, and since the benchmark is registered without UseRealTime the time is processor
  // time, unlike the two wall-clock counters above.
  state.counters["us/parcel"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Raptor hands back the pointer given to raptor_parser_set_statement_handler, here the `count` of
// the current iteration.
void CountStatements(void* count, raptor_statement*) { ++*static_cast<std::size_t*>(count); }

// Raptor alone over the same files: parctrack.rdf, then every stub.
void BM_RaptorParseProfile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Profile& profile = MakeProfile(n, 0);
  std::vector<std::string> urls;
  // The names this code adds to the path need no escaping, so the URL is put together by hand. The
  // stub names contain blanks and go through NS_GetURLSpecFromFile.
  urls.push_back("file://" + (profile.mProfile / "parctrack.rdf").string());
  for (const fs::path& stub : profile.mStubs) {
    nsCString url;
    NS_GetURLSpecFromFile(File(stub), url);
    urls.push_back(url);
  }
  for (auto _ : state) {
    // A fresh world per iteration, so nothing is carried over from the last one. With 1000 parcels
    // each iteration parses 1001 files.
    raptor_world* world = raptor_new_world();
    std::size_t count = 0;
    for (const std::string& url : urls) {
      raptor_parser* parser = raptor_new_parser(world, "rdfxml");
      raptor_parser_set_statement_handler(parser, &count, CountStatements);
      raptor_uri* uri = raptor_new_uri(world, reinterpret_cast<const unsigned char*>(url.c_str()));
      // The file's URI also serves as the base against which relative references are resolved.
      raptor_parser_parse_file(parser, uri, uri);
      raptor_free_uri(uri);
      raptor_free_parser(parser);
    }
    raptor_free_world(world);
    benchmark::DoNotOptimize(count);
  }
  state.counters["parcels"] = n;
}

// One expiry pass in which 1 000 of 10 000 parcels expire.
void BM_ExpiryPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int expiring = static_cast<int>(state.range(1));
  const Profile& profile = MakeProfile(n, expiring);
  for (auto _ : state) {
    state.PauseTiming();
    // Has to come before Boot, since the previous iteration left its expired parcels in the file.
    RestoreTracker(profile);
    // At kBase no parcel is due yet, so StartUp loads all of them as active and leaves the
    // expiring to the timed call.
    NS_FreezeClock(kBase);
    Boot(profile.mProfile);
    nsCOMPtr<amParcelManager> manager = StartUp(n);
    // Never started; it only serves as the argument of Notify.
    nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID);
    // Moved after StartUp has drained the events, and no events are processed before Notify, so
    // the pass itself finds the parcels due.
    NS_FreezeClock(kBase + 2 * kHour);
    state.ResumeTiming();
    manager->Notify(timer);
    state.PauseTiming();
    PRUint32 expired = 0;
    manager->GetExpiredParcelCount(&expired);
    // A pass that expired too few or too many would have timed other work. There is no break, so
    // the release and shutdown below still run.
    if (expired != static_cast<PRUint32>(expiring)) state.SkipWithError("wrong count expired");
    manager = nullptr;
    timer = nullptr;
    NS_ShutdownPlatform();
    state.ResumeTiming();
  }
  NS_ResetClock();
}

}  // namespace

BENCHMARK(BM_RaptorParseProfile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because the library would otherwise choose it from the timed part
// alone, while each iteration also pays for an untimed boot and a load of 10 000 parcels.
BENCHMARK(BM_ExpiryPass)->Args({10000, 1000})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
