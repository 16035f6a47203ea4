#ifndef DOVRANE_SESSION_H
#define DOVRANE_SESSION_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "host/commands/dovraneContext.h"
#include "host/commands/dovraneOperation.h"

class DovraneNotificationHub;
class DovranePickupKeeper;
class dovraneNetworkMonitor;

// Where a session finds things.
struct DovraneSessionOptions {
  std::string profileDir;     // the profile folder (created when missing), absolute
  std::string componentsDir;  // the folder of the component libraries
  std::string programDir;     // the program's own folder
};

// The test hook for the clock: DOVRANE_TEST_CLOCK_OFFSET, a whole number of
// seconds (negative for the past), runs the session's clock that far from
// the system's, so tests can let parcels expire without waiting. Read once
// by Open.
inline constexpr const char* kDovraneClockOffsetVariable = "DOVRANE_TEST_CLOCK_OFFSET";

// One run of the component runtime on a profile: the platform booted with
// both component libraries, the start-up a command needs, and the matching
// shut-down. The caller holds the profile's lock for the session's whole
// life. Main thread; one session per process at a time.
class DovraneSession {
 public:
  DovraneSession();
  ~DovraneSession();  // closes a session still open
  DovraneSession(const DovraneSession&) = delete;
  DovraneSession& operator=(const DovraneSession&) = delete;

  // Boots and runs the start-up of `startup`; with kReadOnly and kFull the
  // stubs of the tracked parcels have loaded when it returns. `network`
  // (with kFull) runs the network-state monitor, whose announcements let
  // the transfer manager restart and retry downloads; a session that moves
  // no data leaves it off, so a command that only sends does not start
  // other downloads on the side. False after one line on `errors` (the
  // platform is down again then).
  bool Open(const DovraneSessionOptions& options, DovraneStartup startup, bool network,
            std::ostream& errors);
  // The shut-down that matches the start-up: kFull announces it (the
  // parcel manager's purges run), the others do not; then the preferences
  // are saved and the platform stops. Harmless when not open.
  void Close(std::ostream& errors);

  bool IsOpen() const { return mOpen; }
  DovraneContext& Context() { return mContext; }

 private:
  void StartNetworkMonitor(std::ostream& errors);

  bool mOpen = false;
  DovraneStartup mStartup = DovraneStartup::kPlatform;
  std::string mProfileDir;
  DovraneContext mContext;
  std::unique_ptr<DovraneNotificationHub> mNotifications;  // with kFull
  std::unique_ptr<DovranePickupKeeper> mPickups;           // with kFull
  std::unique_ptr<dovraneNetworkMonitor> mNetwork;         // with kFull and network
};

// The program without a command: boot, the command-line handlers (the
// components' flags, such as -dovrane), the whole start-up and shut-down.
struct DovraneRunOptions {
  std::string profileDir;     // the profile folder (created when missing)
  std::string componentsDir;  // the folder of the component libraries
  std::string programDir;     // the program's own folder
  std::string commandLine;    // how the program was called, for the profile lock's record
  std::vector<std::string> arguments;  // what the program's own options left, for the handlers
  bool json = false;  // the command line holds "--json": a failure is also a document on `out`
};

// Runs the session and answers the process's exit status: 0 when it ran,
// 2 when an argument was left that no handler took, 1 when the platform
// could not start or the profile is in use by another dovrane; a failure
// is one line on `errors` and, with `json`, the error document on `out`.
// The profile's lock is held for the whole run. Windows the components
// open are reported on `out`.
int DovraneRunSession(const DovraneRunOptions& options, std::ostream& out, std::ostream& errors);

#endif
