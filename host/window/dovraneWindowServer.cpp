/*
 * Serves the window's page and its small HTTP interface on loopback, and carries requests from the
 * browser to the main thread. Each connection has its own thread, which checks the request, takes
 * in its body and posts the work to the main thread. The main thread writes the answer into a
 * Stream, and the connection's thread reads it from there as the browser takes it. The state they
 * have in common lives in one Shared object, reference counted because posted work may outlive the
 * server's hold on it. Open fills that object before it lets requests in, and Close stops the
 * threads before it lets go.
 */
#include "host/window/dovraneWindowServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/commands/dovraneContext.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneJson.h"
#include "host/window/dovraneDesktopOpen.h"
#include "host/window/dovraneWindowFolders.h"
#include "host/window/dovraneWindowGuard.h"
#include "host/window/dovraneWindowStaging.h"
#include "host/window/dovraneWindowTexts.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "host/session/dovraneCallbacks.h"

namespace {

// Without 'unsafe-inline' the browser runs no inline script and applies no inline style, so the
// page's script and style must be files of their own in the window folder. Data embedded in the
// page is not affected, as it is not executed.
constexpr const char* kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// Events an answer keeps for a page that does not read them; the outcome
// is always kept.
constexpr std::size_t kMaxPending = 8u * 1024 * 1024;
// A server-sent event stream says something this often, so that a page
// that went is noticed. Tests shorten it (in milliseconds) to see quiet
// answers outlast it.
constexpr auto kKeepAlive = std::chrono::milliseconds(15000);
constexpr const char* kKeepAliveVariable = "DOVRANE_TEST_WINDOW_KEEPALIVE_MS";
// Tests shorten how long an unused staging batch lives (in milliseconds).
constexpr const char* kStagingIdleVariable = "DOVRANE_TEST_WINDOW_STAGING_IDLE_MS";
// The longest single wait in ReadStream. `stopping` is set without the stream's mutex, so a
// wake-up can fall between a reader's check and its wait; the reader then still sees the flag
// within 250 ms.
constexpr auto kStopCheck = std::chrono::milliseconds(250);

// The answer of one request made on the main thread, read by the
// connection's thread as the browser takes it.
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::string pending;     // bytes not yet handed to the connection
  bool finished = false;   // nothing follows what is pending
  bool gone = false;       // the connection closed
  bool events = false;     // a server-sent event stream (kept alive)

  // The limit is checked before the bytes are added, so one event may carry `pending` past it.
  // With exactly 8 MiB pending an event is still taken, and the next one is dropped. The last push
  // ignores the limit, since the reader waits for `finished`, and whatever comes after it is
  // dropped.
  void Push(const std::string& bytes, bool last) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (finished || gone) return;
      if (!last && pending.size() > kMaxPending) return;
      pending += bytes;
      if (last) finished = true;
    }
    changed.notify_all();
  }
  bool Gone() {
    std::lock_guard<std::mutex> hold(mutex);
    return gone;
  }
};

// What one request collected while it arrived.
struct RequestState {
  // Set by First when a body is to follow, and read by Answer to know what the body is for. It
  // stays kNone for requests that First answers itself.
  enum class Kind { kNone, kOp, kOpen, kUpload } kind = Kind::kNone;
  std::string body;
  bool tooBig = false;
  int fd = -1;                 // the staged file of an upload
  std::string batch;           // an upload's batch and path in it
  std::string relative;
  std::uint64_t size = 0;      // an upload's announced size
  std::uint64_t written = 0;   // bytes of it written
  std::string failure;         // why the upload failed, once it did
  bool done = false;           // the upload was whole
};

// Also decides which files are served at all: Open leaves out names for which this is empty. The
// comparison is case-sensitive, so "a.HTML" has no type.
std::string ContentType(const std::string& name) {
  const std::string extension = std::filesystem::path(name).extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  return {};
}

std::string HtmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty, as an empty string is found at each
// position and the loop would not end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  // An empty file counts as read: inserting nothing sets the fail bit of `buffer`, not of `in`,
  // and the content is then an empty string.
  buffer << in.rdbuf();
  content = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

// A missing value and an empty one both come back as an empty string; `present` tells them apart
// where that matters. With MHD_GET_ARGUMENT_KIND the same lookup reads the URL's query arguments.
std::string Header(MHD_Connection* connection, MHD_ValueKind kind, const char* name, bool* present = nullptr) {
  const char* value = MHD_lookup_connection_value(connection, kind, name);
  if (present) *present = value != nullptr;
  return value ? std::string(value) : std::string();
}

// Null when the preferences service cannot be had. Open then lets the system choose a port and
// does not store it.
nsCOMPtr<nsIPrefBranch> RootBranch() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch(nullptr, getter_AddRefs(branch));
  return branch;
}

// Whether this machine can listen on [::1] at all.
bool HasLoopback6() {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port is left at zero, so this fails only when the address itself cannot be used and not
  // because some port is taken. Open demands a second listener on ::1 only when this succeeds;
  // otherwise its attempts could not succeed on a machine without IPv6.
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

void IgnoreLog(void*, const char*, va_list) {}

}  // namespace

