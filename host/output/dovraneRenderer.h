#ifndef DOVRANE_RENDERER_H
#define DOVRANE_RENDERER_H

#include <iosfwd>
#include <memory>

#include "host/output/dovraneJson.h"

class DovraneCommand;
class DovraneProgressBar;

// The last part of every command: turns its operation's events and outcome
// into what the user sees, the same whichever process ran the operation.
//  - "progress" events ({"phase", "done", "total"}) draw a progress bar on
//    standard error when that is a terminal;
//  - "warning" events ({"message"}) are one line each on standard error;
//  - with --json, a command whose events are part of its output gets every
//    event as one line on standard output;
//  - the outcome: a result is printed as the command's text, or with --json
//    as one JSON document; an error is one line on standard error and, with
//    --json, its error document on standard output.
class DovraneRenderer {
 public:
  // `terminal`: standard error is a terminal (the progress bar is drawn).
  DovraneRenderer(DovraneCommand& command, std::ostream& out, std::ostream& errors,
                  bool terminal);
  ~DovraneRenderer();

  void Event(const DovraneJson& event);
  // Prints the outcome; answers the exit status. With --json an error is
  // one document on standard output as well ({"error": {"message", "exit",
  // ...}}); `said`: its one line on standard error was written already.
  int Finish(const DovraneJson& outcome, bool said = false);
  // The same for a result that came as JSON text (see DovraneCallDaemon),
  // for a command whose --json output is its result as it stands.
  int FinishRaw(const std::string& result);

 private:
  DovraneCommand& mCommand;
  std::ostream& mOut;
  std::ostream& mErrors;
  std::unique_ptr<DovraneProgressBar> mBar;  // on a terminal only
};

// A message from an operation (perhaps from another process) fit for one
// line: control characters shown as \xNN, at most a few KiB.
std::string DovraneOneLine(const std::string& message);

#endif
