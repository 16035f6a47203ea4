/*
 * Serves one JSON request per client over a UNIX stream socket, using a single poll loop on its
 * own thread. Open prepares the folder and socket, fills Shared and only then starts Run; Close
 * raises the stopping flag, wakes the loop and joins it. A request travels from Run to the main
 * thread as a runnable, and its answers come back through a ConnectionSink, which appends them to
 * the connection's output under Shared's mutex and wakes the loop to send them. Client sockets are
 * read, written and closed by Run alone.
 */
#include "host/daemon/dovraneControlServer.h"
#include "platform/fs/nsFileErrors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include "host/daemon/dovraneControlProtocol.h"
#include "host/output/dovraneMessages.h"
#include "host/commands/dovraneOperation.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

constexpr std::size_t kMaxClients = 256;
// A client that does not read its answers: past this much waiting output,
// events are dropped (the outcome never is).
constexpr std::size_t kMaxQueued = 8u * 1024 * 1024;

std::string Reason(int error) { return NS_SystemErrorText(error); }

// One client.
struct Connection {
  // Closed by Run, in the same locked step that sets `gone` or after it, so a sink never needs the
  // descriptor.
  int fd = -1;
  DovraneLineReader reader{kDovraneMaxRequestLine};
  // Read and set by the socket's thread only, so it needs no lock.
  bool requested = false;  // its request line has arrived
  // Guarded by Shared::mutex from here on.
  std::string output;          // bytes still to send
  bool closeWhenSent = false;  // the outcome is queued: close once it is out
  bool gone = false;           // the client closed, or the server did
};

}  // namespace

struct DovraneControlServer::Shared {
  // The eventfd is closed with the last holder of Shared, not by Run: a sink on the main thread
  // may still be inside Wake when the loop ends.
  ~Shared() {
    if (wake >= 0) ::close(wake);
  }
  // Wakes the socket's thread (output queued, or time to stop).
  void Wake() const {
    // Writes add up in the eventfd's counter and one read clears it, so three wakes before the
    // loop looks cost it one turn.
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake, &one, sizeof one);
    (void)ignored;
  }
  // Takes the mutex itself, which is not recursive, so callers must not hold it. Once an outcome
  // is queued, every later line is dropped, which keeps the outcome last.
  void Queue(const std::shared_ptr<Connection>& connection, const std::string& line, bool outcome) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (connection->gone || connection->closeWhenSent) return;
      // The size is tested before the line is added, so the queue may pass the limit by one event:
      // at 8388608 bytes another event still goes in, at 8388609 it is dropped.
      if (!outcome && connection->output.size() > kMaxQueued) return;
      connection->output += line;
      connection->output += '\n';
      if (outcome) connection->closeWhenSent = true;
    }
    Wake();
  }

  int wake = -1;       // eventfd
  int listener = -1;   // the listening socket, the socket thread's
  uid_t owner = 0;     // the one user id served
  std::mutex mutex;    // guards the connections' output and flags, and `stopping`
  bool stopping = false;
  Handler handler;     // main thread only
};

namespace {

// The sink of one request: answers on the connection from the main thread.
class ConnectionSink final : public DovraneOperationSink {
 public:
  // Holds Shared strongly but the connection weakly: an operation that outlives its client keeps
  // the mutex and eventfd usable without keeping the client's buffers.
  ConnectionSink(std::shared_ptr<DovraneControlServer::Shared> shared,
                 std::weak_ptr<Connection> connection)
      : mShared(std::move(shared)), mConnection(std::move(connection)) {}
  void Event(const DovraneJson& event) override {
    if (auto connection = mConnection.lock()) mShared->Queue(connection, DovraneDump(event), false);
  }
  void Finish(const DovraneJson& outcome) override {
    // Only the first outcome counts. The flag has no lock, so two threads must not call Finish on
    // one sink at the same time.
    if (mFinished) return;
    mFinished = true;
    if (auto connection = mConnection.lock()) mShared->Queue(connection, DovraneDump(outcome), true);
  }
  bool Gone() const override {
    auto connection = mConnection.lock();
    if (!connection) return true;
    std::lock_guard<std::mutex> hold(mShared->mutex);
    return connection->gone;
  }
  // Bytes waiting to be sent, for an operation that wants to pace its events. A departed client
  // also gives 0, so Gone is what tells the two apart.
  std::size_t Backlog() const override {
    auto connection = mConnection.lock();
    if (!connection) return 0;
    std::lock_guard<std::mutex> hold(mShared->mutex);
    return connection->output.size();
  }

