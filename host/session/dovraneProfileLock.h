#ifndef DOVRANE_PROFILE_LOCK_H
#define DOVRANE_PROFILE_LOCK_H

#include <chrono>
#include <string>
#include <sys/types.h>

// The profile's lock: one `dovrane` at a time reads and writes a profile.
//
// The lock is an exclusive open-file-description lock (fcntl F_OFD_SETLK)
// on the whole of <profile>/lock, so the kernel drops it when its holder
// exits or dies and no stale lock is ever left; the file itself stays. Once
// it holds the lock, the holder writes its record into the file:
//
//   pid=4242
//   role=command          (or role=serve for a long-running server)
//   command=dovrane --profile /home/a/p slip show x.slip
//
// so that others can say who holds it. Inspect tells that without taking
// the lock or making anything, which is what a command needs to find a
// running `dovrane serve` to talk to instead of waiting for it.

// What a holder records about itself.
struct DovraneLockRecord {
  std::string command;  // its command line, shown to whoever waits for it
  bool server = false;  // a long-running server (role=serve)
};

// Who holds a profile's lock.
struct DovraneLockHolder {
  bool held = false;    // some process holds the lock now
  pid_t pid = 0;        // its process id; 0 while its record is not written yet
  std::string command;  // the command line it recorded (may be empty)
  bool server = false;  // it recorded role=serve
};

class DovraneProfileLock {
 public:
  // The lock file's name in the profile.
  static constexpr const char* kFileName = "lock";
  // How long a second process waits for the lock by default, and how
  // often it tries again meanwhile.
  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  static constexpr std::chrono::milliseconds kPollInterval{50};

  enum class Outcome {
    kAcquired,  // this object holds the lock
    kBusy,      // another process held it all the time waited
    kFailed,    // the lock file could not be made, opened or locked
  };

  DovraneProfileLock() = default;
  ~DovraneProfileLock();
  DovraneProfileLock(const DovraneProfileLock&) = delete;
  DovraneProfileLock& operator=(const DovraneProfileLock&) = delete;

  // Takes the lock of `profileDir` (the folder is made when missing),
  // trying again every kPollInterval until `wait` has passed, and then
  // writes `self` into the lock file. kBusy and kFailed come with a
  // one-line message for the user in *message (without the program's name
  // in front): kBusy names the holder's pid and command. An object that
  // holds a lock already releases it first. A caller that tries again and
  // again with a short `wait` gives the time it waited before in
  // `waitedBefore`, so that the message tells how long it waited in all.
  // Not thread-safe.
  Outcome Acquire(const std::string& profileDir, const DovraneLockRecord& self,
                  std::chrono::milliseconds wait, std::string* message,
                  std::chrono::milliseconds waitedBefore = std::chrono::milliseconds(0));

  // The one-line message of kBusy: who holds the lock of `profileDir` (its
  // record) and that it was still busy after `waited`.
  static std::string BusyMessage(const std::string& profileDir, std::chrono::milliseconds waited);

  // Drops the lock (the record stays in the file; it names no holder once
  // the lock is free). Harmless when nothing is held.
  void Release();

  bool IsHeld() const { return mFd >= 0; }

  // Who holds the lock of `profileDir`, without taking it. A profile
  // without a lock file is held by no one. False, with *error, when the
  // lock file is there but cannot be examined.
  static bool Inspect(const std::string& profileDir, DovraneLockHolder* holder,
                      std::string* error);

  // A command line as a record shows it: the arguments joined by blanks,
  // one quoted where it holds a blank or a quote, control characters as
  // \xNN, at most a few KiB.
  static std::string CommandLine(int argc, const char* const* argv);

 private:
  int mFd = -1;  // the lock file, locked; -1 when nothing is held
};

#endif
