#include "siblings/servant/amServant.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/locator/amServantLog.h"
#include "siblings/servant/amByteRange.h"
#include "siblings/servant/amServantDeliveries.h"
#include "siblings/servant/amServantListenSocket.h"
#include "siblings/servant/amServantPath.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kNotFound[] = "Not Found\n";
constexpr char kNotAllowed[] = "Method Not Allowed\n";
constexpr char kBusy[] = "Service Unavailable\n";
// What a connection over a limit is told to wait before it asks again:
// another recipient's connection is usually free by then.
constexpr char kBusyRetryAfter[] = "1";

// A connection over a limit is answered with a 503 rather than dropped, so
// libmicrohttpd must take more than the limits allow: this many more than
// the limit at once, and from one client address this many times its own
// limit. A flood beyond either is closed as soon as it is accepted, so that
// one address cannot take the places every other client needs.
constexpr unsigned kBusyHeadroomFactor = 2;

// How long a connection over a limit may take to send its request: one that
// wants its 503 sends it right after its handshake, and one that says
// nothing must not keep its place for the full header time.
constexpr Clock::duration kOverLimitHeaderTimeout = std::chrono::seconds(3);

// One open connection, as the header watchdog sees it. Its life: made in
// OnConnection (MHD_CONNECTION_NOTIFY_STARTED, after the TLS handshake began
// on the accepted socket), each request admitted or answered busy in
// OnRequest, each request's end in OnCompleted, and gone in OnConnection
// (MHD_CONNECTION_NOTIFY_CLOSED).
struct ConnectionState {
  int mFd = -1;                  // the connection's socket, owned by libmicrohttpd
  Clock::time_point mDeadline;   // when its request headers must be complete
  bool mAwaitingHeaders = true;  // no request of it is being answered now
  bool mCut = false;             // the watchdog shut it down already
  bool mAdmitted = false;        // within the limits: counted, and served
  std::string mClient;           // the client's address, as counted
  std::uint64_t mId = 0;         // unique in the run: the deliveries' name for it
  std::uint64_t mDelivery = 0;   // the deliveries' ticket of the response under way
  std::uint64_t mReceivedAtRequest = 0;  // bytes the socket had received by its last request
};

// The client's address as bytes (an IPv4 address mapped into IPv6 counts
// as the IPv4 one), the key of the count per client; empty when unknown.
std::string ClientKey(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* address = info ? info->client_addr : nullptr;
  if (!address) return {};
  if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&in4->sin_addr), 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      return std::string(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 4);
    }
    return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
  }
  return {};
}

// The body of one 200 or 206 response: a range of an open file.
struct ResponseBody {
  int mFd = -1;
  std::int64_t mStart = 0;          // file offset of the body's first byte
  std::int64_t mLength = 0;         // bytes in the body
  nsCOMPtr<amISharedFile> mShared;  // counts what is handed out
  amServantDeliveries* mDeliveries = nullptr;  // follows what went out, with
  std::uint64_t mDelivery = 0;                 // this ticket (0: not followed)
};

ssize_t ReadBody(void* cls, std::uint64_t position, char* buffer, std::size_t max) {
  auto* body = static_cast<ResponseBody*>(cls);
  auto at = static_cast<std::int64_t>(position);
  if (at >= body->mLength) return MHD_CONTENT_READER_END_OF_STREAM;
  // The reader is asked for more once what it gave before was handed over.
  if (body->mDelivery) body->mDeliveries->Sent(body->mDelivery, at);
  auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(max), body->mLength - at));
  ssize_t got;
  do {
    got = ::pread(body->mFd, buffer, want, static_cast<off_t>(body->mStart + at));
  } while (got < 0 && errno == EINTR);
  // A file that shrank under the response ends it short; the recipient sees
  // a body that is too short and asks again.
  if (got <= 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  body->mShared->AddBytesServed(got);
  return got;
}

// Runs when the last reference to the response goes, whether the body was sent, broken off or
// never read. Deleting the body also releases its shared-file object.
void FreeBody(void* cls) {
  auto* body = static_cast<ResponseBody*>(cls);
  if (body->mFd >= 0) ::close(body->mFd);
  delete body;
}