 private:
  std::shared_ptr<DovraneControlServer::Shared> mShared;
  std::weak_ptr<Connection> mConnection;
  bool mFinished = false;
};

// Makes the socket's folder, or checks the one there: a folder of ours,
// entered by us only.
bool MakeFolder(const std::string& folder, uid_t owner, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + DovraneShown(folder) + ": " + Reason(errno);
    return false;
  }
  // The checks below go through this descriptor, so the folder examined is the very one whose mode
  // is changed. O_NOFOLLOW turns down a symbolic link in the last part of the path.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = DovraneShown(folder) + " is not a folder" +
            (errno == ELOOP || errno == ENOTDIR ? std::string() : ": " + Reason(errno));
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (ok && info.st_uid != owner) {
    error = DovraneShown(folder) + " belongs to another user";
    // The mask takes in the set-id and sticky bits, so 0755 and 01700 are both reset to 0700.
    ok = false;
  } else if (ok && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    error = "cannot make " + DovraneShown(folder) + " private: " + Reason(errno);
    ok = false;
  } else if (!ok) {
    error = DovraneShown(folder) + " is not a folder";
  }
  ::close(fd);
  return ok;
}

}  // namespace

DovraneControlServer::DovraneControlServer() = default;

DovraneControlServer::~DovraneControlServer() { Close(); }

bool DovraneControlServer::Open(const std::string& profileDir, uid_t owner, Handler handler,
                                std::ostream& errors) {
  // A second call while open changes nothing: its profile, owner and handler are ignored.
  if (mShared) return true;
  const std::string folder = DovraneControlFolder(profileDir);
  const std::string path = DovraneControlPath(profileDir);
  std::string error;
  if (!MakeFolder(folder, ::geteuid(), error)) {
    errors << "dovrane: the control socket cannot be made: " << error << std::endl;
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with the 108 bytes Linux gives sun_path, 107 characters
  // is the longest path taken.
  if (path.size() >= sizeof address.sun_path) {
    errors << "dovrane: the control socket's path is too long for a socket: "
           << DovraneShown(path) << " (use a shorter profile path)" << std::endl;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    errors << "dovrane: cannot make the control socket: " << Reason(errno) << std::endl;
    return false;
  }
  // Whatever is at the name was left by an earlier server of this profile,
  // whose lock we hold now.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) ::unlink(path.c_str());
  // The mode is set between bind and listen because a socket that is not listening yet refuses
  // connections, so nobody gets in under the mode the umask left.
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 64) != 0) {
    errors << "dovrane: cannot listen on " << DovraneShown(path) << ": " << Reason(errno)
           << std::endl;
    ::close(listener);
    ::unlink(path.c_str());
    return false;
  }
  auto shared = std::make_shared<Shared>();
  shared->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake < 0) {
    errors << "dovrane: cannot start the control socket: " << Reason(errno) << std::endl;
    ::close(listener);
    ::unlink(path.c_str());
    return false;
  }
  // These fields are filled before the thread starts, which is why Run can read them without the
  // lock.
  shared->handler = std::move(handler);
  shared->listener = listener;
  shared->owner = owner;
  mShared = shared;
  mPath = path;
  mThread = std::thread(&DovraneControlServer::Run, this);
  return true;
}

void DovraneControlServer::Close() {
  if (!mShared) return;
  {
    // The lock is released before the join, since Run needs the mutex to see the flag and to
    // finish.
    std::lock_guard<std::mutex> hold(mShared->mutex);
    mShared->stopping = true;
  }
  mShared->Wake();
  if (mThread.joinable()) mThread.join();
  ::unlink(mPath.c_str());
  mPath.clear();
  mShared.reset();
}

