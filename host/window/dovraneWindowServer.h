#ifndef DOVRANE_WINDOW_SERVER_H
#define DOVRANE_WINDOW_SERVER_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

struct DovraneContext;

// The main window: a local web page that `dovrane serve` serves over HTTP
// on loopback only (127.0.0.1 and, where the machine has IPv6, [::1], on
// one port), on libmicrohttpd as the servant is. Its API is the control
// protocol's: POST /api/op takes a request document and answers its events
// and outcome as newline-delimited JSON, as the control socket does; GET
// /api/events streams the managers' notifications (the subscribe request)
// as server-sent events. Beside them only what a browser cannot do through
// the operations: POST /api/staging and /api/upload take dropped files into
// the profile's staging folder for a send; POST /api/open opens a parcel's
// folder in the desktop's file manager. The page's own files are the
// installed resources (<program>/window/). Every request passes the guard
// of host/window/dovraneWindowGuard.h first.
class DovraneWindowServer {
 public:
  // The preference of the port: chosen once (0 or unset: a free one, then
  // stored) and kept.
  static constexpr const char* kPortPref = "dovrane.window.port";
  // A request body of /api/op (the control socket's bound) and of /api/open.
  static constexpr std::size_t kMaxBody = 12u * 1024 * 1024;
  // Connections at once, over both addresses: one thread each.
  static constexpr unsigned kMaxConnections = 48;

  DovraneWindowServer();
  ~DovraneWindowServer();  // Close
  DovraneWindowServer(const DovraneWindowServer&) = delete;
  DovraneWindowServer& operator=(const DovraneWindowServer&) = delete;

  // Starts serving for the session of `context` (which outlives the
  // server) on the stored port, or on a new one that it stores. Main
  // thread. False with one line's reason in *error.
  bool Open(DovraneContext& context, const std::string& programDir, std::string* error);
  // Stops: streams under way are cut, requests not yet run are refused,
  // the staging folder is emptied. Main thread; harmless when not open.
  void Close();

  bool IsOpen() const;
  std::uint16_t Port() const;
  // The URL that opens the page with this run's token.
  std::string OpeningURL() const;
  // The title and size that a window request asks for; the page shows them
  // from its next load. Main thread.
  void SetWindowHints(const std::string& title, int width, int height);

  struct Shared;

 private:
  std::shared_ptr<Shared> mShared;
};

#endif