// IMF-fixdate, independent of the C locale.
std::string HttpDate(std::time_t time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

// Joins size and modification time in nanoseconds, both in hex, so a change of either gives
// another tag. 1000 bytes modified one second after the epoch give "3e8-3b9aca00". The quotes
// belong to the tag, and If-Range is compared with them included.
std::string EntityTag(const struct stat& info) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(info.st_mtim.tv_nsec));
  return text;
}

// The format is libmicrohttpd's own, so the compiler may check it as one.
__attribute__((format(printf, 2, 0))) void LogFromDaemon(void* /*cls*/, const char* format,
                                                         va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  PR_LOG(amServantLog(), PR_LOG_DEBUG, ("libmicrohttpd: %s", text));
}

// Leaves the raw path as it came, so the servant sees escaped separators.
std::size_t KeepEscapes(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
  return std::strlen(text);
}

// The pool threads' allocator keeps what the connections freed (the blocks,
// the TLS sessions' buffers) in their arenas after they are gone; with no
// connection left, it goes back to the system, so that an idle servant is as
// small after a crowd of recipients as before it.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

unsigned amServantDefaultThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int processors = 0;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  if (processors <= 0) processors = 1;
  return std::min(static_cast<unsigned>(processors), kServantMaxThreads);
}

// One running server: the listening socket, one libmicrohttpd daemon per
// pool thread, their callbacks, and the keeper thread that accepts the
// connections and watches the headers. Each accepted connection goes to the
// daemon that holds the fewest, so that the connections of one recipient
// (up to four) are encrypted on as many processors; libmicrohttpd's own
// pool lets its threads race for each connection, and the winner is often
// a thread that already serves one. The callbacks run on the daemons'
// threads; the file service and the shared-file objects may be used from
// any thread.
class amServantDaemon {
 public:
  amServantDaemon(amIFileService* files, unsigned headerTimeoutMs, unsigned maxConnections,
                  unsigned maxPerClient)
      : mFiles(files),
        mHeaderTimeout(std::chrono::milliseconds(headerTimeoutMs)),
        mMaxConnections(maxConnections),
        mMaxPerClient(maxPerClient),
        // libmicrohttpd takes more connections than the limits allow (see
        // kBusyHeadroomFactor); only a flood beyond that is closed at once.
        mConnectionLimit(std::max(maxConnections, maxPerClient) * kBusyHeadroomFactor) {}
  ~amServantDaemon() { Stop(); }

  nsresult Start(const amServantEndpoint& listen, const amServantKeyPair& keyPair,
                 const amServantTuning& tuning, unsigned idleTimeoutMs);
  void Stop();
  std::uint16_t Port() const { return mPort; }

 private:
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode code);
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              std::size_t* uploadSize, void** requestContext);
  MHD_Result Answer(MHD_Connection* connection, const char* url, const char* method);
  MHD_Result Respond(MHD_Connection* connection, unsigned status, const char* text);
  MHD_Result RespondBusy(MHD_Connection* connection);
  // Has the deliveries follow a body about to go out on `connection`.
  void Follow(MHD_Connection* connection, const std::string& file, amISharedFile* shared,
              std::int64_t size, ResponseBody& body);
  void Admit(ConnectionState& state);  // under mMutex
  void Release(ConnectionState& state);  // under mMutex
  void Wake();
  void Keep();
  // Accepts what is waiting; false when the process is out of descriptors
  // or memory, so that accepting pauses instead of spinning.
  bool AcceptWaiting();
  void CutSlowHeaders(Clock::time_point now);  // under mMutex

  nsCOMPtr<amIFileService> mFiles;  // what may be served
  const Clock::duration mHeaderTimeout;
  const unsigned mMaxConnections;   // served at once; more are answered 503
  const unsigned mMaxPerClient;     // idem, from one client address
  const unsigned mConnectionLimit;  // open at once; more are closed at accept
  std::size_t mBlockSize = 0;
  std::vector<MHD_Daemon*> mDaemons;  // one per pool thread
  int mListenFd = -1;
  int mWakeFd = -1;  // an eventfd: stop, or the last connection closed
  std::uint16_t mPort = 0;
  std::string mKeyPem;          // the daemons read it at start; wiped at stop
  std::string mCertificatePem;  // idem
  std::string mPriorities;      // idem

  std::mutex mMutex;                                  // guards the members below
  std::vector<unsigned> mHanded;  // connections handed to each daemon and not yet closed
  std::unordered_set<ConnectionState*> mConnections;  // open ones
  unsigned mAdmitted = 0;                              // of them within the limits
  std::unordered_map<std::string, unsigned> mPerClient;  // admitted ones by client address
  std::unordered_map<std::string, unsigned> mOpenPerClient;  // open ones by client address
  bool mStopping = false;
  std::uint64_t mLastConnectionId = 0;
  amServantDeliveries mDeliveries;  // what went out to whom; its own lock
  bool mTrimWanted = false;  // the last connection closed since the last trim
  std::thread mKeeper;
};

