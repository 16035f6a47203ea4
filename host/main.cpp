// dovrane: delivers parcels between people over a peer-to-peer network.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "host/dovraneProfile.h"
#include "host/dovraneSession.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

constexpr const char* kFlagsHelp =
    "Flags for the components:\n"
    "  -dovrane                    Launch Ambrel Dovrane (open the main window)\n";

// Turns SIGINT and SIGTERM into a quit request of the main loop, from a
// thread of its own (the loop's quit is not safe in a signal handler).
void WatchTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) == 0) NS_QuitMainLoop();
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dovrane: delivers parcels (sets of files) from one person to another.", "dovrane"};
  app.footer(kFlagsHelp);
  app.allow_extras();
  std::string profileOption;
  app.add_option("--profile", profileOption,
                 "Profile folder (default: $DOVRANE_PROFILE, else $XDG_DATA_HOME/dovrane or "
                 "~/.local/share/dovrane)");
  app.set_version_flag("--version", "dovrane 0.1.0");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "dovrane: " << error.what() << " (see dovrane --help)" << std::endl;
    return 2;
  }

  DovraneRunOptions options;
  options.profileDir = DovraneResolveProfile(profileOption);
  if (options.profileDir.empty()) {
    std::cerr << "dovrane: no profile folder: give --profile DIR or set DOVRANE_PROFILE"
              << std::endl;
    return 2;
  }
  options.programDir = DovraneProgramFolder();
  options.componentsDir = options.programDir.empty() ? "" : options.programDir + "/components";
  options.arguments = app.remaining();

  WatchTerminationSignals();
  return DovraneRunSession(options, std::cout, std::cerr);
}