void DovraneControlServer::Run() {
  // Its own reference, so the state stays valid for the whole loop whatever becomes of the member.
  const std::shared_ptr<Shared> shared = mShared;
  std::vector<std::shared_ptr<Connection>> connections;

  const auto refuse = [&](int fd, const std::string& message) {
    const std::string line = DovraneDump(DovraneError(message)) + "\n";
    DovraneSendAll(fd, line.data(), line.size());
    ::close(fd);
  };
  // Hands a request line to the main loop, or answers it here.
  const auto take = [&](const std::shared_ptr<Connection>& connection, const std::string& line,
                        bool oversized) {
    // Set before anything else, so the reading loop stops after this line even when the answer is
    // an error. Must be called without the mutex held, because Queue takes it.
    connection->requested = true;
    if (oversized) {
      shared->Queue(connection,
                    DovraneDump(DovraneError("the request is longer than " +
                                                 std::to_string(kDovraneMaxRequestLine) +
                                                 " bytes",
                                             kDovraneExitUsage)),
                    true);
      return;
    }
    DovraneJson request;
    std::string error;
    // Valid JSON such as [1] is turned away too: a request must be an object, and without a parser
    // message the answer says so.
    if (!DovraneParse(line, request, error) || !request.is_object()) {
      shared->Queue(connection,
                    DovraneDump(DovraneError("malformed request: " +
                                                 (error.empty() ? std::string("not an object")
                                                                : error),
                                             kDovraneExitUsage)),
                    true);
      return;
    }
    auto sink = std::make_shared<ConnectionSink>(shared, connection);
    // The runnable carries copies of the request and of both pointers, because it runs later, when
    // this call's locals are gone.
    nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction([shared, request, sink] {
      if (shared->handler) shared->handler(request, sink);
    }));
    // A failed dispatch means the handler will not run, so the outcome is queued here; otherwise
    // the client would wait for it without end.
    if (NS_FAILED(rv)) sink->Finish(DovraneError("the server is shutting down"));
  };

  std::vector<pollfd> polled;
  char buffer[65536];
  while (true) {
    {
      // Tested before each poll. If stopping is set just after this test, the wake that follows
      // leaves the eventfd readable and poll returns at once.
      std::lock_guard<std::mutex> hold(shared->mutex);
      if (shared->stopping) break;
    }
    polled.clear();
    // Slots 0 and 1 are fixed; the connection at index i is polled in slot i + 2.
    polled.push_back({shared->wake, POLLIN, 0});
    polled.push_back({shared->listener, POLLIN, 0});
    {
      std::lock_guard<std::mutex> hold(shared->mutex);
      for (const auto& connection : connections) {
        short events = 0;
        // Read the request; after it, only watch for the client going.
        events |= POLLIN;
        // Asked for only while bytes wait: an idle socket is nearly always writable, and poll
        // would return without pause.
        if (!connection->output.empty()) events |= POLLOUT;
        polled.push_back({connection->fd, events, 0});
      }
    }
    // There is no timeout, so output queued from the main thread is noticed only through Wake.
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled[0].revents & POLLIN) {
      std::uint64_t count = 0;
      ssize_t ignored = ::read(shared->wake, &count, sizeof count);
      (void)ignored;
    }
    if (polled[1].revents & POLLIN) {
      // The listener does not block, so accept4 failing is what ends the loop once no client is
      // waiting.
      while (true) {
        const int fd = ::accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!DovranePeerIsOwner(fd, shared->owner)) {
          refuse(fd, "refused: this control socket answers its owner only");
          continue;
        }
        if (connections.size() >= kMaxClients) {
          refuse(fd, "refused: too many clients at once, try again");
          continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connections.push_back(connection);
      }
    }
    // Clients accepted just now have no slot yet. With 3 polled and 2 new, polled.size() is 5 and
    // the loop covers connections 0 to 2. Nothing may be erased from the list before this loop
    // ends, or the slots would no longer match.
    for (std::size_t i = 2; i < polled.size(); ++i) {
      const std::shared_ptr<Connection>& connection = connections[i - 2];
      const short revents = polled[i].revents;
      // Hang-ups and errors go through recv as well, which reports them as 0 or a failure.
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
        // End of stream counts as gone even with output waiting, so a client must keep its sending
        // side open until it has the outcome.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          std::lock_guard<std::mutex> hold(shared->mutex);
          connection->gone = true;
          continue;
        }
        // Once the request is in, further bytes are received only to notice the close, and are
        // dropped.
        if (got > 0 && !connection->requested) {
          connection->reader.Add(buffer, static_cast<std::size_t>(got));
          std::string line;
          bool oversized = false;
          // One request per connection: what follows it is not read.
          while (!connection->requested && connection->reader.Next(line, oversized)) {
            // Blank lines before the request are passed over and do not use up the connection's
            // one request.
            if (!oversized && line.empty()) continue;
            take(connection, line, oversized);
          }
        }
      }
      if (revents & POLLOUT) {
        std::lock_guard<std::mutex> hold(shared->mutex);
        if (!connection->output.empty()) {
          const ssize_t sent = ::send(connection->fd, connection->output.data(),
                                      connection->output.size(), MSG_NOSIGNAL);
          if (sent > 0) {
            // A send may be partial: of 10 bytes with 4 sent, the other 6 stay in front for the
            // next turn.
            connection->output.erase(0, static_cast<std::size_t>(sent));
          } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            connection->gone = true;
          }
        }
      }
    }
    // Connections that are finished or gone are let go; their sinks drop
    // whatever still comes.
    std::lock_guard<std::mutex> hold(shared->mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& connection = **it;
      // An outcome closes the connection only after its last byte has been handed to the socket.
      // An empty output alone does not, since the operation may still be working.
      if (connection.gone || (connection.closeWhenSent && connection.output.empty())) {
        connection.gone = true;
        connection.output.clear();
        ::close(connection.fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Marking the connections gone under the lock makes sinks still held by operations drop their
  // answers from here on.
  std::lock_guard<std::mutex> hold(shared->mutex);
  for (const auto& connection : connections) {
    connection->gone = true;
    ::close(connection->fd);
  }
  ::close(shared->listener);
  shared->listener = -1;
}