nsresult amServantDaemon::Start(const amServantEndpoint& listen, const amServantKeyPair& keyPair,
                                const amServantTuning& tuning, unsigned idleTimeoutMs) {
  mKeyPem = keyPair.mKeyPem;
  mCertificatePem = keyPair.mCertificatePem;
  mPriorities = tuning.mPriorities;
  mBlockSize = tuning.mBlockSize < 4096 ? 4096 : tuning.mBlockSize;

  mListenFd = amOpenServantListenSocket(listen, mPort);
  mWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mListenFd < 0 || mWakeFd < 0) {
    PR_LOG(amServantLog(), PR_LOG_ERROR,
           ("the servant cannot listen on %s port %u", amServantAddressText(listen).c_str(),
            listen.mPort));
    Stop();
    return NS_ERROR_NOT_AVAILABLE;
  }
  unsigned idleSeconds = (idleTimeoutMs + 999) / 1000;
  if (idleSeconds == 0) idleSeconds = 1;
  const MHD_OptionItem options[] = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&LogFromDaemon), nullptr},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, mKeyPem.data()},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, mCertificatePem.data()},
      {MHD_OPTION_HTTPS_PRIORITIES, 0, mPriorities.data()},
      // The limits themselves are counted here (Admit), and so are the
      // caps of open connections (AcceptWaiting) and of those from one
      // address (OnConnection). libmicrohttpd's own per-address cap would
      // drop a connection that must hear the 503: many recipients share one
      // router's address.
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(mConnectionLimit), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idleSeconds), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), this},
      {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&KeepEscapes), nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  const unsigned flags = MHD_USE_TLS | MHD_USE_ERROR_LOG | MHD_USE_INTERNAL_POLLING_THREAD |
                         MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  unsigned threads = tuning.mThreads ? tuning.mThreads : amServantDefaultThreads();
  threads = std::min(threads, mConnectionLimit);
  for (unsigned i = 0; i < threads; ++i) {
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, this,
                                          MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!daemon) {
      PR_LOG(amServantLog(), PR_LOG_ERROR, ("the servant's TLS server did not start"));
      Stop();
      return NS_ERROR_NOT_AVAILABLE;
    }
    mDaemons.push_back(daemon);
  }
  mHanded.assign(mDaemons.size(), 0);
  mKeeper = std::thread([this] { Keep(); });
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("servant listening on %s port %u, %u threads", amServantAddressText(listen).c_str(),
          mPort, threads));
  return NS_OK;
}

void amServantDaemon::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  Wake();
  if (mKeeper.joinable()) mKeeper.join();
  if (mListenFd >= 0) ::close(mListenFd);
  mListenFd = -1;
  for (MHD_Daemon* daemon : mDaemons) MHD_stop_daemon(daemon);
  mDaemons.clear();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Every connection was closed with the daemons; states they did not
    // report closed (none are expected) go too.
    for (ConnectionState* state : mConnections) delete state;
    mConnections.clear();
    mHanded.clear();
  }
  if (mWakeFd >= 0) ::close(mWakeFd);
  mWakeFd = -1;
  if (!mKeyPem.empty()) std::memset(mKeyPem.data(), 0, mKeyPem.size());
  mKeyPem.clear();
  mPort = 0;
}

void amServantDaemon::Wake() {
  if (mWakeFd < 0) return;
  std::uint64_t one = 1;
  (void)!::write(mWakeFd, &one, sizeof one);
}

