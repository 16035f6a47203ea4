#ifndef DOVRANE_SESSION_H
#define DOVRANE_SESSION_H

#include <iosfwd>
#include <string>
#include <vector>

// One run of the program over the component runtime: boot, the command-line
// handlers, start-up, the main loop, shut-down.
struct DovraneRunOptions {
  std::string profileDir;     // the profile folder (created when missing)
  std::string componentsDir;  // the folder of the component libraries
  std::string programDir;     // the program's own folder
  std::string commandLine;    // how the program was called, for the profile lock's record
  std::vector<std::string> arguments;  // what the program's own options left, for the handlers
};

// Runs the session and answers the process's exit status: 0 when it ran,
// 2 when an argument was left that no handler took (after a one-line error
// on `errors`), 1 when the platform could not start or the profile is in
// use by another dovrane. The profile's lock is held for the whole run. Windows the components
// open are reported on `out`.
int DovraneRunSession(const DovraneRunOptions& options, std::ostream& out, std::ostream& errors);

#endif