// Owned by the server while it is open, and by each posted runnable until that has run. The
// connection threads get a plain pointer through libmicrohttpd, which holds good because Close
// stops them before it drops its reference. A handler that posts work turns that pointer into a
// strong reference with shared_from_this.
struct DovraneWindowServer::Shared : std::enable_shared_from_this<DovraneWindowServer::Shared> {
  // Set once by Open before the daemons start; read by every thread.
  std::string token;
  std::string key;                        // see dovraneWindowGuard.h
  std::uint16_t port = 0;
  std::chrono::milliseconds keepAlive = kKeepAlive;
  std::string windowDir;                  // <program>/window
  std::map<std::string, std::string> files;  // the page's files: name to type
  std::string texts;                      // the page's texts, JSON
  std::string lang;                       // their language tag
  std::unique_ptr<DovraneWindowStaging> staging;
  DovraneContext* context = nullptr;      // main thread only
  std::vector<MHD_Daemon*> daemons;
  nsCOMPtr<nsIRDFDataSource> parcels;     // "rdf:parctrack", watched; main thread
  nsCOMPtr<nsIRDFObserver> watch;         // its observer; main thread
  std::function<void()> stopWatch;        // silences it; main thread
  nsCOMPtr<nsITimer> sweep;               // expires idle staging batches; main thread

  std::atomic<bool> open{false};          // requests are taken
  std::atomic<bool> stopping{false};      // the daemons are being stopped

  std::mutex mutex;                       // guards what follows
  std::string title = "Dovrane";
  int width = 1024;
  int height = 768;
  // Weak, so that a stream lives only as long as its connection, its sink or a posted runnable
  // holds it. This list just serves to reach the live ones.
  std::vector<std::weak_ptr<Stream>> streams;

  std::shared_ptr<Stream> NewStream(bool events) {
    auto stream = std::make_shared<Stream>();
    // Set before the stream is shared with another thread and not changed afterwards, which is why
    // it can be read without the stream's mutex.
    stream->events = events;
    std::lock_guard<std::mutex> hold(mutex);
    // Streams that ended are dropped as new ones come.
    std::erase_if(streams, [](const std::weak_ptr<Stream>& weak) { return weak.expired(); });
    streams.push_back(stream);
    return stream;
  }
  // Tells every page that the parcel list changed.
  void AnnounceChange() {
    // The live streams are collected under this object's mutex and pushed to after it is released.
    // The two kinds of mutex are thus not held together, and a page load or a new stream does not
    // wait for the pushes.
    std::vector<std::shared_ptr<Stream>> live;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& weak : streams) {
        auto stream = weak.lock();
        // The answer of a single operation is left out, as a notice would end up among that
        // operation's own lines.
        if (stream && stream->events) live.push_back(stream);
      }
    }
    for (const auto& stream : live) {
      stream->Push("data: " + DovraneDump({{"event", "changed"}, {"source", "rdf:parctrack"}}) +
                       "\n\n",
                   false);
    }
  }
  // Wakes the readers of operations and of event streams alike. Close calls it after setting
  // `stopping`, so that they see the flag at once and not only when their wait runs out.
  void WakeStreams() {
    std::vector<std::shared_ptr<Stream>> live;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& weak : streams) {
        if (auto stream = weak.lock()) live.push_back(stream);
      }
    }
    for (const auto& stream : live) stream->changed.notify_all();
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              size_t* uploadSize, void** requestContext);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode code);

  MHD_Result Answer(MHD_Connection* connection, const std::string& url, const std::string& method,
                    const char* uploadData, size_t* uploadSize, RequestState* state);
  MHD_Result First(MHD_Connection* connection, const std::string& url, const std::string& method,
                   RequestState* state);
  MHD_Result Page(MHD_Connection* connection);
  MHD_Result Streamed(MHD_Connection* connection, const std::shared_ptr<Stream>& stream,
                      const char* type);
  MHD_Result RunOp(MHD_Connection* connection, RequestState* state);
  MHD_Result RunOpen(MHD_Connection* connection, RequestState* state);
  MHD_Result Events(MHD_Connection* connection);
};

namespace {

using Shared = DovraneWindowServer::Shared;

// Send and Streamed are the two places that build a response, and both call this. The page has the
// token written into it, so no-store asks the browser not to keep a copy; the opening URL has it
// too, so no-referrer keeps that URL out of later requests.
void AddSecurityHeaders(MHD_Response* response) {
  MHD_add_response_header(response, "Content-Security-Policy", kSecurityPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Cache-Control", "no-store");
}

MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body,
                const std::string& type, const std::string& cookie = {},
                const std::string& location = {}) {
  // The body is copied because the caller's string may be gone before libmicrohttpd has sent it.
  // Destroying the response below gives up only this function's reference; a queued response is
  // held by the connection until it is sent.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                      MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  AddSecurityHeaders(response);
  if (!type.empty()) MHD_add_response_header(response, "Content-Type", type.c_str());
  if (!cookie.empty()) MHD_add_response_header(response, "Set-Cookie", cookie.c_str());
  if (!location.empty()) MHD_add_response_header(response, "Location", location.c_str());
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result SendJson(MHD_Connection* connection, unsigned status, const DovraneJson& document) {
  return Send(connection, status, DovraneDump(document) + "\n", "application/json; charset=utf-8");
}

MHD_Result SendError(MHD_Connection* connection, unsigned status, const std::string& message,
                     int exit = kDovraneExitFailure) {
  return SendJson(connection, status, DovraneError(message, exit));
}

// The connection's thread takes what the main thread made.
struct StreamHolder {
  // Keeps the stream alive for the connection even when the operation has finished and its sink is
  // gone.
  std::shared_ptr<Stream> stream;
  // Not counted: the daemons that call ReadStream are stopped before the server gives up the
  // shared state.
  Shared* shared;
};

// libmicrohttpd calls this whenever it can send more. It may block, since the connection has a
// thread to itself. The position argument is ignored because bytes leave `pending` as they are
// handed over.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, size_t max) {
  auto* holder = static_cast<StreamHolder*>(cls);
  Stream& stream = *holder->stream;
  const std::chrono::milliseconds keepAlive = holder->shared->keepAlive;
  std::unique_lock<std::mutex> hold(stream.mutex);
  auto until = std::chrono::steady_clock::now() + keepAlive;
  while (stream.pending.empty() && !stream.finished) {
    // Looked at only while nothing is pending, so bytes already pushed still go out first. Ending
    // with an error breaks the connection, and the browser does not take a cut answer for a whole
    // one.
    if (holder->shared->stopping.load()) return MHD_CONTENT_READER_END_WITH_ERROR;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      if (stream.events) {
        // An event stream's line that starts with a colon is a comment, which the browser ignores.
        // Sending these three bytes makes libmicrohttpd touch the socket, and that is how a closed
        // connection comes to light. The next call starts a new interval.
        static const char kComment[] = ":\n\n";
        std::memcpy(buffer, kComment, sizeof kComment - 1);
        return static_cast<ssize_t>(sizeof kComment - 1);
      }
      // An operation's answer has no comment line to send and waits on
      // for its operation; the wait below lets go of the mutex, which the
      // main thread needs to push the answer.
      until = now + keepAlive;
    }
    // Gives up the mutex while it waits, so that Push can add bytes. The loop checks its
    // conditions again after each wake-up, whatever the cause.
    stream.changed.wait_for(hold, kStopCheck);
  }
  if (stream.pending.empty()) return MHD_CONTENT_READER_END_OF_STREAM;
  // What does not fit stays for the next call: of 100000 bytes pending with room for 65536, the
  // first call takes 65536 and the second 34464.
  const std::size_t taken = std::min(max, stream.pending.size());
  std::memcpy(buffer, stream.pending.data(), taken);
  stream.pending.erase(0, taken);
  return static_cast<ssize_t>(taken);
}