bool amServantDaemon::AcceptWaiting() {
  // Bounded, so that the header deadlines are looked at under a flood too.
  for (int round = 0; round < 256; ++round) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = ::accept4(mListenFd, reinterpret_cast<sockaddr*>(&address), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    }
    std::size_t chosen = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      unsigned open = 0;
      for (std::size_t i = 0; i < mHanded.size(); ++i) {
        open += mHanded[i];
        if (mHanded[i] < mHanded[chosen]) chosen = i;
      }
      if (open >= mConnectionLimit) {
        ::close(fd);
        PR_LOG(amServantLog(), PR_LOG_DEBUG, ("servant: too many connections; closed"));
        continue;
      }
      ++mHanded[chosen];
    }
    // libmicrohttpd owns the socket from here on, and closes it when it
    // cannot take it.
    if (MHD_add_connection(mDaemons[chosen], fd, reinterpret_cast<sockaddr*>(&address), length) !=
        MHD_YES) {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mHanded[chosen] > 0) --mHanded[chosen];
    }
  }
  return true;
}

void amServantDaemon::Keep() {
  // Fine enough for deadlines of a second or more, cheap for hundreds of
  // connections.
  auto step = std::min<Clock::duration>(mHeaderTimeout / 4, std::chrono::milliseconds(250));
  if (step < std::chrono::milliseconds(10)) step = std::chrono::milliseconds(10);
  const int stepMs =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
  Clock::time_point pausedUntil;  // no accepting before, after running out of descriptors
  for (;;) {
    const bool accepting = Clock::now() >= pausedUntil;
    pollfd entries[2] = {{mWakeFd, POLLIN, 0}, {mListenFd, POLLIN, 0}};
    int ready = ::poll(entries, accepting ? 2 : 1, stepMs);
    if (ready > 0 && (entries[0].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(mWakeFd, &count, sizeof count);
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mStopping) return;
    }
    if (accepting && ready > 0 && (entries[1].revents & POLLIN) && !AcceptWaiting()) {
      pausedUntil = Clock::now() + step;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    if (mTrimWanted && mConnections.empty()) {
      mTrimWanted = false;
      lock.unlock();
      ReturnFreedMemory();
      lock.lock();
    }
    CutSlowHeaders(Clock::now());
  }
}

void amServantDaemon::CutSlowHeaders(Clock::time_point now) {
  for (ConnectionState* state : mConnections) {
    if (state->mAwaitingHeaders && !state->mCut && now >= state->mDeadline) {
      // The daemon owns the socket and closes it; shutting it down makes
      // its next read fail. The lock keeps the socket open meanwhile: the
      // daemon reports a connection closed (under the lock) before it
      // closes the socket.
      ::shutdown(state->mFd, SHUT_RDWR);
      state->mCut = true;
      PR_LOG(amServantLog(), PR_LOG_DEBUG, ("servant: request headers too slow; closed"));
    }
  }
}

void amServantDaemon::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<amServantDaemon*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* state = new (std::nothrow) ConnectionState();
    if (!state) return;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    state->mFd = info ? info->connect_fd : -1;
    state->mDeadline = Clock::now() + self->mHeaderTimeout;
    std::lock_guard<std::mutex> lock(self->mMutex);
    if (state->mFd < 0 || self->mStopping) {
      delete state;
      return;
    }
    state->mClient = ClientKey(connection);
    state->mId = ++self->mLastConnectionId;
    unsigned& open = self->mOpenPerClient[state->mClient];
    if (open >= self->mMaxPerClient * kBusyHeadroomFactor) {
      // The daemon closes it at its first read; it is never counted.
      ::shutdown(state->mFd, SHUT_RDWR);
      delete state;
      PR_LOG(amServantLog(), PR_LOG_DEBUG,
             ("servant: too many connections from one client address; closed"));
      return;
    }
    ++open;
    self->Admit(*state);
    if (!state->mAdmitted) {
      state->mDeadline =
          std::min(state->mDeadline, Clock::now() + kOverLimitHeaderTimeout);
    }
    self->mConnections.insert(state);
    *socketContext = state;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    const MHD_Daemon* daemon = info ? info->daemon : nullptr;
    auto* state = static_cast<ConnectionState*>(*socketContext);
    std::uint64_t closed = 0;
    bool byClient = false;
    {
      std::lock_guard<std::mutex> lock(self->mMutex);
      // Also for a connection that was closed as soon as it was started,
      // which has no state: else its place stays taken for the whole run.
      for (std::size_t i = 0; i < self->mDaemons.size() && i < self->mHanded.size(); ++i) {
        if (self->mDaemons[i] == daemon && self->mHanded[i] > 0) --self->mHanded[i];
      }
      if (state && self->mConnections.erase(state)) {
        self->Release(*state);
        auto open = self->mOpenPerClient.find(state->mClient);
        if (open != self->mOpenPerClient.end() && --open->second == 0) {
          self->mOpenPerClient.erase(open);
        }
        closed = state->mId;
        byClient = amClosedByClient(state->mFd, state->mReceivedAtRequest);
        delete state;
        if (self->mConnections.empty()) {
          self->mTrimWanted = true;
          self->Wake();
        }
      }
    }
    *socketContext = nullptr;
    if (closed) self->mDeliveries.ConnectionClosed(closed, byClient);
  }
}

