#ifndef DOVRANE_CONTROL_SERVER_H
#define DOVRANE_CONTROL_SERVER_H

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>

#include "host/output/dovraneJson.h"

class DovraneOperationSink;

// The server side of the control socket (see host/daemon/dovraneControlProtocol.h).
// One thread of its own accepts the clients, reads their requests and writes
// their answers; every request is handed to the main loop, where the
// handler starts its operation with a sink that answers that client. A
// client that goes away leaves its operation running: its sink drops what
// it is given. Malformed, oversized and refused requests are answered by
// the socket's thread and never reach the handler.
class DovraneControlServer {
 public:
  // Called on the main thread for each well-formed request line.
  using Handler =
      std::function<void(const DovraneJson& request, std::shared_ptr<DovraneOperationSink> sink)>;

  DovraneControlServer();
  ~DovraneControlServer();  // Close
  DovraneControlServer(const DovraneControlServer&) = delete;
  DovraneControlServer& operator=(const DovraneControlServer&) = delete;

  // Makes <profile>/daemon (0700, owned by this process's user, never a
  // link) and listens on its control.sock (0600), replacing a socket file
  // that no one serves any more (the caller holds the profile's lock, so no
  // one else does). Clients whose user id is not `owner` are refused. False
  // after one line on `errors`.
  bool Open(const std::string& profileDir, uid_t owner, Handler handler, std::ostream& errors);
  // Stops accepting, closes every connection (answers under way are cut)
  // and removes the socket file. Harmless when not open.
  void Close();

  // The socket's path while open.
  const std::string& Path() const { return mPath; }

  // Shared between the socket's thread and the sinks; internal.
  struct Shared;

 private:
  void Run();

  std::shared_ptr<Shared> mShared;
  std::thread mThread;  // runs Run while open
  std::string mPath;    // the socket file
};

#endif
