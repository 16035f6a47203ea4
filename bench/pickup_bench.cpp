// Pickup over loopback, all against one servant that runs in a child process
// (so its processor time and memory are its own):
//   BM_ChannelToFile     1 GiB through the pickup channel and the transfer
//                        persist into a file, through the platform's file
//                        output stream, as a download runs;
//   BM_ChannelToNothing  the same, the data thrown away where the channel lends
//                        it: the download alone, the network's part;
//   BM_CurlProgram       the curl program pinned to the same servant, -o FILE;
//   BM_Cat               cat of the served file into a file: the page-cache
//                        copy limit;
//   BM_FiftyRecipients   50 recipients of one 100 MiB parcel at once, every
//                        copy checked, from a fresh servant process whose peak
//                        memory is reported.
// Every figure comes with the processor time (user + system) per GiB of the
// receiving side and of the servant, which the machine's other work disturbs
// far less than the wall time, and with the load average at the time.
//
//   build/bin/pickup_bench --benchmark_enable_random_interleaving=true
//   (five repetitions each; medians, minimum and maximum are reported)
//   DOVRANE_BENCH_THREADS=N and DOVRANE_BENCH_BLOCK_KIB=K set the servant's
//   tuning (default: the program's own).
//   DOVRANE_BENCH_DIR=/some/dir picks the folder of the test files (default:
//   a fresh one under /tmp, removed at exit); it decides which file system
//   the received files are written to.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process_cpu.h"
#include "appcore/transfers/amTransferPersist.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIInputStream.h"
#include "platform/net/nsIStreamListener.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/pickup/amPickupChannel.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "siblings/servant/amServant.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBigSize = 1LL << 30;
constexpr std::int64_t kParcelSize = 100LL << 20;
constexpr int kRecipients = 50;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr PRUint32 kPersistPiece = 65536;  // what the transfer persist reads at once
constexpr char kFolder[] = "Bench-abcdefghijklmnop";

fs::path gRoot;
amServantKeyPair gKeyPair;
nsCOMPtr<amIFileService> gFiles;

// A byte of the test files, from its offset: checkable without a copy.
inline char Pattern(std::int64_t at) {
  return static_cast<char>((at * 2654435761u) >> 13 ^ (at >> 20));
}

void MakeFile(const fs::path& path, std::int64_t size) {
  if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(block.size())) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = Pattern(at + static_cast<std::int64_t>(i));
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::int64_t>(size - at, block.size())));
  }
}

// Whether the file holds exactly the first `size` bytes of the pattern.
bool HoldsPattern(const fs::path& path, std::int64_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool good = ::fstat(fd, &info) == 0 && info.st_size == size;
  std::vector<char> block(1 << 20);
  for (std::int64_t at = 0; good && at < size;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    if (got <= 0) {
      good = false;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (block[static_cast<std::size_t>(i)] != Pattern(at + i)) {
        good = false;
        break;
      }
    }
    at += got;
  }
  ::close(fd);
  return good;
}

void Share(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(path.string(), getter_AddRefs(file));
  nsCOMPtr<amISharedFile> shared;
  gFiles->ShareFile(file, getter_AddRefs(shared));
}

double SelfCpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long VmHWMKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double LoadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A servant in a child process, serving what gFiles shares, until destroyed.
class ServantProcess {
 public:
  ServantProcess() {
    int portPipe[2], controlPipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(controlPipe, O_CLOEXEC) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(portPipe[0]);
      ::close(controlPipe[1]);
      nsCOMPtr<amServant> servant = new amServant();
      servant->SetLimits(256, 128, 0, 0);
      amServantTuning tuning;
      if (const char* threads = std::getenv("DOVRANE_BENCH_THREADS")) {
        tuning.mThreads = static_cast<unsigned>(std::atoi(threads));
      }
      if (const char* block = std::getenv("DOVRANE_BENCH_BLOCK_KIB")) {
        tuning.mBlockSize = static_cast<std::size_t>(std::atol(block)) * 1024;
      }
      servant->SetTuning(tuning);
      amServantEndpoint listen;
      amParseServantAddress("127.0.0.1", listen);
      PRUint16 port = 0;
      if (NS_SUCCEEDED(servant->StartWith(listen, gKeyPair, gFiles))) servant->GetPort(&port);
      (void)!::write(portPipe[1], &port, sizeof port);
      char byte;
      while (::read(controlPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      servant->Stop();
      _exit(0);
    }
    ::close(portPipe[1]);
    ::close(controlPipe[0]);
    mControl = controlPipe[1];
    mPid = child;
    PRUint16 port = 0;
    if (child > 0 && ::read(portPipe[0], &port, sizeof port) == sizeof port) mPort = port;
    ::close(portPipe[0]);
  }
  ~ServantProcess() {
    if (mControl >= 0) ::close(mControl);  // the child stops its servant and ends
    if (mPid > 0) ::waitpid(mPid, nullptr, 0);
  }
  ServantProcess(const ServantProcess&) = delete;
  ServantProcess& operator=(const ServantProcess&) = delete;

  pid_t Pid() const { return mPid; }
  std::uint16_t Port() const { return mPort; }  // 0: it did not start

 private:
  pid_t mPid = -1;
  int mControl = -1;
  std::uint16_t mPort = 0;
};

ServantProcess* gServant = nullptr;

std::string Id(std::uint16_t port) {
  amServantEndpoint endpoint;
  amParseServantAddress("127.0.0.1", endpoint);
  endpoint.mPort = port;
  endpoint.mKeyDigest = gKeyPair.mKeyDigest;
  return amEncodeServantId(endpoint);
}

std::string HttpsURL(std::uint16_t port, const char* file) {
  return "https://127.0.0.1:" + std::to_string(port) + "/" + kFolder + "/" + file;
}

// Hears the channel as the transfer persist does: each piece of at most
// 64 KiB read into one buffer and written whole to a stream, or dropped.
class PersistLikeListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  explicit PersistLikeListener(nsIOutputStream* stream) : mStream(stream) {}
  nsresult OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  nsresult OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* input, PRUint32,
                           PRUint32 count) override {
    if (!mStream) {
      // Nothing to write: the bytes are only looked at where they lie.
      PRUint32 got = 0;
      const nsresult rv = input->ReadSegments(
          [](nsIInputStream*, void*, const char*, PRUint32, PRUint32 n, PRUint32* taken) {
            *taken = n;
            return NS_OK;
          },
          nullptr, count, &got);
      if (NS_FAILED(rv) || got != count) return NS_ERROR_FAILURE;
      mBytes += got;
      return NS_OK;
    }
    while (count > 0) {
      PRUint32 got = 0;
      if (NS_FAILED(input->Read(mBuffer.data(), std::min(count, kPersistPiece), &got)) || !got) {
        return NS_ERROR_FAILURE;
      }
      count -= got;
      mBytes += got;
      for (PRUint32 done = 0; mStream && done < got;) {
        PRUint32 written = 0;
        if (NS_FAILED(mStream->Write(mBuffer.data() + done, got - done, &written)) || !written) {
          return NS_ERROR_FAILURE;
        }
        done += written;
      }
    }
    return NS_OK;
  }
  nsresult OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    mStatus = status;
    mDone = true;
    return NS_OK;
  }
  nsCOMPtr<nsIOutputStream> mStream;
  std::vector<char> mBuffer = std::vector<char>(kPersistPiece);
  std::int64_t mBytes = 0;
  nsresult mStatus = NS_OK;
  bool mDone = false;

 private:
  ~PersistLikeListener() override = default;
};
NS_IMPL_ISUPPORTS(PersistLikeListener, nsIStreamListener, nsIRequestObserver)

// What one measured transfer cost.
struct Cost {
  double mSeconds = 0;
  double mClientCpu = 0;
  double mServantCpu = 0;
  double mMainCpu = -1;  // of the receiver's main thread, where it has one
};

void Report(benchmark::State& state, const std::vector<Cost>& costs, std::int64_t bytes) {
  double seconds = 0, client = 0, servant = 0, main = 0;
  for (const Cost& cost : costs) {
    seconds += cost.mSeconds;
    client += cost.mClientCpu;
    servant += cost.mServantCpu;
    main += cost.mMainCpu;
  }
  double gib = static_cast<double>(bytes) * static_cast<double>(costs.size()) / kGiB;
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(costs.size()));
  state.counters["client_cpu_s_per_GiB"] = client / gib;
  state.counters["servant_cpu_s_per_GiB"] = servant / gib;
  if (!costs.empty() && costs.front().mMainCpu >= 0) {
    // The thread that hands the data to the listener and writes the file.
    state.counters["main_cpu_s_per_GiB"] = main / gib;
  }
  state.counters["load1"] = LoadAverage();
}