void amServantDaemon::OnCompleted(void* cls, MHD_Connection* connection, void** /*requestContext*/,
                                  MHD_RequestTerminationCode code) {
  auto* self = static_cast<amServantDaemon*>(cls);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  if (!state) return;
  std::uint64_t delivery = 0;
  {
    std::lock_guard<std::mutex> lock(self->mMutex);
    state->mAwaitingHeaders = true;
    state->mDeadline = Clock::now() + self->mHeaderTimeout;
    std::swap(delivery, state->mDelivery);
  }
  self->mDeliveries.Ended(delivery, code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
}

MHD_Result amServantDaemon::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                      const char* method, const char* /*version*/,
                                      const char* /*uploadData*/, std::size_t* uploadSize,
                                      void** requestContext) {
  auto* self = static_cast<amServantDaemon*>(cls);
  if (!*requestContext) {
    // The request line and headers are complete.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    std::uint64_t connectionId = 0;
    if (auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr) {
      std::lock_guard<std::mutex> lock(self->mMutex);
      state->mAwaitingHeaders = false;
      state->mReceivedAtRequest = amBytesReceived(state->mFd);
      connectionId = state->mId;
    }
    // A client asks again only once it read what it asked for before.
    if (connectionId) self->mDeliveries.NextRequest(connectionId);
    *requestContext = self;
    // libmicrohttpd closes the connection after an answer queued before the
    // request is complete, so a GET or HEAD without a body is answered at
    // the call that completes it, and the connection stays for the next
    // request (a recipient asks for several ranges). A body is not wanted:
    // such a request, and any other method, is answered at once.
    bool bodiless =
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (bodiless && (std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                     std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0)) {
      return MHD_YES;
    }
  }
  if (uploadSize) *uploadSize = 0;  // a body, if any, is dropped
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  bool admitted = true;  // one the watchdog could not follow is not counted either
  if (state) {
    std::lock_guard<std::mutex> lock(self->mMutex);
    // Room may have come free while its handshake and request arrived.
    if (!state->mAdmitted) self->Admit(*state);
    admitted = state->mAdmitted;
  }
  if (!admitted) return self->RespondBusy(connection);
  return self->Answer(connection, url, method);
}

void amServantDaemon::Admit(ConnectionState& state) {
  if (state.mAdmitted || mAdmitted >= mMaxConnections) return;
  unsigned& fromClient = mPerClient[state.mClient];
  if (fromClient >= mMaxPerClient) {
    if (fromClient == 0) mPerClient.erase(state.mClient);
    return;
  }
  ++fromClient;
  ++mAdmitted;
  state.mAdmitted = true;
}

void amServantDaemon::Release(ConnectionState& state) {
  if (!state.mAdmitted) return;
  state.mAdmitted = false;
  --mAdmitted;
  auto found = mPerClient.find(state.mClient);
  if (found != mPerClient.end() && --found->second == 0) mPerClient.erase(found);
}

MHD_Result amServantDaemon::RespondBusy(MHD_Connection* connection) {
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(kBusy), const_cast<char*>(kBusy), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, kBusyRetryAfter);
  // The connection goes, so that its place is free for the next one.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  PR_LOG(amServantLog(), PR_LOG_DEBUG, ("servant: over the connection limits; answered 503"));
  MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_SERVICE_UNAVAILABLE, response);
  MHD_destroy_response(response);
  return queued;
}