// Called by libmicrohttpd when the response is destroyed, whether it was sent whole or the
// connection broke. From then on Push drops its bytes and the sink's Gone tells the operation that
// nobody is reading.
void FreeStream(void* cls) {
  auto* holder = static_cast<StreamHolder*>(cls);
  {
    std::lock_guard<std::mutex> hold(holder->stream->mutex);
    holder->stream->gone = true;
  }
  delete holder;
}

// An operation's answer on its stream: events and the outcome as lines.
class StreamSink final : public DovraneOperationSink {
 public:
  StreamSink(std::shared_ptr<Stream> stream, std::function<void()> onFinish)
      : mStream(std::move(stream)), mOnFinish(std::move(onFinish)) {}
  void Event(const DovraneJson& event) override {
    if (!mFinished) mStream->Push(Line(event), false);
  }
  // The first outcome counts, and later calls do nothing. The callback runs before the push, so
  // the staged files of a send have been given up by the time the page can read the outcome.
  void Finish(const DovraneJson& outcome) override {
    if (mFinished) return;
    mFinished = true;
    if (mOnFinish) mOnFinish();
    mStream->Push(Line(outcome), true);
  }
  bool Gone() const override { return mStream->Gone(); }

 private:
  // An operation's answer has one document per line, while an event stream wants a "data: " prefix
  // and an empty line to end each event. Both framings need the dump to stay on a single line.
  std::string Line(const DovraneJson& document) const {
    if (!mStream->events) return DovraneDump(document) + "\n";
    return "data: " + DovraneDump(document) + "\n\n";
  }
  std::shared_ptr<Stream> mStream;
  std::function<void()> mOnFinish;  // runs once, before the outcome goes out
  bool mFinished = false;
};

}  // namespace

// libmicrohttpd calls this several times for one request: first with the headers alone, then for
// each piece of the body, and a last time with a size of zero. The RequestState made on the first
// call is found again through requestContext, and OnCompleted deletes it.
MHD_Result Shared::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* uploadData,
                             size_t* uploadSize, void** requestContext) {
  auto* shared = static_cast<Shared*>(cls);
  auto* state = static_cast<RequestState*>(*requestContext);
  if (!state) {
    state = new (std::nothrow) RequestState();
    if (!state) return MHD_NO;
    *requestContext = state;
    return shared->First(connection, url ? url : "", method ? method : "", state);
  }
  return shared->Answer(connection, url ? url : "", method ? method : "", uploadData, uploadSize,
                        state);
}

// The one place where a request's state ends, reached after a normal answer as well as after a
// broken connection. The state is null when it could not be allocated.
void Shared::OnCompleted(void* cls, MHD_Connection*, void** requestContext,
                         MHD_RequestTerminationCode) {
  auto* shared = static_cast<Shared*>(cls);
  auto* state = static_cast<RequestState*>(*requestContext);
  if (!state) return;
  // Answer closes the file of a whole upload itself and sets this to -1, so a descriptor still
  // open here belongs to an upload that failed or stopped partway.
  if (state->fd >= 0) ::close(state->fd);
  // An upload that broke off leaves nothing behind: the page gives up its
  // whole send then and stages the next one anew, so the files the batch
  // took already would wait for nobody.
  if (state->kind == RequestState::Kind::kUpload && !state->batch.empty() && shared->staging) {
    // Tells a whole file from a partial one. An upload that Answer refused never gets `done`, so
    // it is treated like one whose connection broke, and its batch is removed.
    if (state->done) {
      shared->staging->EndFile(state->batch);
    } else {
      shared->staging->AbandonFile(state->batch, state->relative, state->size);
      shared->staging->Remove(state->batch);
    }
  }
  delete state;
  *requestContext = nullptr;
}