// The channel into the file through the transfer persist (toFile), as a
// download runs, or into a listener that drops the data.
void ChannelBench(benchmark::State& state, bool toFile) {
  nsCOMPtr<amPickupProtocolHandler> handler = new amPickupProtocolHandler();
  std::string spec = "pickup://" + Id(gServant->Port()) + "/" + kFolder + "/Big.stub?parc=Big.parc";
  fs::path out = gRoot / "channel.out";
  std::vector<Cost> costs;
  for (auto _ : state) {
    fs::remove(out);
    nsCOMPtr<nsIURI> uri;
    handler->NewURI(spec, nullptr, nullptr, getter_AddRefs(uri));
    // The range the transfer persist asks for: from 0, the parcel's size.
    nsCOMPtr<amIPickupURL> url = do_QueryInterface(uri);
    url->SetLength(static_cast<PRUint32>(kBigSize));
    nsCOMPtr<nsIChannel> channel;
    handler->NewChannel(uri, getter_AddRefs(channel));
    nsCOMPtr<PersistLikeListener> listener = new PersistLikeListener(nullptr);
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    nsCOMPtr<nsILocalFile> file;
    NS_NewNativeLocalFile(out.string(), getter_AddRefs(file));

    Cost cost;
    double servantCpu = ProcessCpuSeconds(gServant->Pid());
    double clientCpu = SelfCpuSeconds();
    double mainCpu = SelfCpuSeconds(RUSAGE_THREAD);
    Clock::time_point start = Clock::now();
    bool done = false;
    nsresult status = NS_ERROR_FAILURE;
    if (toFile) {
      if (NS_SUCCEEDED(persist->SaveChannel(channel, file))) {
        done = NS_ProcessEventsUntil(
            [&] {
              PRUint32 current = 0;
              persist->GetCurrentState(&current);
              return current == nsIWebBrowserPersist::PERSIST_STATE_FINISHED;
            },
            std::chrono::minutes(5));
        persist->GetResult(&status);
      }
    } else if (NS_SUCCEEDED(channel->AsyncOpen(listener, nullptr))) {
      done = NS_ProcessEventsUntil([&] { return listener->mDone; }, std::chrono::minutes(5));
      status = listener->mBytes == kBigSize ? listener->mStatus : NS_ERROR_FAILURE;
    }
    cost.mSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.mClientCpu = SelfCpuSeconds() - clientCpu;
    cost.mMainCpu = SelfCpuSeconds(RUSAGE_THREAD) - mainCpu;
    cost.mServantCpu = ProcessCpuSeconds(gServant->Pid()) - servantCpu;
    state.SetIterationTime(cost.mSeconds);
    costs.push_back(cost);
    if (!done || status != NS_OK || (toFile && !HoldsPattern(out, kBigSize))) {
      state.SkipWithError("the pickup failed");
      break;
    }
  }
  fs::remove(out);
  Report(state, costs, kBigSize);
}

void BM_ChannelToFile(benchmark::State& state) { ChannelBench(state, true); }
void BM_ChannelToNothing(benchmark::State& state) { ChannelBench(state, false); }

