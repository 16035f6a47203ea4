// Cost of the component manager's hot paths: making an instance by contract
// ID, and looking up a cached service by contract ID and by class ID.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsPlatform.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsISupportsPrimitives.h"

namespace {

constexpr nsCID kBenchCID = {0x5e2f1a90, 0x4b3c, 0x4d7e, {0xa1, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
constexpr char kBenchContract[] = "@bench.dovrane/object;1";

class BenchObject final : public nsISupportsCString {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetData(nsACString& data) override {
    data.clear();
    return NS_OK;
  }
  nsresult SetData(const nsACString&) override { return NS_OK; }

 private:
  ~BenchObject() override = default;
};
NS_IMPL_ISUPPORTS(BenchObject, nsISupportsCString, nsISupportsPrimitive)

class BenchFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports*, const nsIID& iid, void** result) override {
    // The local reference keeps the object alive during the query. If the interface is not
    // supported, releasing it frees the object; on success the caller's reference remains.
    nsCOMPtr<BenchObject> object = new BenchObject();
    return object->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~BenchFactory() override = default;
};
NS_IMPL_ISUPPORTS(BenchFactory, nsIFactory)

// A booted platform on a throw-away profile with the benchmark class and a
// few hundred other classes registered, so look-ups search a table of a
// realistic size.
class BootedPlatform {
 public:
  BootedPlatform() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dovrane-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name only
    // after this call.
    if (!::mkdtemp(pattern.data())) std::abort();
    mRoot = pattern;
    nsPlatformConfig config;
    config.mProfileDir = mRoot + "/profile";
    if (NS_FAILED(NS_InitPlatform(config))) std::abort();
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    // One factory serves every registration, the fillers included.
    nsCOMPtr<nsIFactory> factory = new BenchFactory();
    registrar->RegisterFactory(kBenchCID, "BenchObject", kBenchContract, factory);
    for (std::uint32_t i = 0; i < 300; ++i) {
      nsCID cid = kBenchCID;
      // Adds 1 to 300 to the first field, so no filler shares kBenchCID: the first one gets
      // 0x5e2f1a91.
      cid.m0 += i + 1;
      std::string contract = "@bench.dovrane/filler-" + std::to_string(i) + ";1";
      registrar->RegisterFactory(cid, "Filler", contract.c_str(), factory);
    }
  }
  ~BootedPlatform() {
    // Shutdown comes first, while the profile directory still exists. The removal below takes an
    // error_code so that a failure does not throw out of the destructor.
    NS_ShutdownPlatform();
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }

 private:
  std::string mRoot;
};

BootedPlatform& Platform() {
  // Built on the first call and shared by all the benchmarks in the process, then destroyed at
  // normal exit.
  static BootedPlatform platform;
  return platform;
}

void BM_CreateInstanceByContractID(benchmark::State& state) {
  // Called ahead of the loop so that booting the platform is not timed.
  Platform();
  for (auto _ : state) {
    // The reference is dropped at the end of each pass, so the time covers creation, the interface
    // query and the release.
    nsCOMPtr<nsISupportsCString> object = do_CreateInstance(kBenchContract);
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_CreateInstanceByContractID);

void BM_CreateBuiltinByContractID(benchmark::State& state) {
  Platform();
  for (auto _ : state) {
    // This contract ID is not registered by BootedPlatform, so the class comes from the platform
    // itself and BenchFactory plays no part.
    nsCOMPtr<nsISupportsCString> object = do_CreateInstance("@mozilla.org/supports-cstring;1");
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_CreateBuiltinByContractID);

void BM_GetServiceByContractID(benchmark::State& state) {
  Platform();
  // Creates the service before timing starts and holds it throughout, so the loop measures finding
  // an existing service and not making one.
  nsCOMPtr<nsISupportsCString> warm = do_GetService(kBenchContract);
  for (auto _ : state) {
    nsCOMPtr<nsISupportsCString> service = do_GetService(kBenchContract);
    benchmark::DoNotOptimize(service.get());
  }
}
BENCHMARK(BM_GetServiceByContractID);

void BM_GetServiceByCID(benchmark::State& state) {
  Platform();
  // Same warm-up, but keyed by class ID, so comparing this with the previous benchmark shows what
  // going through the contract ID costs.
  nsCOMPtr<nsISupportsCString> warm = do_GetService(kBenchCID);
  for (auto _ : state) {
    nsCOMPtr<nsISupportsCString> service = do_GetService(kBenchCID);
    benchmark::DoNotOptimize(service.get());
  }
}
BENCHMARK(BM_GetServiceByCID);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