// Runs when the headers are in and before any of the body. Queueing a response here answers the
// request without taking its body; returning MHD_YES with nothing queued asks for the body, which
// then goes to Answer.
MHD_Result Shared::First(MHD_Connection* connection, const std::string& url,
                         const std::string& method, RequestState* state) {
  if (!open.load()) return SendError(connection, 503, "the window is closing");
  DovraneWindowRequest request;
  request.method = method;
  request.path = url;
  request.host = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  request.origin = Header(connection, MHD_HEADER_KIND, "Origin", &request.hasOrigin);
  request.referer = Header(connection, MHD_HEADER_KIND, "Referer", &request.hasReferer);
  request.cookie = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_COOKIE);
  request.csrf = Header(connection, MHD_HEADER_KIND, kDovraneWindowCsrfHeader);
  request.key = Header(connection, MHD_HEADER_KIND, kDovraneWindowKeyHeader);
  request.queryToken = Header(connection, MHD_GET_ARGUMENT_KIND, "token");
  // Comes before any choice by URL, so the page's files and the event stream go through the same
  // check as the operations.
  const DovraneWindowVerdict verdict = DovraneCheckWindowRequest(request, token, key, port);
  if (!verdict.allowed) {
    return Send(connection, 403, "refused: " + verdict.reason + "\n", "text/plain; charset=utf-8");
  }
  if (verdict.setCookie) {
    // The token leaves the address bar and the history at once. The page
    // goes on by itself rather than by a redirect: the opening URL may come
    // from another site (the launcher file), and a strict cookie is not sent
    // along a redirect chain that began elsewhere, while a navigation the
    // page makes is its own site's.
    const std::string cookie = DovraneWindowCookieName(port) + "=" + token +
                               "; HttpOnly; SameSite=Strict; Path=/";
    // The key goes on in the fragment, as it came: a refresh keeps none of
    // the URL it came from. This answer needs the token in the URL, which
    // the cookie alone never gives.
    const std::string next = HtmlEscaped((url.empty() ? "/" : url) + "#key=" + key);
    // A small page in place of the real one: it sets the cookie and goes on at once to the URL
    // without the token. The link is for a browser that does not follow the refresh.
    return Send(connection, 200,
                "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                    next + "\"><title>Dovrane</title><a href=\"" + next + "\">Dovrane</a>\n",
                "text/html; charset=utf-8", cookie);
  }

  if (method == "GET" || method == "HEAD") {
    if (url == "/" || url == "/index.html") return Page(connection);
    if (url == "/api/events") return Events(connection);
    const std::string name = url.size() > 1 ? url.substr(1) : std::string();
    // The name is only looked up, and the keys are plain file names found in the window folder by
    // Open. A name such as "../x" matches none of them, so it does not become part of a path.
    auto it = files.find(name);
    if (it == files.end() || name == "index.html") {
      return Send(connection, 404, "not found\n", "text/plain; charset=utf-8");
    }
    // Read anew for each request, so a changed file shows on the next load. A file added after
    // Open is not in the map and gives 404.
    std::string content;
    if (!ReadFile(windowDir + "/" + name, content)) {
      return Send(connection, 500, "the window's files cannot be read\n",
                  "text/plain; charset=utf-8");
    }
    return Send(connection, 200, content, it->second);
  }
  if (method != "POST") return Send(connection, 405, "", "");

  if (url == "/api/op" || url == "/api/open") {
    // A body that says it is too long is refused before it is read.
    const std::string length = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // At most 12 characters reach stoull, so the number cannot overflow. Only the leading digits
    // are taken, and the "0" in front keeps stoull from throwing when there are none: "12x"
    // becomes "012", which is 12. A request without a length passes here and is measured by Answer
    // as it arrives.
    if (!length.empty() && (length.size() > 12 || std::stoull("0" + length.substr(
                                                      0, length.find_first_not_of("0123456789"))) >
                                                      kMaxBody)) {
      return SendError(connection, 413,
                       "the request is longer than " + std::to_string(kMaxBody) + " bytes",
                       kDovraneExitUsage);
    }
    // Remembered for Answer, which runs the operation once the whole body is in.
    state->kind = url == "/api/op" ? RequestState::Kind::kOp : RequestState::Kind::kOpen;
    return MHD_YES;
  }
  if (url == "/api/staging") {
    std::string error;
    // Dropped files take three steps: this makes a batch, each file then comes as its own upload
    // naming that batch, and a "send" operation at last names their paths, from which RunOp finds
    // the batch again.
    const std::string batch = staging ? staging->NewBatch(&error) : std::string();
    if (batch.empty()) return SendError(connection, 507, error);
    return SendJson(connection, 200,
                    DovraneResult({{"batch", batch}, {"folder", staging->BatchFolder(batch)}}));
  }
  if (url == "/api/staging/remove") {
    // A batch whose upload failed, given up by the page; a file of it still
    // on its way has its descriptor and is unlinked with the folder.
    const std::string batch = Header(connection, MHD_GET_ARGUMENT_KIND, "batch");
    const bool removed = staging && staging->GiveUp(batch);
    return SendJson(connection, 200, DovraneResult({{"removed", removed}}));
  }
  if (url == "/api/upload") {
    state->kind = RequestState::Kind::kUpload;
    const std::string length = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    char* end = nullptr;
    errno = 0;
    // `errno` is cleared above because strtoull reports a number that is too large only there.
    // "1048576" is taken, while "10k" is refused, as `end` stops at the "k".
    const unsigned long long size = std::strtoull(length.c_str(), &end, 10);
    if (length.empty() || errno != 0 || (end && *end != '\0')) {
      return SendError(connection, 411, "an upload must say its length");
    }
    // The bounds below hold the announced length; a chunked body would be
    // followed past it, however long it grows.
    bool chunked = false;
    // Only the header's presence counts; its value is not looked at.
    Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING, &chunked);
    if (chunked) {
      return SendError(connection, 411, "an upload must say its length, not come in chunks");
    }
    std::string error;
    bool tooBig = false;
    const std::string batch = Header(connection, MHD_GET_ARGUMENT_KIND, "batch");
    const std::string relative = Header(connection, MHD_GET_ARGUMENT_KIND, "path");
    // Gives the open descriptor that Answer writes to, or a negative number with the reason in
    // `error`. `tooBig` sets a refusal by the bounds, 413, apart from the others, 400.
    state->fd = staging ? staging->BeginFile(batch, relative, size, &error, &tooBig) : -1;
    if (state->fd < 0) {
      // A file the bounds refuse ends its send; what the batch holds goes.
      if (tooBig && staging) staging->Remove(batch);
      return SendError(connection, tooBig ? 413 : 400, error);
    }
    // Recorded only now that the file has begun. OnCompleted takes an empty batch to mean that
    // there is nothing in the staging to end or abandon.
    state->batch = batch;
    state->relative = relative;
    state->size = size;
    // Nothing of an empty file can be missing, so it counts as whole from the start. If the
    // connection ended before Answer's last call, OnCompleted would otherwise remove the batch.
    if (size == 0) state->done = true;
    return MHD_YES;
  }
  return Send(connection, 404, "not found\n", "text/plain; charset=utf-8");
}