// Runs a program with its standard output into `output`; its processor time
// is what wait4 reports of it.
bool RunProgram(const std::vector<std::string>& arguments, const fs::path& output, Cost& cost) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  double servantCpu = ProcessCpuSeconds(gServant->Pid());
  Clock::time_point start = Clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  cost.mSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  cost.mServantCpu = ProcessCpuSeconds(gServant->Pid()) - servantCpu;
  cost.mClientCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CurlProgram(benchmark::State& state) {
  fs::path out = gRoot / "curl.out";
  std::vector<std::string> command = {"curl",
                                      "-s",
                                      "-k",
                                      "--pinnedpubkey",
                                      amServantKeyPin(gKeyPair.mKeyDigest),
                                      "-o",
                                      out.string(),
                                      HttpsURL(gServant->Port(), "Big.parc")};
  std::vector<Cost> costs;
  for (auto _ : state) {
    fs::remove(out);
    Cost cost;
    bool ran = RunProgram(command, "/dev/null", cost);
    state.SetIterationTime(cost.mSeconds);
    costs.push_back(cost);
    if (!ran || !HoldsPattern(out, kBigSize)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  fs::remove(out);
  Report(state, costs, kBigSize);
}

void BM_Cat(benchmark::State& state) {
  fs::path out = gRoot / "cat.out";
  std::vector<std::string> command = {"cat", (gRoot / kFolder / "Big.parc").string()};
  std::vector<Cost> costs;
  for (auto _ : state) {
    fs::remove(out);
    Cost cost;
    bool ran = RunProgram(command, out, cost);
    cost.mServantCpu = 0;
    state.SetIterationTime(cost.mSeconds);
    costs.push_back(cost);
    if (!ran) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  fs::remove(out);
  Report(state, costs, kBigSize);
}

// One recipient: libcurl, pinned, checking every byte against the pattern.
std::size_t CheckBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* at = static_cast<std::int64_t*>(user);
  for (std::size_t i = 0; i < size * count; ++i) {
    if (data[i] != Pattern(*at + static_cast<std::int64_t>(i))) return 0;
  }
  *at += static_cast<std::int64_t>(size * count);
  return size * count;
}

void BM_FiftyRecipients(benchmark::State& state) {
  // A servant of its own, so its peak memory is this measurement's.
  ServantProcess servant;
  if (!servant.Port()) {
    state.SkipWithError("no servant");
    return;
  }
  std::string url = HttpsURL(servant.Port(), "Parcel.parc");
  std::string pin = amServantKeyPin(gKeyPair.mKeyDigest);
  std::atomic<int> failures{0};
  std::vector<Cost> costs;
  for (auto _ : state) {
    Cost cost;
    double servantCpu = ProcessCpuSeconds(servant.Pid());
    double clientCpu = SelfCpuSeconds();
    Clock::time_point start = Clock::now();
    std::vector<std::thread> recipients;
    for (int i = 0; i < kRecipients; ++i) {
      recipients.emplace_back([&] {
        std::int64_t at = 0;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CheckBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &at);
        if (curl_easy_perform(curl) != CURLE_OK || at != kParcelSize) ++failures;
        curl_easy_cleanup(curl);
      });
    }
    for (std::thread& recipient : recipients) recipient.join();
    cost.mSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.mClientCpu = SelfCpuSeconds() - clientCpu;
    cost.mServantCpu = ProcessCpuSeconds(servant.Pid()) - servantCpu;
    state.SetIterationTime(cost.mSeconds);
    costs.push_back(cost);
  }
  Report(state, costs, kRecipients * kParcelSize);
  state.counters["servant_peak_rss_MiB"] = static_cast<double>(VmHWMKiB(servant.Pid())) / 1024.0;
  state.counters["failed_copies"] = failures.load();
  if (failures.load() > 0) state.SkipWithError("a copy was wrong or short");
}

double Smallest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}
double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void Measured(benchmark::internal::Benchmark* bench, int repetitions) {
  bench->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", Smallest)
      ->ComputeStatistics("max", Largest);
}

BENCHMARK(BM_ChannelToFile)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_ChannelToNothing)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_CurlProgram)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_Cat)->Apply([](auto* b) { Measured(b, 5); });
BENCHMARK(BM_FiftyRecipients)->Apply([](auto* b) { Measured(b, 3); });

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* dir = std::getenv("DOVRANE_BENCH_DIR");
  bool own = !dir;
  if (dir) {
    gRoot = dir;
  } else {
    std::string pattern = (fs::temp_directory_path() / "dovrane-pickup-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    gRoot = pattern;
  }
  fs::create_directories(gRoot / "profile");
  fs::create_directories(gRoot / kFolder);
  nsPlatformConfig config;
  config.mProfileDir = (gRoot / "profile").string();
  if (NS_FAILED(NS_InitPlatform(config))) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  MakeFile(gRoot / kFolder / "Big.parc", kBigSize);
  MakeFile(gRoot / kFolder / "Parcel.parc", kParcelSize);
  amLoadServantKeyPair(config.mProfileDir, gKeyPair);
  amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(gFiles));
  Share(gRoot / kFolder / "Big.parc");
  Share(gRoot / kFolder / "Parcel.parc");
  int status = 0;
  {
    ServantProcess servant;
    if (servant.Port()) {
      gServant = &servant;
      benchmark::RunSpecifiedBenchmarks();
      gServant = nullptr;
    } else {
      std::fprintf(stderr, "pickup_bench: the servant did not start\n");
      status = 1;
    }
  }
  benchmark::Shutdown();
  gFiles = nullptr;
  NS_ShutdownPlatform();
  if (own) fs::remove_all(gRoot);
  return status;
}
