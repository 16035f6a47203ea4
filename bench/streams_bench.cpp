// The file output stream against plain write(2) on the same file, piece by
// piece as a download writes (the stream must add nothing measurable: no
// buffer of its own on the data path), and reading a lent block through the
// memory input stream into a 64 KiB buffer as the persist does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <prio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io/nsLocalFile.h"
#include "platform/net/nsFileOutputStream.h"
#include "platform/net/nsMemoryInputStream.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Measures the throughput of two stream classes, with plain system calls as the baseline for the
// writer. Both write benchmarks truncate and refill the one scratch file with 64 MiB per pass, so
// opening and closing count in their times and the two can be compared argument by argument. The
// read benchmark touches no file: it lends a block to a single stream object, drains it and takes
// the block back, pass after pass.
constexpr std::size_t kFileSize = 64u << 20;

// One scratch file for the run, removed at exit.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "streams-bench-XXXXXX").string();
    // mkstemp fills in the X characters in place and creates the file; only the name is kept,
    // since the benchmarks open the file themselves.
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    std::atexit([] { std::filesystem::remove(ScratchPath()); });
    return pattern;
  }();
  return path;
}

void BM_FileOutputStreamWrite(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::vector<char> bytes(piece, 'x');
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(ScratchPath(), getter_AddRefs(file));
  for (auto _ : state) {
    nsCOMPtr<nsFileOutputStream> stream = new nsFileOutputStream();
    if (NS_FAILED(stream->Init(file, PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE, 0600, 0))) {
      state.SkipWithError("cannot open the scratch file");
      break;
    }
    // The piece sizes divide 64 MiB evenly (4 KiB gives 16384 writes, 1 MiB gives 64), so the
    // bytes requested match the kFileSize reported below. A size that doesn't divide it would ask
    // for more than is reported.
    for (std::size_t done = 0; done < kFileSize; done += piece) {
      PRUint32 written = 0;
      stream->Write(bytes.data(), static_cast<PRUint32>(piece), &written);
    }
    stream->Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileOutputStreamWrite)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::vector<char> bytes(piece, 'x');
  for (auto _ : state) {
    const int fd = ::open(ScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot open the scratch file");
      break;
    }
    for (std::size_t done = 0; done < kFileSize; done += piece) {
      benchmark::DoNotOptimize(::write(fd, bytes.data(), piece));
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainWrite)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_MemoryInputStreamRead(benchmark::State& state) {
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  std::vector<char> lent(block, 'y');
  std::vector<char> buffer(64 << 10);
  nsCOMPtr<nsMemoryInputStream> stream = new nsMemoryInputStream();
  for (auto _ : state) {
    stream->Borrow(lent.data(), static_cast<PRUint32>(block));
    PRUint32 read = 0;
    // The end shows only as a read of 0 bytes, so a pass makes one call more than the data needs:
    // with full reads, 1 MiB takes 16 calls of 64 KiB and a 17th that returns 0.
    do {
      stream->Read(buffer.data(), static_cast<PRUint32>(buffer.size()), &read);
      benchmark::DoNotOptimize(buffer.data());
    } while (read > 0);
    stream->Forget();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}
BENCHMARK(BM_MemoryInputStreamRead)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