MHD_Result Shared::Answer(MHD_Connection* connection, const std::string&, const std::string&,
                          const char* uploadData, size_t* uploadSize, RequestState* state) {
  // A piece of the body. Setting the size to zero tells libmicrohttpd that all of it was taken. No
  // response can be queued while the body is arriving, so a failure is noted here and reported on
  // the last call.
  if (*uploadSize > 0) {
    const std::size_t got = *uploadSize;
    *uploadSize = 0;
    if (state->kind == RequestState::Kind::kUpload) {
      // The rest of a failed upload is read and thrown away, so that the last call comes and can
      // send the reason.
      if (!state->failure.empty()) return MHD_YES;
      // The free space was weighed for the announced length only; a chunked
      // body may go on past it.
      if (got > state->size - state->written) {
        // `written` does not pass `size`, so the subtraction above cannot wrap. With 10 bytes
        // announced and 8 written, a piece of 3 is more than the 2 still due and fails the upload
        // before any of it is written.
        state->failure = "the upload is longer than the " + std::to_string(state->size) +
                         " bytes it announced";
        return MHD_YES;
      }
      std::size_t at = 0;
      // write may take fewer bytes than it was given, so the loop goes on from where it stopped. A
      // call interrupted by a signal is simply made again.
      while (at < got) {
        const ssize_t n = ::write(state->fd, uploadData + at, got - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          state->failure = std::string("cannot write the upload: ") + std::strerror(errno);
          return MHD_YES;
        }
        at += static_cast<std::size_t>(n);
      }
      state->written += got;
      return MHD_YES;
    }
    if (state->body.size() + got > kMaxBody) {
      state->tooBig = true;
      state->body.clear();
      return MHD_YES;
    }
    // The flag is needed besides the length check: clearing the body sets its length back to zero,
    // so later pieces pass that check and would be collected as if they were the start.
    if (!state->tooBig) state->body.append(uploadData, got);
    return MHD_YES;
  }
  // The whole body is in.
  switch (state->kind) {
    case RequestState::Kind::kUpload: {
      // The opposite of the check above: the body ended before all the announced bytes came.
      if (state->failure.empty() && state->written != state->size) {
        state->failure = "the upload broke off";
      }
      if (!state->failure.empty()) return SendError(connection, 507, state->failure);
      // No fsync: a staged file lives until its packing, and a crash
      // before that removes it anyway at the next start.
      if (::close(state->fd) != 0) {
        // The descriptor is given up even when close fails. Its number may already belong to a
        // file of another thread, and OnCompleted must not close it a second time.
        state->fd = -1;
        return SendError(connection, 507,
                         std::string("cannot write the upload: ") + std::strerror(errno));
      }
      state->fd = -1;
      state->done = true;
      return SendJson(connection, 200, DovraneResult({{"size", state->size}}));
    }
    case RequestState::Kind::kOp:
    case RequestState::Kind::kOpen:
      if (state->tooBig) {
        return SendError(connection, 413,
                         "the request is longer than " + std::to_string(kMaxBody) + " bytes",
                         kDovraneExitUsage);
      }
      return state->kind == RequestState::Kind::kOp ? RunOp(connection, state)
                                                     : RunOpen(connection, state);
    // No operation waits for this body. MHD_NO makes libmicrohttpd close the connection.
    case RequestState::Kind::kNone:
      break;
  }
  return MHD_NO;
}

MHD_Result Shared::Page(MHD_Connection* connection) {
  std::string page;
  if (!ReadFile(windowDir + "/index.html", page)) {
    return Send(connection, 500, "the window's files cannot be read\n", "text/plain; charset=utf-8");
  }
  std::string shownTitle;
  int shownWidth = 0;
  int shownHeight = 0;
  {
    // The main thread may change these through SetWindowHints at any time. Copying them keeps the
    // lock short and makes the title and the size come from the same moment.
    std::lock_guard<std::mutex> hold(mutex);
    shownTitle = title;
    shownWidth = width;
    shownHeight = height;
  }
  // Inside the JSON block no "<" may close the element early.
  std::string texts2 = texts;
  Replace(texts2, "<", "\\u003c");
  Replace(page, "{{LANG}}", HtmlEscaped(lang));
  Replace(page, "{{TITLE}}", HtmlEscaped(shownTitle));
  // The cookie is HttpOnly, so the page's script cannot read the token from it. This is where the
  // script gets the value.
  Replace(page, "{{CSRF}}", token);
  Replace(page, "{{WIDTH}}", std::to_string(shownWidth));
  Replace(page, "{{HEIGHT}}", std::to_string(shownHeight));
  Replace(page, "{{TEXTS}}", texts2);
  return Send(connection, 200, page, "text/html; charset=utf-8");
}

