// Reading a pickup slip back into a stub pointer, as `dovrane slip show`
// does: slips of 1, 10 and 1 000 entries, written by the library's own
// pointer (1 entry: the raw form; 10 and 1 000: the deflated form). The
// runtime is booted with the component libraries beside the program
// (bin/components), as the program boots it.
//
//   BM_ReadSlip    the whole reader: markers, Base32, inflate, layout check, Load
//   BM_DecodeSlip  the same without Load (no component involved)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "host/parcels/dovraneSlipReader.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr PRTime kNewYear = 1767225600000000LL;

bool BootOnce() {
  static const bool booted = [] {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    static char profile[] = "/tmp/slip-reader-bench-XXXXXX";
    if (ec || !mkdtemp(profile)) return false;
    nsPlatformConfig config;
    config.mProfileDir = profile;
    config.mComponentsDir = (program.parent_path() / "components").string();
    if (NS_FAILED(NS_InitPlatform(config))) return false;
    std::atexit([] {
      NS_ShutdownPlatform();
      std::error_code ignored;
      std::filesystem::remove_all(profile, ignored);
    });
    return true;
  }();
  return booted;
}

nsCOMPtr<nsIURI> URL(const std::string& spec) {
  nsCOMPtr<nsIURI> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
  if (url) url->SetSpec(spec);
  return url;
}

// The slip of an in-memory stub of `entries` members, made once per size.
const std::string& SlipOf(int entries) {
  static std::map<int, std::string> slips;
  auto found = slips.find(entries);
  if (found != slips.end()) return found->second;
  std::string& slip = slips[entries];
  nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID);
  nsCOMPtr<amIMetaInfo> metaInfo;
  if (!service || NS_FAILED(service->CreateMemoryMetaInfo(
                      AM_VOCABULARY_URI("/parcel/stub?version=1"),
                      URL("pickup://peer.example/parcels/holiday.stub"), "holiday",
                      getter_AddRefs(metaInfo)))) {
    return slip;
  }
  nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(metaInfo);
  nsCOMPtr<nsIURI> fileURL = URL("file:///srv/parcels/holiday.zip");
  for (int i = 0; stub && i < entries; ++i) {
    const std::string name = "photo-" + std::to_string(i) + ".jpg";
    stub->AddFile(NS_ConvertUTF8toUTF16(name), fileURL, 100000 + i, kNewYear + i,
                  kNewYear + 14LL * 86400 * 1000000, "", 1);
  }
  nsCOMPtr<amIMetaInfoPointer> pointer;
  char* text = nullptr;
  if (stub && NS_SUCCEEDED(stub->GetPointer(getter_AddRefs(pointer))) &&
      NS_SUCCEEDED(pointer->GetPickupSlip(&text)) && text) {
    slip = text;
  }
  NS_Free(text);
  return slip;
}

bool Prepare(benchmark::State& state, const std::string*& slip) {
  if (!BootOnce()) {
    state.SkipWithError("the runtime did not start");
    return false;
  }
  slip = &SlipOf(static_cast<int>(state.range(0)));
  if (slip->empty()) {
    state.SkipWithError("no slip: are the component libraries in bin/components?");
    return false;
  }
  return true;
}

void BM_ReadSlip(benchmark::State& state) {
  const std::string* slip = nullptr;
  if (!Prepare(state, slip)) return;
  for (auto _ : state) {
    nsCOMPtr<amIMetaInfoPointer> pointer;
    const DovraneSlipResult result = DovraneReadSlip(*slip, getter_AddRefs(pointer));
    if (!result.ok()) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(pointer.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slip->size()));
  state.counters["slip_bytes"] = static_cast<double>(slip->size());
}
BENCHMARK(BM_ReadSlip)->Arg(1)->Arg(10)->Arg(1000);

void BM_DecodeSlip(benchmark::State& state) {
  const std::string* slip = nullptr;
  if (!Prepare(state, slip)) return;
  bool deflated = false;
  for (auto _ : state) {
    DovraneSlipForm form;
    const DovraneSlipResult result = DovraneDecodeSlip(*slip, form);
    if (!result.ok()) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    deflated = form.wasDeflated;
    benchmark::DoNotOptimize(form.raw.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slip->size()));
  state.counters["deflated"] = deflated ? 1 : 0;
}
BENCHMARK(BM_DecodeSlip)->Arg(1)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
