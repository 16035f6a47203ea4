// Fan-out: 50 recipients fetching one 100 MiB parcel at once, each a curl
// process (TLS 1.3, TLS_AES_128_GCM_SHA256, the servant's key pinned) whose
// output this program compares with the parcel byte for byte:
//   BM_ServantFromOneAddress    all 50 from 127.0.0.1, against a fresh
//                               servant process with the program's default
//                               limits and threads (32 per address: the
//                               others hear 503 with Retry-After: 1, and
//                               curl's --retry waits as told);
//   BM_ServantFromFiftyAddresses from 127.0.0.2 to 127.0.0.51;
//   BM_NginxFromOneAddress      the anchor: one nginx worker on 127.0.0.1
//   BM_NginxFromFiftyAddresses  with the servant's key and certificate, the
//                               same file and cipher (Debian's nginx; run
//                               bench/servant_fanout_with_nginx, which
//                               installs it, or name it in
//                               DOVRANE_BENCH_NGINX).
// Each run reports the aggregate rate (bytes_per_second), the serving
// process's threads and resident memory before (idle), at most during, and
// once the recipients left (after; the servant's after the memory of the
// last connection went back), also counting its own (anonymous) memory
// alone, its processor time per GiB and the curls'.
//
//   build/bin/servant_fanout_bench --benchmark_enable_random_interleaving=true
//   DOVRANE_BENCH_THREADS=N and DOVRANE_BENCH_BLOCK_KIB=K set the servant's
//   tuning (default: the program's own).
// The files live in a fresh folder under /tmp (about 100 MiB), removed at exit.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include "platform/components/nsPlatform.h"
#include "platform/io/nsIFile.h"
#include "siblings/files/amFileService.h"
#include "tests/loopback_port.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/servant/amServant.h"

// Measures a server process while fifty curl children download one file from it and one thread per
// curl compares the bytes with a mapped original. main makes the scratch folder, the file and the
// key pair, then lets the benchmark library call FanOut with one or the other server and set of
// source addresses. FanOut starts a Server, reads its idle figures, spawns the curls while a
// Sampler records peaks, and reads the figures again after a pause. Started with kServeArgument,
// the same executable becomes the servant under test and runs ServeParcel instead. The globals
// must be filled before the first run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 104857600 bytes, a whole number of the 1 MiB blocks MakeParcel writes, so the file comes out at
// exactly this size. The 64-bit type also carries the products with kRecipients: 50 copies are
// 5242880000 bytes, more than 32 bits hold.
constexpr std::int64_t kParcelSize = 100LL << 20;
constexpr int kRecipients = 50;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Both the folder's name on disk under gRoot and the first part of the URL's path. nginx maps the
// URL straight onto gRoot, so the two must stay equal.
constexpr char kFolder[] = "Fanout-abcdefghijklmnop";
constexpr char kParcel[] = "Parcel.parc";

// Set by main. The servant's process has an empty one and gets the folder as an argument instead.
fs::path gRoot;
// The curls pin this key's digest and nginx is given its PEM texts, so main loads it before any
// benchmark runs.
amServantKeyPair gKeyPair;
const char* gParcelBytes = nullptr;  // the parcel, mapped: what every copy must be

