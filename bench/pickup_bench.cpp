// Pickup over loopback: the pickup channel against the curl program and
// against cat (the page-cache copy limit), all on one 1 GiB file of one
// servant in one run; and 50 recipients of one 100 MiB parcel at once, with
// the servant in a child process so its memory is its own.
//
//   build/bin/pickup_bench [--benchmark_filter=...]
//   DOVRANE_BENCH_DIR=/some/dir picks the folder of the test files (default:
//   a fresh one under /tmp, removed at exit).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBigSize = 1LL << 30;
constexpr std::int64_t kParcelSize = 100LL << 20;
constexpr int kRecipients = 50;
constexpr char kFolder[] = "Bench-abcdefghijklmnop";

fs::path gRoot;
amServantKeyPair gKeyPair;
nsCOMPtr<amIFileService> gFiles;
nsCOMPtr<amServant> gServant;
std::uint16_t gPort = 0;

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

void Share(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(path.string(), getter_AddRefs(file));
  nsCOMPtr<amISharedFile> shared;
  gFiles->ShareFile(file, getter_AddRefs(shared));
}

std::string Id() {
  amServantEndpoint endpoint;
  amParseServantAddress("127.0.0.1", endpoint);
  endpoint.mPort = gPort;
  endpoint.mKeyDigest = gKeyPair.mKeyDigest;
  return amEncodeServantId(endpoint);
}

// Writes what the channel hands it into a file, as the persist does.
class FileListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  explicit FileListener(int fd) : mFd(fd) {}
  nsresult OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  nsresult OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* input, PRUint32,
                           PRUint32 count) override {
    while (count > 0) {
      PRUint32 got = 0;
      if (NS_FAILED(input->Read(mBuffer.data(), std::min<PRUint32>(count, mBuffer.size()), &got)) ||
          !got) {
        return NS_ERROR_FAILURE;
      }
      if (::write(mFd, mBuffer.data(), got) != static_cast<ssize_t>(got)) return NS_ERROR_FAILURE;
      count -= got;
      mBytes += got;
    }
    return NS_OK;
  }
  nsresult OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    mStatus = status;
    mDone = true;
    return NS_OK;
  }
  int mFd;
  std::vector<char> mBuffer = std::vector<char>(1 << 20);
  std::int64_t mBytes = 0;
  nsresult mStatus = NS_OK;
  bool mDone = false;

 private:
  ~FileListener() override = default;
};
NS_IMPL_ISUPPORTS(FileListener, nsIStreamListener, nsIRequestObserver)

void BM_PickupChannel1GiB(benchmark::State& state) {
  nsCOMPtr<amPickupProtocolHandler> handler = new amPickupProtocolHandler();
  std::string spec = "pickup://" + Id() + "/" + kFolder + "/Big.stub?parc=Big.parc";
  fs::path out = gRoot / "channel.out";
  for (auto _ : state) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    nsCOMPtr<nsIURI> uri;
    handler->NewURI(spec, nullptr, nullptr, getter_AddRefs(uri));
    nsCOMPtr<nsIChannel> channel;
    handler->NewChannel(uri, getter_AddRefs(channel));
    nsCOMPtr<FileListener> listener = new FileListener(fd);
    channel->AsyncOpen(listener, nullptr);
    NS_ProcessEventsUntil([&] { return listener->mDone; }, std::chrono::minutes(5));
    ::close(fd);
    if (listener->mStatus != NS_OK || listener->mBytes != kBigSize) {
      state.SkipWithError("the pickup failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_CurlProgram1GiB(benchmark::State& state) {
  std::string command = "curl -s -k --pinnedpubkey '" + amServantKeyPin(gKeyPair.mKeyDigest) +
                        "' -o '" + (gRoot / "curl.out").string() +
                        "' https://127.0.0.1:" + std::to_string(gPort) + "/" + kFolder +
                        "/Big.parc";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_Cat1GiB(benchmark::State& state) {
  std::string command = "cat '" + (gRoot / kFolder / "Big.parc").string() + "' > '" +
                        (gRoot / "cat.out").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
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

long VmHWMKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void BM_FiftyRecipients100MiB(benchmark::State& state) {
  // The servant of this measurement runs in a child process.
  int pipeOut[2];
  if (::pipe(pipeOut) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeOut[0]);
    std::string port = std::to_string(gPort);  // not used by the child's servant
    (void)port;
    nsCOMPtr<amServant> servant = new amServant();
    servant->SetLimits(256, 128, 0, 0);
    amServantEndpoint listen;
    amParseServantAddress("127.0.0.1", listen);
    if (NS_FAILED(servant->StartWith(listen, gKeyPair, gFiles))) _exit(1);
    PRUint16 childPort = 0;
    servant->GetPort(&childPort);
    (void)!::write(pipeOut[1], &childPort, sizeof childPort);
    char stop;
    (void)!::read(0, &stop, 1);  // never returns data; ends when killed
    pause();
    _exit(0);
  }
  ::close(pipeOut[1]);
  PRUint16 childPort = 0;
  if (::read(pipeOut[0], &childPort, sizeof childPort) != sizeof childPort) {
    state.SkipWithError("no servant");
    return;
  }
  ::close(pipeOut[0]);
  std::string url =
      "https://127.0.0.1:" + std::to_string(childPort) + "/" + kFolder + "/Parcel.parc";
  std::string pin = amServantKeyPin(gKeyPair.mKeyDigest);
  std::atomic<int> failures{0};
  for (auto _ : state) {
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
  }
  state.counters["servant_peak_rss_MiB"] = static_cast<double>(VmHWMKiB(child)) / 1024.0;
  state.counters["failed_copies"] = failures.load();
  state.SetBytesProcessed(state.iterations() * kRecipients * kParcelSize);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

BENCHMARK(BM_PickupChannel1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlProgram1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cat1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FiftyRecipients100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
  gServant = new amServant();
  amServantEndpoint listen;
  amParseServantAddress("127.0.0.1", listen);
  if (NS_FAILED(gServant->StartWith(listen, gKeyPair, gFiles))) return 1;
  gServant->GetPort(&gPort);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gServant->Stop();
  gServant = nullptr;
  gFiles = nullptr;
  NS_ShutdownPlatform();
  if (own) fs::remove_all(gRoot);
  return 0;
}
