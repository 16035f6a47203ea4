// The time a recipient takes to find the sender's servant among the
// endpoints of a slip: the race of TCP and TLS set-ups on loopback, with the
// live endpoint alone, behind a refused one, behind one that stalls (the
// stagger decides), and behind the interceptor's other key; and the size of
// a servant id and its slip's share of one endpoint more.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/components/nsPlatform.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantReach.h"
#include "siblings/servant/amServant.h"

namespace {

namespace fs = std::filesystem;

// Filled by main before the benchmarks run and only read by them. Each race looks for the holder
// of this key, so a servant answering with gOtherKeyPair has to be passed over.
amServantKeyPair gKeyPair;
amServantKeyPair gOtherKeyPair;
std::uint16_t gLive = 0;     // a servant with the key
std::uint16_t gOther = 0;    // a servant with another key
std::uint16_t gRefused = 0;  // bound, not listening
std::uint16_t gStalled = 0;  // listening, never accepting

// A loopback endpoint with the given port. Port 0, used when the servants start, lets the system
// choose one, which GetPort then tells.
amServantEndpoint At(std::uint16_t port) {
  amServantEndpoint endpoint;
  amParseServantAddress("127.0.0.1", endpoint);
  endpoint.mPort = port;
  return endpoint;
}

// Binds to loopback with port 0 and asks getsockname which port the system chose. The caller must
// keep the descriptor open for as long as the port is to behave this way, and close it afterwards.
// Without listen the system refuses connections to it; with listen it completes the TCP set-up by
// itself, but no TLS answer ever comes. Failure gives -1 and leaves port unchanged.
int BoundSocket(bool listen, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listen && ::listen(fd, 64) != 0)) {
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

void Race(benchmark::State& state, const std::vector<amServantEndpoint>& endpoints) {
  for (auto _ : state) {
    // The outcome lives for one round, so releasing what it holds is timed too.
    amReachOutcome outcome = amRaceServantEndpoints(endpoints, gKeyPair.mKeyDigest, {});
    if (NS_FAILED(outcome.mStatus)) state.SkipWithError("no endpoint was reached");
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_ReachOneLive(benchmark::State& state) { Race(state, {At(gLive)}); }
void BM_ReachRefusedThenLive(benchmark::State& state) { Race(state, {At(gRefused), At(gLive)}); }
void BM_ReachStalledThenLive(benchmark::State& state) { Race(state, {At(gStalled), At(gLive)}); }
void BM_ReachOtherKeyThenLive(benchmark::State& state) { Race(state, {At(gOther), At(gLive)}); }
// Two of the three dead entries are the same stalled port, with the refused one between them, so
// the live endpoint comes fourth.
void BM_ReachThreeDeadThenLive(benchmark::State& state) {
  Race(state, {At(gStalled), At(gRefused), At(gStalled), At(gLive)});
}

// The first argument is the number of endpoints, the second picks IPv4 (0) or IPv6 (1). Addresses
// from the documentation ranges will do, as nothing connects to them.
void BM_ServantIdLength(benchmark::State& state) {
  std::vector<amServantEndpoint> endpoints;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    amServantEndpoint endpoint;
    amParseServantAddress(state.range(1) ? "2001:db8::5" : "203.0.113.5", endpoint);
    // Makes the endpoints differ: four of them get the ports 40000 to 40003.
    endpoint.mPort = static_cast<std::uint16_t>(40000 + i);
    endpoints.push_back(endpoint);
  }
  std::string id;
  for (auto _ : state) {
    id = amEncodeServantIdV2(gKeyPair.mKeyDigest, endpoints);
    benchmark::DoNotOptimize(amDecodeServantIdContents(id));
  }
  state.counters["id_chars"] = static_cast<double>(id.size());
}

BENCHMARK(BM_ReachOneLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachRefusedThenLive)->Unit(benchmark::kMillisecond);
// The stalled port accepts nothing, so connections to it can pile up in its queue of 64. The fixed
// counts list it 8 times here and 4 times 2 below, 16 in all.
BENCHMARK(BM_ReachStalledThenLive)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ReachOtherKeyThenLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachThreeDeadThenLive)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ServantIdLength)->ArgsProduct({{1, 2, 4}, {0, 1}});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "dovrane-reach-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "profile");
  fs::create_directories(root / "other");
  nsPlatformConfig config;
  config.mProfileDir = (root / "profile").string();
  if (NS_FAILED(NS_InitPlatform(config))) return 1;
  // The inner block releases the servants and the file service before the platform shuts down.
  int status = 0;
  {
    // Two folders give two separate key pairs, both loaded before the servants that use them
    // start.
    amLoadServantKeyPair(config.mProfileDir, gKeyPair);
    amLoadServantKeyPair((root / "other").string(), gOtherKeyPair);
    nsCOMPtr<amIFileService> files;
    amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(files));
    nsCOMPtr<amServant> live = new amServant();
    nsCOMPtr<amServant> other = new amServant();
    PRUint16 port = 0;
    if (NS_SUCCEEDED(live->StartWith(At(0), gKeyPair, files))) live->GetPort(&port);
    gLive = port;
    // Reset so that a failed second start leaves gOther at 0 instead of the first servant's port.
    port = 0;
    if (NS_SUCCEEDED(other->StartWith(At(0), gOtherKeyPair, files))) other->GetPort(&port);
    gOther = port;
    const int refused = BoundSocket(false, gRefused);
    const int stalled = BoundSocket(true, gStalled);
    if (gLive && gOther && refused >= 0 && stalled >= 0) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "servant_reach_bench: the servants or sockets did not start\n");
      status = 1;
    }
    // Closed only now, because the benchmarks need both ports held until they end.
    if (refused >= 0) ::close(refused);
    if (stalled >= 0) ::close(stalled);
    live->Stop();
    other->Stop();
  }
  benchmark::Shutdown();
  NS_ShutdownPlatform();
  fs::remove_all(root);
  return status;
}