MHD_Result Shared::Streamed(MHD_Connection* connection, const std::shared_ptr<Stream>& stream,
                            const char* type) {
  // Queues the answer and returns; the bytes come later through ReadStream. The status is
  // therefore 200 before the operation's outcome is known, and the page has to look at the last
  // line to learn whether it failed.
  auto* holder = new (std::nothrow) StreamHolder{stream, this};
  if (!holder) return MHD_NO;
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &ReadStream, holder, &FreeStream);
  if (!response) {
    // Without a response nobody calls FreeStream, so the holder is deleted by hand. Once the
    // response exists it owns the holder, and destroying it frees the holder even when queueing
    // fails.
    delete holder;
    return MHD_NO;
  }
  AddSecurityHeaders(response);
  MHD_add_response_header(response, "Content-Type", type);
  const MHD_Result queued = MHD_queue_response(connection, 200, response);
  MHD_destroy_response(response);
  return queued;
}

// The body is parsed on the connection's thread, so malformed requests get a real error status and
// do not bother the main thread. What passes runs on the main thread and reports through the
// stream.
MHD_Result Shared::RunOp(MHD_Connection* connection, RequestState* state) {
  DovraneJson request;
  std::string error;
  if (!DovraneParse(state->body, request, error) || !request.is_object()) {
    return SendError(connection, 400,
                     "malformed request: " + (error.empty() ? std::string("not an object") : error),
                     kDovraneExitUsage);
  }
  // A subscription here would run on a stream that is not marked for events: it would get no
  // keep-alive comments and no word of changed parcels.
  if (request.value("op", "") == "subscribe") {
    return SendError(connection, 400, "the window's notifications come from /api/events",
                     kDovraneExitUsage);
  }
  std::shared_ptr<Stream> stream = NewStream(false);
  std::shared_ptr<Shared> self = shared_from_this();
  // The runnable owns all it uses, as this request may be over and the server closed before it
  // runs. That is also why it looks at `open` and `context` again: Close clears both.
  nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction([self, stream, request] {
    if (!self->open.load() || !self->context) {
      stream->Push(DovraneDump(DovraneError("the window is closing")) + "\n", true);
      return;
    }
    // Files dropped on the window go once they are packed, or once the
    // send failed.
    std::set<std::string> batches;
    // Each level's type is checked before it is used, because the request comes from outside. One
    // that does not fit skips this step and goes to the operation as it is.
    if (request.value("op", "") == "send" && request.contains("args") &&
        request["args"].is_object() && request["args"].contains("paths") &&
        request["args"]["paths"].is_array()) {
      for (const DovraneJson& path : request["args"]["paths"]) {
        if (!path.is_string() || !self->staging) continue;
        const std::string batch = self->staging->BatchOf(path.get<std::string>());
        // Empty for a path that belongs to no batch; such a file is sent from where it lies and is
        // not removed. The set holds a batch once, however many of its files are named, so the
        // removal below runs once for each.
        if (!batch.empty()) {
          self->staging->Hold(batch);
          batches.insert(batch);
        }
      }
    }
    auto sink = std::make_shared<StreamSink>(stream, [self, batches] {
      if (!self->staging) return;
      for (const std::string& batch : batches) self->staging->Remove(batch);
    });
    DovraneStartRequest(*self->context, request, sink);
  }));
  // When the dispatch fails nothing will ever be pushed, and a streamed answer would stay open
  // until the window closes. The error is sent directly instead.
  if (NS_FAILED(rv)) return SendError(connection, 503, "the window is closing");
  return Streamed(connection, stream, "application/x-ndjson; charset=utf-8");
}

// Malformed requests get status 400 here. Later failures, such as a path with no folder to open,
// come as the one line of a 200 answer, since they are found on the main thread after the answer
// has begun.
MHD_Result Shared::RunOpen(MHD_Connection* connection, RequestState* state) {
  DovraneJson request;
  std::string error;
  if (!DovraneParse(state->body, request, error) || !request.is_object() ||
      !request.contains("path") || !request["path"].is_string()) {
    return SendError(connection, 400, "malformed request: it needs a \"path\" string",
                     kDovraneExitUsage);
  }
  const std::string path = request["path"].get<std::string>();
  std::shared_ptr<Stream> stream = NewStream(false);
  std::shared_ptr<Shared> self = shared_from_this();
  nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction([self, stream, path] {
    if (!self->open.load()) {
      stream->Push(DovraneDump(DovraneError("the window is closing")) + "\n", true);
      return;
    }
    std::string why;
    const std::string folder = DovraneParcelFolderToOpen(path, &why);
    if (folder.empty()) {
      stream->Push(DovraneDump(DovraneError(why)) + "\n", true);
      return;
    }
    if (!DovraneDesktopOpen(folder, &why)) {
      stream->Push(DovraneDump(DovraneError(why)) + "\n", true);
      return;
    }
    stream->Push(DovraneDump(DovraneResult({{"opened", folder}})) + "\n", true);
  }));
  if (NS_FAILED(rv)) return SendError(connection, 503, "the window is closing");
  return Streamed(connection, stream, "application/x-ndjson; charset=utf-8");
}

// Runs the "subscribe" operation on a stream marked for events. The page thus gets the operation's
// own events and the notices of AnnounceChange over the same connection, with keep-alive comments
// while both are quiet.
MHD_Result Shared::Events(MHD_Connection* connection) {
  std::shared_ptr<Stream> stream = NewStream(true);
  std::shared_ptr<Shared> self = shared_from_this();
  nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction([self, stream] {
    auto sink = std::make_shared<StreamSink>(stream, nullptr);
    if (!self->open.load() || !self->context) {
      sink->Finish(DovraneError("the window is closing"));
      return;
    }
    DovraneStartRequest(*self->context, {{"op", "subscribe"}}, sink);
  }));
  if (NS_FAILED(rv)) return SendError(connection, 503, "the window is closing");
  return Streamed(connection, stream, "text/event-stream; charset=utf-8");
}