void amServantDaemon::Follow(MHD_Connection* connection, const std::string& file,
                             amISharedFile* shared, std::int64_t size, ResponseBody& body) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
  if (!state) return;
  std::uint64_t id = 0;
  int fd = -1;
  std::string client;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    id = state->mId;
    fd = state->mFd;
    client = state->mClient;
  }
  body.mDelivery = mDeliveries.Admitted(id, fd, amPrintableClientAddress(client), file, shared,
                                        size, body.mStart, body.mLength);
  std::lock_guard<std::mutex> lock(mMutex);
  state->mDelivery = body.mDelivery;
}

// The text is not copied and must stay valid until the response has been sent, so pass only
// strings with static storage.
MHD_Result amServantDaemon::Respond(MHD_Connection* connection, unsigned status, const char* text) {
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  // MHD_NO from a request callback makes libmicrohttpd close the connection.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  // HTTP requires a 405 answer to list the allowed methods.
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  MHD_Result queued = MHD_queue_response(connection, status, response);
  // Drops only the reference held here; a queued response keeps its own until it is sent.
  MHD_destroy_response(response);
  return queued;
}

MHD_Result amServantDaemon::Answer(MHD_Connection* connection, const char* url,
                                   const char* method) {
  bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    return Respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed);
  }
  std::string folder, name;
  if (!url || !amParseServantPath(url, folder, name)) {
    return Respond(connection, MHD_HTTP_NOT_FOUND, kNotFound);
  }
  nsCOMPtr<amISharedFile> shared;
  bool stillShared = false;
  if (NS_FAILED(mFiles->FindSharedFile(folder, name, getter_AddRefs(shared))) || !shared ||
      NS_FAILED(shared->GetShared(&stillShared)) || !stillShared) {
    return Respond(connection, MHD_HTTP_NOT_FOUND, kNotFound);
  }
  nsCOMPtr<nsIFile> file;
  nsCString path;
  if (NS_FAILED(shared->GetFile(getter_AddRefs(file))) || !file ||
      NS_FAILED(file->GetNativePath(path))) {
    return Respond(connection, MHD_HTTP_NOT_FOUND, kNotFound);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    return Respond(connection, MHD_HTTP_NOT_FOUND, kNotFound);
  }
  shared->AddRequest();

  std::int64_t size = info.st_size;
  std::string tag = EntityTag(info);
  std::string modified = HttpDate(info.st_mtim.tv_sec);
  amByteRange range;
  if (const char* header =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE)) {
    range = amParseByteRange(header, size);
    // A range of another version of the file would splice two versions.
    const char* ifRange =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_RANGE);
    if (ifRange && tag != ifRange && modified != ifRange) range = amByteRange{};
  }

  MHD_Response* response = nullptr;
  unsigned status = MHD_HTTP_OK;
  char contentRange[96];
  contentRange[0] = '\0';
  if (range.mKind == amByteRange::kUnsatisfiable) {
    ::close(fd);
    status = MHD_HTTP_RANGE_NOT_SATISFIABLE;
    std::snprintf(contentRange, sizeof contentRange, "bytes */%lld", static_cast<long long>(size));
    response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  } else {
    auto* body = new (std::nothrow) ResponseBody();
    if (!body) {
      ::close(fd);
      return MHD_NO;
    }
    body->mFd = fd;
    body->mShared = shared;
    body->mDeliveries = &mDeliveries;
    if (range.mKind == amByteRange::kPart) {
      status = MHD_HTTP_PARTIAL_CONTENT;
      body->mStart = range.mStart;
      body->mLength = range.mLength;
      std::snprintf(contentRange, sizeof contentRange, "bytes %lld-%lld/%lld",
                    static_cast<long long>(range.mStart),
                    static_cast<long long>(range.mStart + range.mLength - 1),
                    static_cast<long long>(size));
    } else {
      body->mLength = size;
    }
    std::size_t block = mBlockSize;
    if (body->mLength > 0 && static_cast<std::uint64_t>(body->mLength) < block) {
      block = static_cast<std::size_t>(body->mLength);
    }
    response = MHD_create_response_from_callback(static_cast<std::uint64_t>(body->mLength), block,
                                                 &ReadBody, body, &FreeBody);
    if (!response) {
      FreeBody(body);
      return MHD_NO;
    }
    if (!head) Follow(connection, folder + "/" + name, shared, size, *body);
  }
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, tag.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, modified.c_str());
  if (contentRange[0]) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange);
  }
  // libmicrohttpd leaves the body out of a HEAD answer itself.
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

