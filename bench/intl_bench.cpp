// Cost of the localized texts the parcel list computes for every parcel at
// start-up: a few dates through the date-time formatter and a few bundle
// texts with parameters. The formatter must reuse its ICU formatters (making
// one costs far more than formatting), whether the caller keeps its
// formatter object or makes a new one each time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/app/nsILocale.h"
#include "platform/app/nsILocaleService.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/intl/internal/nsPropertiesParser.h"
#include "platform/intl/nsIDateTimeFormat.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/intl/nsIStringBundleService.h"

namespace {

constexpr const char* kParcelBundle = "chrome://dovrane/locale/parcel.properties";
constexpr PRTime kTime = 1151670645500000LL;  // 2006-06-30 12:30:45.5 UTC

// A booted platform on a throw-away profile, for the whole run (main makes
// it; the platform must stop before the process's statics go); the program
// folder is the benchmark's own, where the build puts the locale files.
class BootedPlatform {
 public:
  BootedPlatform() {
    ::setenv("TZ", "Europe/Berlin", 1);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dovrane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    mRoot = pattern;
    nsPlatformConfig config;
    config.mProfileDir = mRoot + "/profile";
    if (NS_FAILED(NS_InitPlatform(config))) std::abort();
  }
  ~BootedPlatform() {
    NS_ShutdownPlatform();
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }
  BootedPlatform(const BootedPlatform&) = delete;
  BootedPlatform& operator=(const BootedPlatform&) = delete;

 private:
  std::string mRoot;
};

nsCOMPtr<nsILocale> German() {
  nsCOMPtr<nsILocaleService> locales = do_GetService(NS_LOCALESERVICE_CONTRACTID);
  nsCOMPtr<nsILocale> locale;
  if (!locales || NS_FAILED(locales->NewLocale(u"de", getter_AddRefs(locale)))) std::abort();
  return locale;
}

// A short date and a time, as the activity column shows an older parcel.
void BM_FormatShortDateAndTime(benchmark::State& state) {
  nsCOMPtr<nsILocale> locale = German();
  nsCOMPtr<nsIDateTimeFormat> format = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID);
  if (!format) std::abort();
  std::u16string text;
  PRTime when = kTime;
  for (auto _ : state) {
    if (NS_FAILED(
            format->FormatPRTime(locale, kDateFormatShort, kTimeFormatNoSeconds, when, text))) {
      state.SkipWithError("FormatPRTime failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
    when += 61'000'000;  // another minute each time
  }
}
BENCHMARK(BM_FormatShortDateAndTime);

// The same with a new formatter object per text and the application locale,
// as a caller that asks the component manager each time does.
void BM_FormatWithNewFormatterAndApplicationLocale(benchmark::State& state) {
  std::u16string text;
  PRTime when = kTime;
  for (auto _ : state) {
    nsCOMPtr<nsIDateTimeFormat> format = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID);
    if (!format ||
        NS_FAILED(format->FormatPRTime(nullptr, kDateFormatLong, kTimeFormatNone, when, text))) {
      state.SkipWithError("FormatPRTime failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
    when += 86'400'000'000LL;
  }
}
BENCHMARK(BM_FormatWithNewFormatterAndApplicationLocale);

// Opening the parcel bundle (cached after the first time) and formatting
// one text with two parameters, as every summary computation does.
void BM_BundleFormatWithTwoParameters(benchmark::State& state) {
  nsCOMPtr<nsIStringBundleService> service = do_GetService(NS_STRINGBUNDLESERVICE_CONTRACTID);
  if (!service) std::abort();
  const char16_t* params[] = {u"1.5 MB", u"10.0 MB"};
  std::u16string text;
  for (auto _ : state) {
    nsCOMPtr<nsIStringBundle> bundle;
    if (NS_FAILED(service->CreateBundle(kParcelBundle, getter_AddRefs(bundle))) ||
        NS_FAILED(bundle->FormatStringFromName(u"parcel.status.incomplete.sizeFormat", params, 2,
                                               text))) {
      state.SkipWithError("bundle failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_BundleFormatWithTwoParameters);

// Reading the parcel texts from their file, as the first bundle does.
void BM_ParseParcelProperties(benchmark::State& state) {
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "locale" / "de" / "parcel.properties";
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    state.SkipWithError("no locale file beside the benchmark");
    return;
  }
  for (auto _ : state) {
    nsPropertiesTable table = NS_ParseProperties(text);
    benchmark::DoNotOptimize(table.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseParcelProperties);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    BootedPlatform platform;
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