// Fills the file with a xorshift sequence: the start state must not be zero, or every later value
// would be zero too. The state carries over from block to block, so the blocks differ and a piece
// delivered at the wrong offset shows up in the comparison, while each run still gets the same
// bytes.
void MakeParcel(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::int64_t at = 0; at < kParcelSize; at += static_cast<std::int64_t>(block.size())) {
    for (char& c : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// One field of /proc/PID/status in KiB (VmRSS, VmHWM), -1 when gone.
long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // The colon right after the name keeps a field from matching a longer one that begins alike.
    // For "VmRSS:   5120 kB" atol starts behind the colon, skips the blanks, stops at the unit and
    // gives 5120.
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}

// Counts the entries of the process's task folder, one for each thread. An error while opening or
// walking it gives -1, not the part counted so far.
long Threads(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

bool AwaitListening(std::uint16_t port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    // Each attempt takes a new socket, as one whose connect failed can't be relied on for another
    // try. The deadline is looked at between attempts only.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What serves the parcel: a process to measure, and its port.
class Server {
 public:
  virtual ~Server() = default;
  virtual pid_t Measured() const = 0;  // the process that serves the connections
  virtual std::uint16_t Port() const = 0;
};

// A servant in a process of its own (this program, run again with
// kServeArgument), with the program's limits and (unless the environment
// says otherwise) its tuning, until destroyed: a fresh process, so that its
// memory is the servant's and nothing this one holds.
constexpr char kServeArgument[] = "--serve-parcel";

class ServantProcess final : public Server {
 public:
  // Returns only once the child has written its port or closed its end of the pipe, so the servant
  // is already listening when Port() is not zero. If any step fails, mPort stays 0, which FanOut
  // takes as a failed start.
  ServantProcess() {
    int portPipe[2], controlPipe[2];
    // Close-on-exec leaves the child just the two copies made by dup2 below, as its standard input
    // and output. Were it to inherit the writing end of the control pipe as well, it would never
    // see the end of its input, and the destructor would wait forever.
    if (::pipe2(portPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(controlPipe, O_CLOEXEC) != 0) {
      ::close(portPipe[0]);
      ::close(portPipe[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, controlPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, portPipe[1], 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string serve = kServeArgument;
    std::string root = gRoot.string();
    char* argv[] = {self.data(), serve.data(), root.data(), nullptr};
    // On failure the value left in mPid is not specified, so it is put back to -1 to keep the
    // destructor from waiting for a process that isn't there.
    if (::posix_spawn(&mPid, self.c_str(), &actions, nullptr, argv, environ) != 0) mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(portPipe[1]);
    ::close(controlPipe[0]);
    mControl = controlPipe[1];
    PRUint16 port = 0;
    // This side's copy of the writing end is closed by now, so a child that ends without writing
    // gives a read of 0 bytes here instead of a hang.
    if (mPid > 0 && ::read(portPipe[0], &port, sizeof port) == sizeof port) mPort = port;
    ::close(portPipe[0]);
  }
  ~ServantProcess() override {
    // The close has to come before the wait: the child runs until its input ends, and waiting
    // first would block both processes.
    if (mControl >= 0) ::close(mControl);  // the child stops its servant and ends
    if (mPid > 0) ::waitpid(mPid, nullptr, 0);
  }
  ServantProcess(const ServantProcess&) = delete;
  ServantProcess& operator=(const ServantProcess&) = delete;

  pid_t Measured() const override { return mPid; }
  std::uint16_t Port() const override { return mPort; }

 private:
  pid_t mPid = -1;
  int mControl = -1;
  std::uint16_t mPort = 0;
};

// The servant process's own main: serves ROOT's parcel with ROOT's profile
// key, writes its port to standard output, and stops at the end of its
// standard input.
int ServeParcel(const fs::path& root) {
  nsPlatformConfig config;
  config.mProfileDir = (root / "profile").string();
  if (NS_FAILED(NS_InitPlatform(config))) return 1;
  // Stays 1 unless the whole chain below succeeds. The inner block makes the servant, the file
  // objects and the key pair go away before the platform is shut down.
  int status = 1;
  {
    amServantKeyPair keyPair;
    nsCOMPtr<amIFileService> files;
    nsCOMPtr<amServant> servant = new amServant();
    amServantTuning tuning;
    if (const char* threads = std::getenv("DOVRANE_BENCH_THREADS")) {
      tuning.mThreads = static_cast<unsigned>(std::atoi(threads));
    }
    if (const char* block = std::getenv("DOVRANE_BENCH_BLOCK_KIB")) {
      // Given in KiB and passed on in bytes: 256 becomes 262144.
      tuning.mBlockSize = static_cast<std::size_t>(std::atol(block)) * 1024;
    }
    nsCOMPtr<nsILocalFile> file;
    nsCOMPtr<amISharedFile> shared;
    amServantEndpoint listen;
    amParseServantAddress("127.0.0.1", listen);
    PRUint16 port = 0;
    // The key comes from the same profile folder from which the parent loaded gKeyPair, which is
    // what makes the curls' pin match. The chain stops at the first failure and leaves port at 0;
    // that 0 is still written, so the parent learns of the failure at once.
    if (NS_SUCCEEDED(amLoadServantKeyPair(config.mProfileDir, keyPair)) &&
        NS_SUCCEEDED(
            amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(files))) &&
        NS_SUCCEEDED(NS_NewNativeLocalFile((root / kFolder / kParcel).string(),
                                           getter_AddRefs(file))) &&
        NS_SUCCEEDED(files->ShareFile(file, getter_AddRefs(shared))) &&
        NS_SUCCEEDED(servant->SetTuning(tuning)) &&
        NS_SUCCEEDED(servant->StartWith(listen, keyPair, files))) {
      servant->GetPort(&port);
      status = 0;
    }
    (void)!::write(1, &port, sizeof port);
    char byte;
    // Blocks until the parent closes the control pipe, which also happens when the parent dies, so
    // no servant is left behind. A read broken off by a signal is started again.
    while (::read(0, &byte, 1) < 0 && errno == EINTR) {
    }
    servant->Stop();
  }
  NS_ShutdownPlatform();
  return status;
}

// A program named in the environment is taken as it is, without a look at whether it exists; a
// wrong name shows up later as a failed start. Null means that there is no nginx, and FanOut then
// skips the run.
const char* NginxProgram() {
  if (const char* named = std::getenv("DOVRANE_BENCH_NGINX")) return named;
  return ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : nullptr;
}

// nginx with one worker on 127.0.0.1, serving gRoot over TLS 1.3 with
// AES-128-GCM and the servant's own key and certificate, until destroyed.
class NginxProcess final : public Server {
 public:
  explicit NginxProcess(const char* program) {
    fs::path dir = gRoot / "nginx";
    // The folder has a fixed name and every start uses it, so the configuration and logs of the
    // previous one are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "key.pem") << gKeyPair.mKeyPem;
    std::ofstream(dir / "cert.pem") << gKeyPair.mCertificatePem;
    mPort = FreeLoopbackPort(SOCK_STREAM);
    std::ofstream conf(dir / "nginx.conf");
    // With "daemon off" the spawned process stays the master, so mMaster is the right one to
    // signal and to wait for. As root, nginx would otherwise switch its worker to an unprivileged
    // user, which can't enter the folder made by mkdtemp, open to its owner alone.
    conf << "worker_processes 1;\ndaemon off;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << ";\n"
         << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n";
    // The temporary folders are moved into the scratch folder so that nginx doesn't need its
    // built-in paths, which an ordinary user often can't write to.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << (dir / temp).string() << ";\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << mPort << " ssl;\n"
         << "    ssl_certificate " << (dir / "cert.pem").string() << ";\n"
         << "    ssl_certificate_key " << (dir / "key.pem").string() << ";\n"
         << "    ssl_protocols TLSv1.3;\n"
         << "    ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;\n"
         << "    root " << gRoot.string() << ";\n  }\n}\n";
    // Flushes the text to disk before nginx reads it; the object itself lives on to the end of the
    // constructor.
    conf.close();
    std::vector<std::string> arguments = {program,
                                          "-e",
                                          (dir / "error.log").string(),
                                          "-p",
                                          dir.string(),
                                          "-c",
                                          (dir / "nginx.conf").string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must not change or go away until the
    // spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&mMaster, program, nullptr, nullptr, argv.data(), environ) != 0) {
      mMaster = -1;
      return;
    }
    if (!AwaitListening(mPort, Clock::now() + std::chrono::seconds(10))) return;
    // The worker is the master's only child.
    for (int i = 0; i < 100 && mWorker <= 0; ++i) {
      std::ifstream children("/proc/" + std::to_string(mMaster) + "/task/" +
                             std::to_string(mMaster) + "/children");
      // The list is empty until the master has forked, and mWorker then stays at or below 0, so
      // the loop looks again every 20 ms, about two seconds in all. The port alone proves nothing
      // here, as the master opens it before the worker exists.
      children >> mWorker;
      if (mWorker <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~NginxProcess() override {
    if (mMaster > 0) {
      ::kill(mMaster, SIGTERM);
      ::waitpid(mMaster, nullptr, 0);
    }
  }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  pid_t Measured() const override { return mWorker; }
  // Without a worker's process id there is nothing to measure, so the port is withheld and the
  // start counts as failed.
  std::uint16_t Port() const override { return mWorker > 0 ? mPort : 0; }

 private:
  pid_t mMaster = -1;
  pid_t mWorker = -1;
  std::uint16_t mPort = 0;
};

// One recipient: curl's output through a pipe, compared with the parcel.
struct Recipient {
  pid_t mPid = -1;
  int mOutput = -1;
  std::int64_t mBytes = 0;
  bool mSame = true;
  bool mExited = false;
  double mCpu = 0;
};

// Starts one curl with its standard output in a new pipe and leaves the reading end in recipient,
// for Receive to close. On failure both ends are closed and false is returned.
bool SpawnCurl(const std::string& url, const std::string& source, Recipient& recipient) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  // -k drops the check of the certificate's issuer, but the pinned key must still match. -f keeps
  // the body of a 503 answer out of the pipe, where it would be compared as the parcel's first
  // bytes. With 32 connections allowed per address, 18 of 50 simultaneous recipients may be turned
  // away at first; --retry lets them come back.
  std::vector<std::string> arguments = {"curl",
                                        "-s",
                                        "-f",
                                        "-k",
                                        "--pinnedpubkey",
                                        amServantKeyPin(gKeyPair.mKeyDigest),
                                        "--tlsv1.3",
                                        "--tls13-ciphers",
                                        "TLS_AES_128_GCM_SHA256",
                                        "--retry",
                                        "30",
                                        "--interface",
                                        source,
                                        "-o",
                                        "-",
                                        url};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&recipient.mPid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (rc != 0) {
    ::close(pipe[0]);
    return false;
  }
  recipient.mOutput = pipe[0];
  return true;
}

// Reads to the end of the pipe even after a mismatch, since a curl facing a full pipe would never
// finish. Only then is the child waited for.
void Receive(Recipient& recipient) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    ssize_t got = ::read(recipient.mOutput, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The length is tested first, so memcmp never reads past the mapping. With 104857600 bytes
    // already received, a single byte more marks the copy as wrong.
    if (recipient.mBytes + got > kParcelSize ||
        std::memcmp(buffer.data(), gParcelBytes + recipient.mBytes,
                    static_cast<std::size_t>(got)) != 0) {
      recipient.mSame = false;
    }
    recipient.mBytes += got;
  }
  ::close(recipient.mOutput);
  int status = 0;
  rusage usage{};
  // wait4 reports the resources of this one child, so the curls' times stay apart. With 0.3 s of
  // user and 1.2 s of system time, the seconds add up to 1, the microseconds to 500000, and mCpu
  // becomes 1.5.
  if (::wait4(recipient.mPid, &status, 0, &usage) == recipient.mPid) {
    recipient.mExited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    recipient.mCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
}

// Samples a process's threads and resident memory until stopped.
class Sampler {
 public:
  explicit Sampler(pid_t pid) : mPid(pid), mThread([this] { Run(); }) {}
  ~Sampler() { Stop(); }
  // May be called twice, as FanOut does it before the destructor does: the second time the thread
  // is no longer joinable.
  void Stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }
  // Plain numbers written by the sampling thread, so they may be read only after Stop() has joined
  // it. Starting at 0, they are not lowered by the -1 of a failed reading.
  long mMostThreads = 0;
  long mMostRssKiB = 0;
  long mMostAnonKiB = 0;

 private:
  void Run() {
    while (!mStop) {
      mMostThreads = std::max(mMostThreads, Threads(mPid));
      mMostRssKiB = std::max(mMostRssKiB, StatusKiB(mPid, "VmRSS"));
      mMostAnonKiB = std::max(mMostAnonKiB, StatusKiB(mPid, "RssAnon"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pid_t mPid;
  std::atomic<bool> mStop{false};
  // Must stay the last member: members are initialised in the order of their declaration, and the
  // thread uses mPid, mStop and the maxima as soon as it starts.
  std::thread mThread;
};

void FanOut(benchmark::State& state, bool nginx, bool fromFifty) {
  const char* program = NginxProgram();
  if (nginx && !program) {
    state.SkipWithError("no nginx: run bench/servant_fanout_with_nginx, or name it in "
                        "DOVRANE_BENCH_NGINX");
    return;
  }
  double cpuPerGiB = 0, clientCpuPerGiB = 0;
  long idleThreads = 0, idleRss = 0, mostThreads = 0, mostRss = 0, afterThreads = 0,
       afterRss = 0, idleAnon = 0, mostAnon = 0, afterAnon = 0;
  int failures = 0;
  for (auto _ : state) {
    std::unique_ptr<Server> server;
    if (nginx) {
      server = std::make_unique<NginxProcess>(program);
    } else {
      server = std::make_unique<ServantProcess>();
    }
    if (!server->Port()) {
      state.SkipWithError("the server did not start");
      return;
    }
    const pid_t pid = server->Measured();
    const std::string url = "https://127.0.0.1:" + std::to_string(server->Port()) + "/" +
                            kFolder + "/" + kParcel;
    idleThreads = Threads(pid);
    idleRss = StatusKiB(pid, "VmRSS");
    idleAnon = StatusKiB(pid, "RssAnon");
    // Taken after the start, so that the processor time spent on loading keys and opening the port
    // is left out of the difference.
    const double cpu = ProcessCpuSeconds(pid);
    // Made at its full size at once: the threads hold references to its elements, which growth
    // would invalidate.
    std::vector<Recipient> recipients(kRecipients);
    Sampler sampler(pid);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> receivers;
    for (int i = 0; i < kRecipients; ++i) {
      const std::string source = fromFifty ? "127.0.0." + std::to_string(i + 2) : "127.0.0.1";
      if (!SpawnCurl(url, source, recipients[static_cast<std::size_t>(i)])) {
        ++failures;
        continue;
      }
      receivers.emplace_back(Receive, std::ref(recipients[static_cast<std::size_t>(i)]));
    }
    for (std::thread& receiver : receivers) receiver.join();
    // The clock stops when the slowest recipient has read everything and its curl has ended.
    // Starting the server and the pause further down are not part of it.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sampler.Stop();
    state.SetIterationTime(seconds);
    // 5242880000 bytes are 4.8828125 GiB, the divisor for both processor times.
    const double gib = static_cast<double>(kRecipients * kParcelSize) / kGiB;
    cpuPerGiB = (ProcessCpuSeconds(pid) - cpu) / gib;
    double clientCpu = 0;
    for (const Recipient& recipient : recipients) {
      clientCpu += recipient.mCpu;
      // A good copy needs all three: curl ended with 0, no byte differed, and the length is full.
      // A copy cut short passes the comparison, so its length must be checked as well.
      if (!recipient.mExited || !recipient.mSame || recipient.mBytes != kParcelSize) ++failures;
    }
    clientCpuPerGiB = clientCpu / gib;
    mostThreads = sampler.mMostThreads;
    mostRss = sampler.mMostRssKiB;
    mostAnon = sampler.mMostAnonKiB;
    // Once every connection closed (the servant hands the memory back
    // then): a moment for the last closes to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    afterThreads = Threads(pid);
    afterRss = StatusKiB(pid, "VmRSS");
    afterAnon = StatusKiB(pid, "RssAnon");
  }
  // The library divides this by the time given to SetIterationTime, which yields the rate of all
  // recipients together.
  state.SetBytesProcessed(state.iterations() * kRecipients * kParcelSize);
  state.counters["cpu_s_per_GiB"] = cpuPerGiB;
  state.counters["curls_cpu_s_per_GiB"] = clientCpuPerGiB;
  state.counters["threads_idle"] = static_cast<double>(idleThreads);
  state.counters["threads_most"] = static_cast<double>(mostThreads);
  state.counters["threads_after"] = static_cast<double>(afterThreads);
  state.counters["rss_idle_MiB"] = static_cast<double>(idleRss) / 1024.0;
  state.counters["rss_most_MiB"] = static_cast<double>(mostRss) / 1024.0;
  state.counters["rss_after_MiB"] = static_cast<double>(afterRss) / 1024.0;
  // Of the resident memory, what is the process's own (heap, stacks), not
  // pages of its program and libraries.
  state.counters["anon_idle_MiB"] = static_cast<double>(idleAnon) / 1024.0;
  state.counters["anon_most_MiB"] = static_cast<double>(mostAnon) / 1024.0;
  state.counters["anon_after_MiB"] = static_cast<double>(afterAnon) / 1024.0;
  state.counters["failed_copies"] = failures;
  double load[1] = {0};
  state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
  // Comes after the counters are set; one bad copy is enough to turn the run into an error.
  if (failures > 0) state.SkipWithError("a copy was wrong or short");
}

void BM_ServantFromOneAddress(benchmark::State& state) { FanOut(state, false, false); }
void BM_ServantFromFiftyAddresses(benchmark::State& state) { FanOut(state, false, true); }
void BM_NginxFromOneAddress(benchmark::State& state) { FanOut(state, true, false); }
void BM_NginxFromFiftyAddresses(benchmark::State& state) { FanOut(state, true, true); }

// The library passes one value per repetition. The test for an empty list is needed because the
// end iterator must not be dereferenced.
double Smallest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}
double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One iteration per repetition means a new server process for each of the three, so no memory
// figure carries over. UseManualTime makes the library take the time FanOut sets, and just the
// aggregates are printed, with the smallest and largest added.
void Measured(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", Smallest)
      ->ComputeStatistics("max", Largest);
}

BENCHMARK(BM_ServantFromOneAddress)->Apply(Measured);
BENCHMARK(BM_ServantFromFiftyAddresses)->Apply(Measured);
BENCHMARK(BM_NginxFromOneAddress)->Apply(Measured);
BENCHMARK(BM_NginxFromFiftyAddresses)->Apply(Measured);

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: the servant's process must not make a scratch folder of its own or give its
  // arguments to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], kServeArgument) == 0) return ServeParcel(argv[2]);
  benchmark::Initialize(&argc, argv);
  // mkdtemp writes the final name over the six X, so it needs a string it may change.
  std::string pattern = (fs::temp_directory_path() / "dovrane-fanout-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  gRoot = pattern;
  fs::create_directories(gRoot / "profile");
  fs::create_directories(gRoot / kFolder);
  nsPlatformConfig config;
  config.mProfileDir = (gRoot / "profile").string();
  int status = 1;
  if (NS_SUCCEEDED(NS_InitPlatform(config))) {
    const fs::path parcel = gRoot / kFolder / kParcel;
    MakeParcel(parcel);
    int fd = ::open(parcel.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = fd >= 0 ? ::mmap(nullptr, static_cast<std::size_t>(kParcelSize), PROT_READ,
                                    MAP_SHARED, fd, 0)
                           : MAP_FAILED;
    // The mapping stays valid without the descriptor.
    if (fd >= 0) ::close(fd);
    if (mapped != MAP_FAILED && NS_SUCCEEDED(amLoadServantKeyPair(config.mProfileDir, gKeyPair))) {
      gParcelBytes = static_cast<const char*>(mapped);
      benchmark::RunSpecifiedBenchmarks();
      status = 0;
    }
    if (mapped != MAP_FAILED) ::munmap(mapped, static_cast<std::size_t>(kParcelSize));
    NS_ShutdownPlatform();
  }
  benchmark::Shutdown();
  fs::remove_all(gRoot);
  return status;
}