NS_IMPL_ISUPPORTS(amServant, amIServant)

amServant::amServant() = default;

amServant::~amServant() { Stop(); }

// Collects all that StartWith needs, and nothing listens until each part is there. Preference
// errors are passed on as they are, while profile and key errors both become NS_ERROR_FAILURE.
nsresult amServant::Start() {
  if (mDaemon) return NS_ERROR_ALREADY_INITIALIZED;
  amLocalServant local;
  nsresult rv = amReadLocalServant(local);
  if (NS_FAILED(rv)) return rv;
  std::string profile;
  if (NS_FAILED(amGetProfileFolder(profile))) return NS_ERROR_FAILURE;
  amServantKeyPair keyPair;
  if (NS_FAILED(amLoadServantKeyPair(profile, keyPair))) return NS_ERROR_FAILURE;
  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CID, &rv);
  if (!files) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  return StartWith(local.mListen, keyPair, files);
}

nsresult amServant::StartWith(const amServantEndpoint& listen, const amServantKeyPair& keyPair,
                              amIFileService* files) {
  if (!files) return NS_ERROR_NULL_POINTER;
  if (mDaemon) return NS_ERROR_ALREADY_INITIALIZED;
  auto daemon = std::make_unique<amServantDaemon>(files, mLimits.mHeaderTimeoutMs,
                                                  mLimits.mMaxConnections, mLimits.mMaxPerClient);
  nsresult rv = daemon->Start(listen, keyPair, mTuning, mLimits.mIdleTimeoutMs);
  if (NS_FAILED(rv)) return rv;
  mDaemon = std::move(daemon);
  return NS_OK;
}

nsresult amServant::Stop() {
  // The destructor of the daemon object does the stopping and returns only after its threads have
  // ended.
  mDaemon.reset();
  return NS_OK;
}

nsresult amServant::GetRunning(bool* running) {
  if (!running) return NS_ERROR_NULL_POINTER;
  *running = mDaemon != nullptr;
  return NS_OK;
}

nsresult amServant::GetPort(PRUint16* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = mDaemon ? mDaemon->Port() : 0;
  return NS_OK;
}

// A 0 brings back the default rather than keeping the value set earlier: after a call with 10
// connections, a call with 0 gives 256 again.
nsresult amServant::SetLimits(PRUint32 maxConnections, PRUint32 maxPerClient,
                              PRUint32 idleTimeoutMs, PRUint32 headerTimeoutMs) {
  if (mDaemon) return NS_ERROR_ALREADY_INITIALIZED;
  Limits defaults;
  mLimits.mMaxConnections = maxConnections ? maxConnections : defaults.mMaxConnections;
  mLimits.mMaxPerClient = maxPerClient ? maxPerClient : defaults.mMaxPerClient;
  mLimits.mIdleTimeoutMs = idleTimeoutMs ? idleTimeoutMs : defaults.mIdleTimeoutMs;
  mLimits.mHeaderTimeoutMs = headerTimeoutMs ? headerTimeoutMs : defaults.mHeaderTimeoutMs;
  return NS_OK;
}

nsresult amServant::SetTuning(const amServantTuning& tuning) {
  if (mDaemon) return NS_ERROR_ALREADY_INITIALIZED;
  mTuning = tuning;
  return NS_OK;
}

nsresult amServant_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  auto* servant = new (std::nothrow) amServant();
  if (!servant) return NS_ERROR_OUT_OF_MEMORY;
  // This reference keeps the object alive during QueryInterface. If the interface is not
  // supported, the Release below is the last one and deletes the object; otherwise the caller's
  // reference remains.
  servant->AddRef();
  nsresult rv = servant->QueryInterface(iid, result);
  servant->Release();
  return rv;
}
