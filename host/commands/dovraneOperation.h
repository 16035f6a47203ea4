#ifndef DOVRANE_OPERATION_H
#define DOVRANE_OPERATION_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/output/dovraneJson.h"

struct DovraneContext;

// The middle part of every command: an operation that runs against a booted
// session, in the command's own process or on the main loop of the
// profile's `dovrane serve`. It gets the request's arguments (plain JSON,
// every path in them already absolute), may send events while it works, and
// ends with one outcome. The client renders both, so a command prints the
// same and exits the same whichever process ran its operation.
//
// The documents (what a local web page may send and read as well):
//   request  {"op": "list", "args": {...}}
//   event    {"event": "progress", ...}           zero or more
//   outcome  {"result": {...}}                    the document --json prints
//            {"error": {"message": "...", "exit": N, ...}}  (a name that fits
//            several parcels adds "candidates": [{"number", "name", "uri"}])
// Exit statuses: 0 success, 1 failure, 2 a request or argument that is
// wrong, 3 the outcome is not known (the daemon stopped before it told; the
// work may have been done), 4 the user answered no to a question (nothing
// was done), 130 interrupted.

inline constexpr int kDovraneExitFailure = 1;
inline constexpr int kDovraneExitUsage = 2;
inline constexpr int kDovraneExitOutcomeUnknown = 3;
inline constexpr int kDovraneExitDeclined = 4;
inline constexpr int kDovraneExitInterrupted = 130;

// Where an operation's events and its outcome go. Main thread. A sink whose
// client has gone keeps taking calls and drops them: the work goes on.
class DovraneOperationSink {
 public:
  virtual ~DovraneOperationSink() = default;
  // One event ({"event": NAME, ...}).
  virtual void Event(const DovraneJson& event) = 0;
  // The outcome; only the first call counts.
  virtual void Finish(const DovraneJson& outcome) = 0;
  // Whether whoever asked has gone (a client that closed its connection).
  // The work goes on regardless; an operation that only reports (a
  // subscription) may stop.
  virtual bool Gone() const { return false; }
  // Bytes taken and not yet delivered to whoever asked: an operation that
  // writes a long answer waits while it is high, instead of piling it up.
  virtual std::size_t Backlog() const { return 0; }
};

// The outcome documents.
DovraneJson DovraneResult(DovraneJson result);
DovraneJson DovraneError(std::string_view message, int exit = kDovraneExitFailure);
// Whether an outcome is an error, and its exit status (0 for a result).
int DovraneOutcomeExit(const DovraneJson& outcome);

// How much of the program a command needs before its operation can run.
enum class DovraneStartup {
  // The platform and the component libraries, no start-up: nothing of the
  // parcel and transfer books is read or written.
  kPlatform,
  // Start-up (the managers open their stores, the stubs load), and a
  // shut-down that does not announce itself, so that no purge runs and no
  // file of the user's is deleted: for commands that only read.
  kReadOnly,
  // The whole start-up and shut-down, with the shut-down purges.
  kFull,
};

class DovraneOperation : public std::enable_shared_from_this<DovraneOperation> {
 public:
  virtual ~DovraneOperation() = default;
  // Starts the work on the main thread. The operation calls sink->Finish
  // once, inside this call or later from the main loop, and keeps itself and
  // the sink alive (shared_from_this) until then. A mistake in `args` is an
  // outcome too (an error with exit 2).
  virtual void Start(DovraneContext& context, const DovraneJson& args,
                     std::shared_ptr<DovraneOperationSink> sink) = 0;
};

struct DovraneOperationType {
  std::string_view op;     // the request's "op"
  DovraneStartup startup;  // what it needs when it runs in its own process
  std::shared_ptr<DovraneOperation> (*make)();
  bool network = false;    // it moves data: its own process follows the network's state
};

// The operation named `op`; null for an unknown one.
const DovraneOperationType* DovraneFindOperation(std::string_view op);

// Checks a request's shape, finds its operation and starts it; every
// mistake (no op, an unknown op, args that are not an object, an argument
// of the wrong kind) ends in an error outcome on `sink`. Main thread.
void DovraneStartRequest(DovraneContext& context, const DovraneJson& request,
                         std::shared_ptr<DovraneOperationSink> sink);

// Reading an operation's arguments: each getter answers the value or the
// fallback when it is absent; a value of the wrong kind throws
// DovraneBadArgument, which DovraneStartRequest turns into an error outcome.
struct DovraneBadArgument {
  std::string message;
};
std::string DovraneArgString(const DovraneJson& args, const char* name,
                             const std::string& fallback = {});
bool DovraneArgBool(const DovraneJson& args, const char* name, bool fallback = false);
long long DovraneArgInteger(const DovraneJson& args, const char* name, long long fallback);
// A string that must be there and not be empty.
std::string DovraneArgRequired(const DovraneJson& args, const char* name);

#endif
