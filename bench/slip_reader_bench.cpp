// Reading a pickup slip back into a stub pointer, as `dovrane slip show`
// does: slips of 1, 10 and 1 000 entries, written by the library's own
// pointer (1 entry: the raw form; 10 and 1 000: the deflated form). The
// runtime is booted with the component libraries beside the program
// (bin/components), as the program boots it.
//
//   BM_ReadSlip    the whole reader: markers, Base32, inflate, layout check, Load
//   BM_DecodeSlip  the same without Load (no component involved)
//   BM_MendSlip    a slip as the sender writes it (with its check) with one
//                  symbol mistyped, found and mended; and with two, where
//                  the search tries every symbol at every place in vain.
//                  Arguments: entries, name length, wrong symbols. Names of
//                  255 letters deflate far: every candidate inflates to
//                  kilobytes, the search's costliest case (100 of them are
//                  beyond the body the search takes on).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "host/parcels/dovraneSlipReader.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// Times the reading of pickup slips whose text is built once per size and then shared by both
// benchmarks. Each benchmark first calls Prepare, which boots the runtime through BootOnce and
// takes the text from SlipOf, then runs the reader over that same string for as many passes as the
// library asks. The boot result and the slips live in function statics, so repeated calls while
// the library settles its iteration count don't pay for them again.
constexpr PRTime kNewYear = 1767225600000000LL;

bool BootOnce() {
  // The initializer runs on the first call and its result is kept, so a failed boot is not tried
  // again and later calls return false too.
  static const bool booted = [] {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // mkdtemp rewrites the X characters in place, so this must be a writable array; being static,
    // it is also still there for the exit handler, which captures nothing.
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

// The slip of an in-memory stub of `entries` members, made once per size;
// sealed with the check of its pointer as `send` writes it, with names of
// `nameLength` letters.
const std::string& SlipOf(int entries, bool sealed = false, int nameLength = 0) {
  static std::map<std::tuple<int, bool, int>, std::string> slips;
  const auto key = std::make_tuple(entries, sealed, nameLength);
  auto found = slips.find(key);
  if (found != slips.end()) return found->second;
  std::string& slip = slips[key];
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
    // Long names differ in their last letters only (members are kept by
    // name).
    const std::string name =
        nameLength > 8 ? std::string(static_cast<std::size_t>(nameLength - 8), 'n') +
                             std::to_string(10000000 + i)
                       : "photo-" + std::to_string(i) + ".jpg";
    stub->AddFile(NS_ConvertUTF8toUTF16(name), fileURL, 100000 + i, kNewYear + i,
                  kNewYear + 14LL * 86400 * 1000000, "", 1);
  }
  nsCOMPtr<amIMetaInfoPointer> pointer;
  char* text = nullptr;
  if (stub && NS_SUCCEEDED(stub->GetPointer(getter_AddRefs(pointer))) && sealed) {
    nsCOMPtr<amStubMetaInfoPointer> own = do_QueryInterface(pointer);
    if (!own || NS_FAILED(own->AttachChecksum())) return slip;
  }
  if (pointer && NS_SUCCEEDED(pointer->GetPickupSlip(&text)) && text) {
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
    // The pointer lives for one pass only, so releasing it is part of the measured time.
    nsCOMPtr<amIMetaInfoPointer> pointer;
    const DovraneSlipResult result = DovraneReadSlip(*slip, getter_AddRefs(pointer));
    if (!result.ok()) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(pointer.get());
  }
  // The rate counts characters of slip text, not bytes of the decoded form.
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
    // Kept outside the loop because form dies with the pass; the counter then shows as 1 or 0
    // which form the last pass decoded.
    deflated = form.wasDeflated;
    benchmark::DoNotOptimize(form.raw.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slip->size()));
  state.counters["deflated"] = deflated ? 1 : 0;
}
BENCHMARK(BM_DecodeSlip)->Arg(1)->Arg(10)->Arg(1000);

// The slip with its body symbol `index` changed to another symbol.
std::string WithWrongSymbol(std::string slip, std::size_t index) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
  const std::size_t at = slip.find('\n') + 1 + (index / 41) * 43 + index % 41;
  slip[at] = kAlphabet[kAlphabet.find(slip[at]) ^ 16];
  return slip;
}

void BM_MendSlip(benchmark::State& state) {
  if (!BootOnce()) return state.SkipWithError("the runtime did not start");
  const std::string& sealed =
      SlipOf(static_cast<int>(state.range(0)), true, static_cast<int>(state.range(1)));
  if (sealed.empty()) return state.SkipWithError("no slip");
  DovraneSlipForm form;
  if (!DovraneDecodeSlip(sealed, form).ok()) return state.SkipWithError("the slip does not read");
  std::size_t symbols = 0;
  for (std::size_t at = sealed.find('\n') + 1; at < sealed.rfind('\n'); ++at) {
    if (sealed[at] != '\r' && sealed[at] != '\n') ++symbols;
  }
  std::string slip = WithWrongSymbol(sealed, symbols / 2);
  if (state.range(2) > 1) slip = WithWrongSymbol(slip, symbols / 3);
  bool mended = false;
  for (auto _ : state) {
    const DovraneSlipResult result = DovraneDecodeSlip(slip, form);
    mended = result.ok() && result.correction.has_value();
    benchmark::DoNotOptimize(form.raw.data());
  }
  state.counters["symbols"] = static_cast<double>(symbols);
  state.counters["mended"] = mended ? 1 : 0;
  state.counters["raw_bytes"] = static_cast<double>(form.raw.size());
}
BENCHMARK(BM_MendSlip)
    ->Args({1, 0, 1})
    ->Args({1, 0, 2})
    ->Args({10, 0, 1})
    ->Args({10, 0, 2})
    ->Args({40, 255, 2})
    ->Args({30, 255, 2})
    ->Args({100, 255, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