namespace {

// Hears every change of "rdf:parctrack" (a parcel sent, removed, picked up,
// its texts recomputed: the parcel manager announces only some of them) and
// tells the pages once the changes of a moment are over.
class ParcelWatch final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit ParcelWatch(std::weak_ptr<Shared> shared) : mShared(std::move(shared)) {}
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return Changed();
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return Changed();
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*,
                    nsIRDFNode*) override {
    return Changed();
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*,
                  nsIRDFNode*) override {
    return Changed();
  }
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override { return Changed(); }
  // No word is told after this.
  void Stop() {
    // Besides the timer the link to the shared state is cut. A change that still arrives can arm a
    // new timer, but that finds no state and tells nobody.
    if (mTimer) mTimer->Cancel();
    mTimer = nullptr;
    mShared.reset();
  }

 private:
  ~ParcelWatch() override = default;
  // The time runs from the first change and later ones do not push it back. Changes at 0, 50 and
  // 150 ms give one notice at about 200 ms, and one at 210 ms starts the next wait. A steady run
  // of changes is thus still told as it goes on.
  nsresult Changed() {
    if (mTimer) return NS_OK;
    // Weak, because the shared state owns this observer: a strong reference back would keep both
    // alive. `self` keeps the observer itself alive until the timer has fired.
    std::weak_ptr<Shared> shared = mShared;
    nsCOMPtr<nsIRDFObserver> self = this;
    mTimer = DovraneStartTimer(200, false, [this, self, shared] {
      mTimer = nullptr;
      if (auto live = shared.lock()) {
        if (live->open.load()) live->AnnounceChange();
      }
    });
    return NS_OK;
  }
  std::weak_ptr<Shared> mShared;
  nsCOMPtr<nsITimer> mTimer;  // armed while changes wait to be told
};
NS_IMPL_ISUPPORTS(ParcelWatch, nsIRDFObserver)

}  // namespace

DovraneWindowServer::DovraneWindowServer() = default;

DovraneWindowServer::~DovraneWindowServer() { Close(); }

