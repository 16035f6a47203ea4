// dovrane: delivers parcels between people over a peer-to-peer network.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

#include <thread>

#include "host/dovraneMessages.h"
#include "host/dovraneProfile.h"
#include "host/dovraneProfileLock.h"
#include "host/dovraneSession.h"
#include "host/dovraneSlipCommand.h"
#include "host/dovraneStdio.h"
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

// One run: the command line parsed and its command done; the exit status.
int Run(int argc, char** argv, std::istream& in, std::ostream& out) {
  CLI::App app{"dovrane: delivers parcels (sets of files) from one person to another.", "dovrane"};
  app.footer(kFlagsHelp);
  app.allow_extras();
  std::string profileOption;
  app.add_option("--profile", profileOption,
                 "Profile folder (default: $DOVRANE_PROFILE, else $XDG_DATA_HOME/dovrane or "
                 "~/.local/share/dovrane)");
  app.set_version_flag("--version", "dovrane 0.1.0");

  // `dovrane slip show FILE`: the program's own options (--profile) may also
  // follow the subcommand; nothing else may.
  CLI::App* slip = app.add_subcommand("slip", "Pickup slips: read what one points to");
  slip->allow_extras(false);
  slip->fallthrough();
  slip->footer("");
  slip->require_subcommand(1);
  CLI::App* slipShow =
      slip->add_subcommand("show", "Print the parcel a pickup slip points to: its type, "
                                   "location and every entry");
  slipShow->allow_extras(false);
  slipShow->fallthrough();
  slipShow->footer("");
  DovraneSlipShowOptions slipOptions;
  slipShow->add_option("FILE", slipOptions.path, "The slip file, or - for standard input")
      ->required();
  slipShow->add_flag("--json", slipOptions.json,
                     "Print one JSON document on standard output instead of text");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error, out, std::cerr);
    std::cerr << "dovrane: " << DovraneShown(error.what()) << " (see dovrane --help)"
              << std::endl;
    return 2;
  }

  if (app.count("--profile") > 0 && profileOption.empty()) {
    std::cerr << "dovrane: --profile needs a folder, not an empty path (see dovrane --help)"
              << std::endl;
    return 2;
  }
  const std::string profileDir = DovraneResolveProfile(profileOption);
  if (profileDir.empty()) {
    std::cerr << "dovrane: no profile folder: give --profile DIR or set DOVRANE_PROFILE"
              << std::endl;
    return 2;
  }
  const std::string programDir = DovraneProgramFolder();
  const std::string commandLine = DovraneProfileLock::CommandLine(argc, argv);
  const std::string componentsDir = programDir.empty() ? "" : programDir + "/components";

  if (slipShow->parsed()) {
    // Options the subcommand handed up that the program does not know.
    if (!app.remaining().empty()) {
      std::cerr << "dovrane: unknown option or argument '" << DovraneShown(app.remaining().front())
                << "' for slip show (see dovrane slip show --help)" << std::endl;
      return 2;
    }
    slipOptions.profileDir = profileDir;
    slipOptions.programDir = programDir;
    slipOptions.componentsDir = componentsDir;
    slipOptions.commandLine = commandLine;
    return DovraneRunSlipShow(slipOptions, in, out, std::cerr);
  }

  DovraneRunOptions options;
  options.profileDir = profileDir;
  options.programDir = programDir;
  options.componentsDir = componentsDir;
  options.commandLine = commandLine;
  options.arguments = app.remaining();

  WatchTerminationSignals();
  return DovraneRunSession(options, out, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  DovraneGuardStandardDescriptors();
  // A closed pipe then shows as EPIPE on the write, which ends the run
  // quietly, instead of as a signal in the middle of shutting down.
  std::signal(SIGPIPE, SIG_IGN);
  DovraneFdOutput outBuffer(STDOUT_FILENO);
  std::ostream out(&outBuffer);
  DovraneFdInput inBuffer(STDIN_FILENO);
  std::istream in(&inBuffer);
  const int status = Run(argc, argv, in, out);
  return DovraneFinishOutput(out, outBuffer, std::cerr, status);
}
