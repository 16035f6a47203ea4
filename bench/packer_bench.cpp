// Packing a parcel of 1 GiB in 100 files of random bytes (made once under
// /tmp, read once so both sides start from a warm page cache), into a pax
// archive in a folder on the same file system:
//
//   BM_PackParcel  the packer, with its SHA-256 of the archive
//   BM_Bsdtar      `bsdtar -cf` of the same files, no digest
//   BM_PackerOverBsdtar  both in turn in every iteration; the counter
//                  "ratio" is the packer's time over bsdtar's
//   BM_Sha256      GnuTLS's SHA-256 of the same bytes read from the page
//                  cache on one thread, for scale: what the digest alone
//                  costs when it is not hidden behind the writes
//
// The archive of each iteration is removed outside the timing. Set
// DOVRANE_BENCH_MIB to pack another size (MiB in all).
#include <benchmark/benchmark.h>
#include <gnutls/crypto.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/packer/amParcelPacker.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100;

struct Fixture {
  fs::path mRoot;                  // everything the benchmark makes
  fs::path mSources;               // the files packed
  fs::path mArchive;               // the archive folder
  std::vector<fs::path> mFiles;    // in mSources
  std::uint64_t mBytes = 0;        // their total size
  nsCOMPtr<amIParcelPacker> mPacker;
};

Fixture& Setup() {
  static Fixture* fixture = [] {
    auto* made = new Fixture();
    std::string pattern = "/tmp/dovrane-packer-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    made->mRoot = pattern;
    made->mSources = made->mRoot / "sources";
    made->mArchive = made->mRoot / "archive";
    fs::create_directories(made->mSources);
    fs::create_directories(made->mArchive);
    const char* mib = std::getenv("DOVRANE_BENCH_MIB");
    const std::uint64_t total = (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
    const std::size_t each = static_cast<std::size_t>(total / kFiles);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(each / 8 + 1);
    for (int i = 0; i < kFiles; ++i) {
      for (auto& word : block) word = random();
      const fs::path path = made->mSources / ("photo-" + std::to_string(1000 + i) + ".jpg");
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                                  static_cast<std::streamsize>(each));
      made->mFiles.push_back(path);
      made->mBytes += each;
    }
    // Warm: both contenders read from the page cache.
    std::vector<char> sink(1 << 20);
    for (const fs::path& path : made->mFiles) {
      std::ifstream in(path, std::ios::binary);
      while (in.read(sink.data(), static_cast<std::streamsize>(sink.size())) || in.gcount() > 0) {
      }
    }
    nsCOMPtr<amIParcelPacker> packer;
    if (amParcelPacker_Create(nullptr, NS_GET_IID(amIParcelPacker), getter_AddRefs(packer)) != NS_OK)
      std::abort();
    made->mPacker = packer;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Setup().mRoot, ignored);
    });
    return made;
  }();
  return *fixture;
}

void ClearArchiveFolder(const Fixture& fixture) {
  for (const auto& entry : fs::directory_iterator(fixture.mArchive)) fs::remove_all(entry.path());
  ::sync();
}

// One run of the packer over every file.
bool PackOnce(Fixture& fixture) {
  std::vector<nsCOMPtr<nsIFile>> files;
  std::vector<nsIFile*> raw;
  for (const fs::path& path : fixture.mFiles) {
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile(path.string(), getter_AddRefs(file));
    files.emplace_back(file.get());
    raw.push_back(files.back());
  }
  nsCOMPtr<nsILocalFile> archive;
  NS_NewNativeLocalFile(fixture.mArchive.string(), getter_AddRefs(archive));
  nsCOMPtr<amIParcelPackage> package;
  return fixture.mPacker->PackNow("Photos", archive, static_cast<PRUint32>(raw.size()), raw.data(),
                                  0, nullptr, getter_AddRefs(package)) == NS_OK;
}

bool BsdtarOnce(const Fixture& fixture) {
  std::string command = "bsdtar -cf '" + (fixture.mArchive / "Photos.tar").string() + "' -C '" +
                        fixture.mSources.string() + "'";
  for (const fs::path& path : fixture.mFiles) command += " '" + path.filename().string() + "'";
  return std::system(command.c_str()) == 0;
}

void BM_PackParcel(benchmark::State& state) {
  Fixture& fixture = Setup();
  ClearArchiveFolder(fixture);
  for (auto _ : state) {
    if (!PackOnce(fixture)) state.SkipWithError("packing failed");
    state.PauseTiming();
    ClearArchiveFolder(fixture);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.mBytes));
}

void BM_Bsdtar(benchmark::State& state) {
  Fixture& fixture = Setup();
  ClearArchiveFolder(fixture);
  for (auto _ : state) {
    if (!BsdtarOnce(fixture)) state.SkipWithError("bsdtar failed");
    state.PauseTiming();
    ClearArchiveFolder(fixture);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.mBytes));
}

// Both in turn within each iteration, so the load of a shared machine falls
// on both alike; "ratio" is the packer's time over bsdtar's.
void BM_PackerOverBsdtar(benchmark::State& state) {
  Fixture& fixture = Setup();
  ClearArchiveFolder(fixture);
  double packer = 0;
  double bsdtar = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!PackOnce(fixture)) state.SkipWithError("packing failed");
    auto middle = std::chrono::steady_clock::now();
    ClearArchiveFolder(fixture);
    auto restart = std::chrono::steady_clock::now();
    if (!BsdtarOnce(fixture)) state.SkipWithError("bsdtar failed");
    auto end = std::chrono::steady_clock::now();
    ClearArchiveFolder(fixture);
    packer += std::chrono::duration<double>(middle - start).count();
    bsdtar += std::chrono::duration<double>(end - restart).count();
    state.SetIterationTime(std::chrono::duration<double>((middle - start) + (end - restart)).count());
  }
  state.counters["packer_s"] = packer / static_cast<double>(state.iterations());
  state.counters["bsdtar_s"] = bsdtar / static_cast<double>(state.iterations());
  state.counters["ratio"] = bsdtar > 0 ? packer / bsdtar : 0;
}

void BM_Sha256(benchmark::State& state) {
  Fixture& fixture = Setup();
  // The same bytes from the page cache, hashed on one thread.
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    gnutls_hash_hd_t hash = nullptr;
    if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA256) < 0) state.SkipWithError("no SHA-256");
    for (const fs::path& path : fixture.mFiles) {
      std::ifstream in(path, std::ios::binary);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        gnutls_hash(hash, block.data(), static_cast<size_t>(in.gcount()));
      }
    }
    unsigned char digest[32];
    gnutls_hash_deinit(hash, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.mBytes));
}

// Repeated, so a busy spell on the shared machine shows as spread.
BENCHMARK(BM_PackParcel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Bsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_PackerOverBsdtar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
