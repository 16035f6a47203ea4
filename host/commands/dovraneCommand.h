#ifndef DOVRANE_COMMAND_H
#define DOVRANE_COMMAND_H

#include <iosfwd>
#include <string>

#include "host/output/dovraneJson.h"

namespace CLI {
class App;
}

// How this run of the program was called: what the client part of every
// command needs.
struct DovraneInvocation {
  std::string profileDir;     // the profile folder, absolute
  std::string componentsDir;  // the folder of the component libraries
  std::string programDir;     // the program's own folder
  std::string commandLine;    // how the program was called, for the profile lock's record
};

// The client part of a command: it parses the command's arguments (bound to
// the CLI11 subcommand it adds), resolves every path to an absolute one and
// makes the request; at the end it prints the result as text. Where the
// operation runs, and the rest of the rendering, is DovraneRunCommand's.
class DovraneCommand {
 public:
  virtual ~DovraneCommand() = default;

  // Adds the subcommand with its options to `app`; answers it.
  virtual CLI::App* Add(CLI::App& app) = 0;
  // The request, from the parsed arguments (and standard input where a
  // command reads it). False with an error outcome in `failure` for a
  // mistake found before anything runs (a path that does not resolve, a
  // slip that does not read): nothing is started then and the profile is
  // not touched.
  virtual bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) = 0;
  // The result as text on standard output.
  virtual void PrintText(const DovraneJson& result, std::ostream& out) = 0;
  // The document --json prints for a result: the result itself, unless the
  // command adds what depends on the user's side (the local time zone); such
  // a command answers false to JsonIsTheResult.
  virtual DovraneJson JsonOutput(const DovraneJson& result) { return result; }
  virtual bool JsonIsTheResult() const { return true; }

  // With --json the result document (one line) is all standard output gets;
  // a command whose events are part of its output prints them first, one
  // per line.
  bool Json() const { return mJson; }
  virtual bool PrintsEvents() const { return false; }
  // A command whose result comes in events (a long list) takes each such
  // event, prints what it shows of it, and answers true; others answer
  // false and the event is rendered as usual.
  virtual bool TakeStreamEvent(const DovraneJson& /*event*/, std::ostream& /*out*/) {
    return false;
  }
  // The --json text to print for the result's own text (one line): such a
  // command gives the rest of the document its events began.
  virtual std::string CloseJson(const std::string& result) { return result; }

  // The outcome when the profile's `dovrane serve` took the request and
  // ended before it told the outcome (`fallback`): a command whose work
  // may have been done says so instead of claiming a failure.
  virtual DovraneJson AnswerLost(const DovraneJson& fallback) { return fallback; }
  // The outcome when SIGINT or SIGTERM ended the operation run in this
  // process (`fallback`): a command whose work goes on at its next run says
  // so.
  virtual DovraneJson AnswerInterrupted(const DovraneJson& fallback) { return fallback; }

 protected:
  bool mJson = false;  // --json was given
};

// Runs a command: makes its request, then runs its operation here (taking
// the profile's lock and booting what the operation needs) or, when the
// profile is owned by a running `dovrane serve`, through that daemon's
// control socket; either way renders the events and the outcome the same:
// text or JSON on `out`, a progress bar on `errors` when that is a
// terminal, a one-line error on `errors`. Answers the exit status.
int DovraneRunCommand(const DovraneInvocation& invocation, DovraneCommand& command,
                      std::istream& input, std::ostream& out, std::ostream& errors);

// An absolute, normalised form of a path the user gave (relative to the
// working folder; symbolic links are not resolved). Empty for an empty path
// or when the working folder cannot be told.
std::string DovraneAbsolutePath(const std::string& path);

#endif