namespace {

// Null when the address and port cannot be had. A port of zero lets the system choose, and
// BoundPort then tells which one it took. One thread per connection is required here, because
// ReadStream blocks while it waits for an answer.
MHD_Daemon* StartDaemon(Shared* shared, bool ipv6, std::uint16_t port) {
  sockaddr_in in4{};
  sockaddr_in6 in6{};
  const sockaddr* address = nullptr;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                   MHD_USE_ERROR_LOG;
  if (ipv6) {
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(port);
    address = reinterpret_cast<const sockaddr*>(&in6);
    flags |= MHD_USE_IPv6;
  } else {
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4.sin_port = htons(port);
    address = reinterpret_cast<const sockaddr*>(&in4);
  }
  // Open starts up to two daemons, so each gets half of the connections allowed in all.
  return MHD_start_daemon(
      flags, port, nullptr, nullptr, &Shared::OnRequest, shared,
      MHD_OPTION_EXTERNAL_LOGGER, &IgnoreLog, nullptr,
      MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(DovraneWindowServer::kMaxConnections / 2),
      MHD_OPTION_CONNECTION_TIMEOUT, 120u,
      MHD_OPTION_NOTIFY_COMPLETED, &Shared::OnCompleted, shared,
      MHD_OPTION_END);
}

std::uint16_t BoundPort(MHD_Daemon* daemon) {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

}  // namespace

// Builds the state in a local object and keeps it only when all needed steps worked, so after a
// failure the server is still closed and Open can be called again. On an open server it does
// nothing and succeeds. `error` must point to a string, as failures write to it unchecked.
bool DovraneWindowServer::Open(DovraneContext& context, const std::string& programDir,
                               std::string* error) {
  if (mShared) return true;
  auto shared = std::make_shared<Shared>();
  shared->context = &context;
  shared->token = DovraneNewWindowToken();
  shared->key = DovraneNewWindowToken();
  if (shared->token.empty() || shared->key.empty()) {
    *error = "no random token can be made";
    return false;
  }
  if (const char* shortened = std::getenv(kKeepAliveVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(shortened, &end, 10);
    // The variable can only shorten the interval: "50" is used, while "0", "20000" or "abc" leave
    // the 15 seconds.
    if (end && *end == '\0' && ms > 0 && ms <= kKeepAlive.count()) {
      shared->keepAlive = std::chrono::milliseconds(ms);
    }
  }
  shared->windowDir = programDir + "/window";
  std::error_code ec;
  // A folder that cannot be opened gives an empty listing and no exception; the check for
  // index.html below then reports it. Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(shared->windowDir, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string type = ContentType(name);
    if (entry.is_regular_file(ec) && !type.empty()) shared->files[name] = type;
  }
  if (!shared->files.count("index.html")) {
    *error = "its files are not installed (" + shared->windowDir + "/index.html is missing)";
    return false;
  }
  DovraneWindowTexts texts = DovraneLoadWindowTexts(programDir);
  shared->texts = DovraneDump(texts.texts);
  shared->lang = texts.lang;
  shared->staging = std::make_unique<DovraneWindowStaging>(context.profileDir + "/staging");
  if (!shared->staging->Open(error)) return false;
  std::chrono::milliseconds idle = DovraneWindowStaging::kIdleLimit;
  if (const char* shortened = std::getenv(kStagingIdleVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(shortened, &end, 10);
    if (end && *end == '\0' && ms > 0 && ms <= idle.count()) idle = std::chrono::milliseconds(ms);
  }
  shared->staging->SetIdleLimit(idle);

  nsCOMPtr<nsIPrefBranch> branch = RootBranch();
  std::int32_t stored = 0;
  // A missing, unreadable or impossible setting counts as 0, which lets the system choose.
  if (!branch || NS_FAILED(branch->GetIntPref(kPortPref, &stored)) || stored < 0 ||
      stored > 65535) {
    stored = 0;
  }
  const bool ipv6 = HasLoopback6();
  // A port chosen here must be free on both addresses: a few tries.
  for (int attempt = 0; attempt < (stored ? 1 : 8) && shared->daemons.empty(); ++attempt) {
    // A stored port gets one try, since the same number would only fail again. Otherwise the
    // system picks one for IPv4, say 40123, and IPv6 must get that same 40123. If it cannot, the
    // first daemon is stopped and a new number is tried, up to 8 times.
    MHD_Daemon* v4 = StartDaemon(shared.get(), false, static_cast<std::uint16_t>(stored));
    if (!v4) continue;
    const std::uint16_t port = BoundPort(v4);
    MHD_Daemon* v6 = ipv6 ? StartDaemon(shared.get(), true, port) : nullptr;
    if (ipv6 && !v6) {
      MHD_stop_daemon(v4);
      continue;
    }
    // The IPv4 daemon is already running at this point, but First turns requests away until `open`
    // is set, so no request reads the port before it is known.
    shared->port = port;
    shared->daemons.push_back(v4);
    if (v6) shared->daemons.push_back(v6);
  }
  if (shared->daemons.empty()) {
    *error = stored ? "port " + std::to_string(stored) + " on 127.0.0.1" +
                          (ipv6 ? std::string(" or ::1") : std::string()) +
                          " is in use by another program; give the window another port with "
                          "`dovrane config " + kPortPref + " PORT` (0 chooses one)"
                    : std::string("no free port on loopback");
    shared->staging.reset();
    return false;
  }
  // True only when the system chose. The number is stored so that the next start asks for the same
  // one; from then on a taken port is an error and no longer a reason to choose another, until the
  // setting is 0 again.
  if (branch && stored != shared->port) {
    branch->SetIntPref(kPortPref, shared->port);
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    if (prefs) prefs->SavePrefFile(nullptr);
  }
  nsCOMPtr<nsIRDFService> rdf = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  // Optional: without the data source the window still opens, only without notices of changed
  // parcels.
  if (rdf && NS_SUCCEEDED(rdf->GetDataSource("rdf:parctrack", getter_AddRefs(shared->parcels))) &&
      shared->parcels) {
    nsCOMPtr<ParcelWatch> watch = new (std::nothrow) ParcelWatch(shared);
    if (watch) {
      shared->watch = watch.get();
      // `watch` in the shared state is known only by its interface, which has no Stop. This
      // closure keeps the concrete type.
      shared->stopWatch = [watch] { watch->Stop(); };
      shared->parcels->AddObserver(watch);
    }
  }
  // Abandoned batches go while nobody makes new ones, too.
  DovraneWindowStaging* staging = shared->staging.get();
  // Looks four times per idle limit but at most every 50 ms: a limit of 1000 ms gives 250, and one
  // of 100 ms gives 50 and not 25. The plain staging pointer holds because Close cancels the timer
  // before the state goes.
  shared->sweep = DovraneStartTimer(
      static_cast<std::uint32_t>(std::max<long long>(idle.count() / 4, 50)), true,
      [staging] { staging->ExpireIdle(DovraneWindowStaging::Clock::now()); });
  // Comes last: connection threads read the fields above without a lock once they see this flag.
  shared->open = true;
  mShared = shared;
  return true;
}

// The order matters. New requests are refused first, then the timer and the observer are silenced,
// and only then are the waiting readers woken and the threads stopped. A second call does nothing,
// so the destructor can call this after an explicit Close.
void DovraneWindowServer::Close() {
  if (!mShared) return;
  mShared->open = false;
  mShared->stopping = true;
  if (mShared->sweep) mShared->sweep->Cancel();
  mShared->sweep = nullptr;
  if (mShared->parcels && mShared->watch) mShared->parcels->RemoveObserver(mShared->watch);
  if (mShared->stopWatch) mShared->stopWatch();
  mShared->stopWatch = nullptr;
  mShared->parcels = nullptr;
  mShared->watch = nullptr;
  mShared->WakeStreams();
  // Waits for the connection threads to end, which they can do only because `stopping` is set by
  // now. Uploads cut off here still reach OnCompleted, which uses the staging, so that has to
  // exist until this is done.
  for (MHD_Daemon* daemon : mShared->daemons) MHD_stop_daemon(daemon);
  mShared->daemons.clear();
  // With the threads gone no upload can still write into the folders.
  if (mShared->staging) mShared->staging->RemoveAll();
  // A runnable that comes later must not reach the context, which may be gone by then.
  mShared->context = nullptr;
  // Runnables posted before the stop still hold the state; they find it closed.
  mShared.reset();
}

bool DovraneWindowServer::IsOpen() const { return mShared != nullptr; }

std::uint16_t DovraneWindowServer::Port() const { return mShared ? mShared->port : 0; }

// Empty while the window is closed. A browser does not send the part after "#" to the server, so
// the key does not arrive with this request; the page has to send it in its own header.
std::string DovraneWindowServer::OpeningURL() const {
  if (!mShared) return {};
  return "http://127.0.0.1:" + std::to_string(mShared->port) + "/?token=" + mShared->token + "#key=" + mShared->key;
}

// An empty title or a size of zero or less keeps the earlier value. Page reads these when it
// builds its answer, so they show on the next load and do not change a page that is already open.
void DovraneWindowServer::SetWindowHints(const std::string& title, int width, int height) {
  if (!mShared) return;
  std::lock_guard<std::mutex> hold(mShared->mutex);
  if (!title.empty()) mShared->title = title;
  if (width > 0) mShared->width = width;
  if (height > 0) mShared->height = height;
}
