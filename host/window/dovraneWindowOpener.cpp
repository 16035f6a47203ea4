/*
 * Gets a window from the profile's daemon and brings its URL to the user. It first connects to a
 * running daemon or starts one and polls until that answers, then sends the window request over
 * the connection. With a display, the URL goes through a small launcher file to the desktop's
 * opener; without one, or when that fails, it is printed instead. Progress goes to `out`, failures
 * to `errors`, and the return value is the command's exit status.
 */
#include "host/window/dovraneWindowOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"
#include "host/daemon/dovraneControlClient.h"
#include "host/daemon/dovraneControlProtocol.h"
#include "host/output/dovraneMessages.h"
#include "host/session/dovraneProfileLock.h"
#include "host/session/dovraneSignals.h"
#include "host/window/dovraneDesktopOpen.h"

extern char** environ;

namespace {

// The last line of the log that says something.
std::string LastLine(const std::string& path) {
  // A log that cannot be opened yields no lines, so the answer is empty and the caller leaves the
  // reason out.
  std::ifstream in(path);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// Starts `dovrane serve` for the profile in a session of its own; its pid,
// or -1 with the reason.
pid_t StartServe(const DovraneInvocation& invocation, const std::string& log, std::string* error) {
  const std::string program = invocation.programDir + "/dovrane";
  std::vector<std::string> arguments = {program, "--profile", invocation.profileDir, "serve"};
  std::vector<char*> argv;
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the spawn
  // has returned.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so Ctrl-C in the user's shell does not reach the
  // daemon.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Truncating drops the output of an earlier run, so the last line found after a failed start
  // belongs to this one. A symbolic link in the log's place makes the open fail.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  // File actions run in the order they were added: stdout must already be the log when stderr is
  // copied from it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  // posix_spawn returns the error number itself, so the message is made from `spawned` and not
  // from errno.
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    *error = "dovrane serve cannot be started: " + std::string(std::strerror(spawned));
    return -1;
  }
  return child;
}

// A connection to the profile's daemon, started when none runs; -1 after
// one line on `errors`.
int ConnectOrStart(const DovraneInvocation& invocation, std::ostream& out, std::ostream& errors) {
  std::string error;
  DovraneLockHolder holder;
  // Only a held lock whose holder is a server is worth a connection. If that connection fails,
  // control falls through and a daemon is started.
  if (DovraneProfileLock::Inspect(invocation.profileDir, &holder, &error) && holder.held &&
      holder.server) {
    const int fd = DovraneConnectDaemon(invocation.profileDir, &error);
    if (fd >= 0) return fd;
  }
  // The log lives beside the control socket, in the folder only the
  // profile's owner may enter.
  ::mkdir(invocation.profileDir.c_str(), 0700);
  const std::string folder = DovraneControlFolder(invocation.profileDir);
  // A folder left by an earlier run is fine, but its mode is then not changed by this call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    errors << "dovrane: cannot make " << DovraneShown(folder) << ": " << std::strerror(errno)
           << std::endl;
    return -1;
  }
  const std::string log = folder + "/" + kDovraneServeLog;
  const pid_t child = StartServe(invocation, log, &error);
  if (child < 0) {
    errors << "dovrane: " << error << std::endl;
    return -1;
  }
  out << "Started dovrane serve for this profile (pid " << child << "; its output goes to "
      << DovraneShown(log) << ")" << std::endl;
  // The steady clock keeps the limit right when the system's time is set during the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kDovraneServeStartSeconds);
  while (std::chrono::steady_clock::now() < until && !DovraneInterrupted().load()) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs and its pid once it has ended, which
    // also reaps it. The log then holds the likely reason.
    if (::waitpid(child, &status, WNOHANG) == child) {
      const std::string why = LastLine(log);
      errors << "dovrane: dovrane serve stopped at once"
             << (why.empty() ? std::string() : ": " + DovraneShown(why, 500)) << std::endl;
      return -1;
    }
    // The holder's pid is not compared with the child's, so a daemon that someone else started in
    // the meantime serves as well. A failed connection is no error yet: the next round tries again
    // after 50 milliseconds.
    if (DovraneProfileLock::Inspect(invocation.profileDir, &holder, &error) && holder.held &&
        holder.server) {
      const int fd = DovraneConnectDaemon(invocation.profileDir, &error);
      if (fd >= 0) return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached when the time is up or a signal arrived. The child is not stopped and may still come
  // up, which is why its pid and log are named.
  errors << "dovrane: dovrane serve (pid " << child << ") does not answer; see "
         << DovraneShown(log) << std::endl;
  return -1;
}

// Writes <profile>/daemon/window.html (owner only), which sends the browser
// on to `url`; its path, or empty with the reason.
std::string WriteLauncher(const std::string& profileDir, const std::string& url,
                          std::string* error) {
  const std::string path = DovraneControlFolder(profileDir) + "/" + kDovraneWindowLauncher;
  const std::string page = "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" "
                           "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                           url + "\"><title>Dovrane</title>\n";
  ::unlink(path.c_str());
  // O_EXCL insists on a new file, which the unlink before makes possible. Reusing an old one would
  // keep its former mode, since 0600 applies only on creation.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + DovraneShown(path) + ": " + std::strerror(errno);
    return {};
  }
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  // The close stands first in the condition so that the descriptor is released even after a failed
  // or short write.
  if (::close(fd) != 0 || !written) {
    *error = "cannot write " + DovraneShown(path);
    return {};
  }
  return path;
}

}  // namespace

int DovraneOpenWindow(const DovraneInvocation& invocation, const std::string& name,
                      const std::string& features, std::ostream& out, std::ostream& errors) {
  const int fd = ConnectOrStart(invocation, out, errors);
  if (fd < 0) return kDovraneExitFailure;
  const DovraneJson request = {{"op", "window"},
                               {"args", {{"name", name}, {"features", features}}}};
  const DovraneJson outcome =
      DovraneCallDaemon(fd, request, [](const DovraneJson&) {}, &DovraneInterrupted());
  const int exit = DovraneOutcomeExit(outcome);
  if (exit != 0) {
    errors << "dovrane: " << outcome["error"].value("message", "the window cannot be opened")
           << std::endl;
    return exit;
  }
  const std::string url = outcome["result"].value("url", "");
  if (DovraneHasDisplay()) {
    // A program's arguments are there for every user of the machine to
    // read (/proc/PID/cmdline), the opener's and then the browser's: the
    // token goes into a file of the owner's only, and the browser is handed
    // that file, which sends it on.
    std::string error;
    const std::string launcher = WriteLauncher(invocation.profileDir, url, &error);
    // The opener runs only when the launcher was written, so `error` holds the reason of whichever
    // step failed.
    if (!launcher.empty() && DovraneDesktopOpen(launcher, &error)) {
      out << "The window is open in your browser: " << url.substr(0, url.find("?token="))
          << std::endl;
      return 0;
    }
    errors << "dovrane: " << error << std::endl;
    // Here the whole URL is printed, since the user needs the token to get in by hand. The status
    // is still a failure because no browser was opened.
    out << "Open the window in a browser on this machine: " << url << std::endl;
    return kDovraneExitFailure;
  }
  // Without a display, printing the URL is the expected result, so this counts as success.
  out << "Open the window in a browser on this machine: " << url << std::endl;
  return 0;
}
