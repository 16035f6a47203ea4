#include "host/session/dovraneProfile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "host/session/dovraneProfileLock.h"
#include "platform/fs/nsAtomicFile.h"

namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string DovraneResolveProfile(const std::string& option) {
  if (!option.empty()) return option;
  std::string fromVariable = FromEnvironment("DOVRANE_PROFILE");
  if (!fromVariable.empty()) return fromVariable;
  std::string data = FromEnvironment("XDG_DATA_HOME");
  // The XDG rules ignore a relative data folder.
  if (data.empty() || data.front() != '/') {
    std::string home = FromEnvironment("HOME");
    if (home.empty()) return {};
    data = home + "/.local/share";
  }
  return data + "/dovrane";
}

std::string DovraneProgramFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().string();
}

bool DovraneOpenProfile(const std::string& profileDir, const std::string& commandLine,
                        DovraneProfileLock& lock, std::ostream& errors) {
  DovraneLockRecord self;
  self.command = commandLine;
  std::string message;
  if (lock.Acquire(profileDir, self, DovraneProfileLock::kDefaultWait, &message) !=
      DovraneProfileLock::Outcome::kAcquired) {
    errors << "dovrane: " << message << std::endl;
    return false;
  }
  // Under the lock no writer of ours is at work in the profile, so every
  // temporary file in it is a leftover (up to a whole store's size each).
  NS_RemoveAtomicLeftovers(profileDir);
  return true;
}
