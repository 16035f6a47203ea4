// dovrane: delivers parcels between people over a peer-to-peer network.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneCommands.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneJson.h"
#include "host/output/dovraneMessages.h"
#include "host/session/dovraneProfile.h"
#include "host/session/dovraneProfileLock.h"
#include "host/session/dovraneSession.h"
#include "host/session/dovraneSignals.h"
#include "host/output/dovraneStdio.h"
#include "host/window/dovraneWindowOpener.h"

namespace {

constexpr const char* kFlagsHelp =
    "Flags for the components:\n"
    "  -dovrane                    Launch Ambrel Dovrane (open the main window)\n";

// Whether the command line asks for JSON output (a "--json" before any "--").
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  return false;
}

// A mistake in the command line: one line on standard error and, for a
// caller that reads JSON, the error document on standard output. Status 2.
int Mistake(const std::string& message, bool json, std::ostream& out) {
  if (json) out << DovraneDump(DovraneError(message, kDovraneExitUsage)) << "\n" << std::flush;
  std::cerr << "dovrane: " << message << std::endl;
  return kDovraneExitUsage;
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

  std::vector<std::unique_ptr<DovraneCommand>> commands;
  auto sendCommand = std::make_unique<DovraneSendCommand>();
  DovraneSendCommand* send = sendCommand.get();
  commands.push_back(std::move(sendCommand));
  auto serveCommand = std::make_unique<DovraneServeCommand>();
  DovraneServeCommand* serve = serveCommand.get();
  commands.push_back(std::move(serveCommand));
  commands.push_back(std::make_unique<DovranePickupCommand>());
  auto demoCommand = std::make_unique<DovraneDemoCommand>();
  DovraneDemoCommand* demo = demoCommand.get();
  commands.push_back(std::make_unique<DovraneTransfersCommand>());
  commands.push_back(std::make_unique<DovraneListCommand>());
  commands.push_back(std::make_unique<DovraneRemoveCommand>());
  commands.push_back(std::make_unique<DovranePurgeCommand>());
  commands.push_back(std::make_unique<DovraneConfigCommand>());
  commands.push_back(std::move(demoCommand));
  commands.push_back(std::make_unique<DovraneSlipShowCommand>());
  std::vector<CLI::App*> subcommands;
  for (const auto& command : commands) subcommands.push_back(command->Add(app));
  CLI::App* window = app.add_subcommand(
      "window", "Open the main window (starting dovrane serve for the profile when it is not running)");
  window->allow_extras(false);
  window->fallthrough();

  // A command line that does not parse has no command to ask whether it
  // prints JSON: a "--json" among the words tells that the caller reads
  // standard output as one document.
  const bool jsonWanted = WantsJson(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error, out, std::cerr);
    return Mistake(DovraneLowerFirst(DovraneShown(error.what())) + " (see dovrane --help)",
                   jsonWanted, out);
  }

  if (app.count("--profile") > 0 && profileOption.empty()) {
    return Mistake("--profile needs a folder, not an empty path (see dovrane --help)", jsonWanted,
                   out);
  }
  bool ownCommand = window->parsed();
  for (CLI::App* subcommand : subcommands) ownCommand = ownCommand || subcommand->parsed();
  // Without a command of ours, the words left over go to the components'
  // command-line handlers, which take flags ("-dovrane") and a flag's value;
  // anything else is a mistake to report before a profile is made for it.
  const std::vector<std::string> leftover = ownCommand ? std::vector<std::string>() : app.remaining();
  for (std::size_t i = 0; i < leftover.size(); ++i) {
    const std::string& word = leftover[i];
    if (word == "--json") {
      return Mistake("--json needs a command (see dovrane --help)", jsonWanted, out);
    }
    const bool flagValue = i > 0 && leftover[i - 1].starts_with("-");
    if (!word.starts_with("-") && !flagValue) {
      return Mistake("unknown command '" + DovraneShown(word) + "' (see dovrane --help)",
                     jsonWanted, out);
    }
  }
  if (!ownCommand && leftover.empty()) {
    // Nothing asked: the usage, and no profile made for it.
    std::cerr << app.help();
    return 2;
  }
  const std::string profileDir = DovraneResolveProfile(profileOption);
  if (profileDir.empty()) {
    return Mistake("no profile folder: give --profile DIR or set DOVRANE_PROFILE", jsonWanted,
                   out);
  }
  DovraneInvocation invocation;
  invocation.profileDir = DovraneAbsolutePath(profileDir);
  invocation.programDir = DovraneProgramFolder();
  invocation.commandLine = DovraneProfileLock::CommandLine(argc, argv);
  invocation.componentsDir =
      invocation.programDir.empty() ? "" : invocation.programDir + "/components";

  if (window->parsed()) {
    if (!app.remaining().empty()) {
      std::cerr << "dovrane: unknown option or argument '" << DovraneShown(app.remaining().front())
                << "' for window (see dovrane window --help)" << std::endl;
      return 2;
    }
    DovraneWatchSignals();
    return DovraneOpenWindow(invocation, "", "", out, std::cerr);
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!subcommands[i]->parsed()) continue;
    // Options the subcommand handed up that the program does not know.
    if (!app.remaining().empty()) {
      return Mistake("unknown option or argument '" + DovraneShown(app.remaining().front()) +
                         "' for " + subcommands[i]->get_name() + " (see dovrane " +
                         subcommands[i]->get_name() + " --help)",
                     jsonWanted, out);
    }
    DovraneWatchSignals();
    if (commands[i].get() == serve) return DovraneRunServe(invocation, nullptr, in, out, std::cerr);
    if (commands[i].get() == demo) return DovraneRunDemo(invocation, demo->Keep(), demo->SizeMiB(), out, std::cerr);
    if (commands[i].get() == send && send->Serve()) {
      return DovraneRunServe(invocation, send, in, out, std::cerr);
    }
    return DovraneRunCommand(invocation, *commands[i], in, out, std::cerr);
  }

  DovraneRunOptions options;
  options.profileDir = invocation.profileDir;
  options.programDir = invocation.programDir;
  options.componentsDir = invocation.componentsDir;
  options.commandLine = invocation.commandLine;
  options.arguments = app.remaining();
  options.json = jsonWanted;

  DovraneWatchSignals();
  return DovraneRunSession(options, out, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  DovraneGuardStandardDescriptors();
  // A closed pipe then shows as EPIPE on the write, which ends the run
  // quietly, instead of as a signal in the middle of shutting down.
  std::signal(SIGPIPE, SIG_IGN);
  // The buffer is declared before its stream and so destroyed after it. Both must still exist when
  // DovraneFinishOutput flushes them and turns a failed write into the exit status.
  DovraneFdOutput outBuffer(STDOUT_FILENO);
  std::ostream out(&outBuffer);
  DovraneFdInput inBuffer(STDIN_FILENO);
  std::istream in(&inBuffer);
  const int status = Run(argc, argv, in, out);
  return DovraneFinishOutput(out, outBuffer, std::cerr, status);
}
