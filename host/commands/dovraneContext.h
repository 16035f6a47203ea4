#ifndef DOVRANE_CONTEXT_H
#define DOVRANE_CONTEXT_H

#include <functional>
#include <string>

class DovraneNotificationHub;
class DovraneParcelSharing;
class DovranePickupKeeper;
class DovraneWindowServer;

// What an operation may use of the session it runs in, besides the
// components it gets from the platform. Main thread. The pointers are owned
// by the session (or the server) and outlive every operation they start.
struct DovraneContext {
  std::string profileDir;  // the profile folder, absolute
  bool daemon = false;     // the operation runs in the profile's `dovrane serve`
  // Set while this process runs the servant: a parcel sent now is shared at
  // once, and a parcel removed stops being served.
  DovraneParcelSharing* sharing = nullptr;
  // The pickups this process drives to their end (check, completion,
  // unpacking); null in a session without the whole start-up.
  DovranePickupKeeper* pickups = nullptr;
  // The notifications of the managers, for operations that follow them.
  DovraneNotificationHub* notifications = nullptr;
  // Tells the network monitor that the servant or a pickup uses a loopback
  // address, which counts as connected; empty when there is no monitor.
  std::function<void()> useLoopback;
  // The main window's server while the daemon serves it, and why it does
  // not when it could not start.
  DovraneWindowServer* window = nullptr;
  std::string windowFailure;
};

#endif
