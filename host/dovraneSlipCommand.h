#ifndef DOVRANE_SLIP_COMMAND_H
#define DOVRANE_SLIP_COMMAND_H

#include <iosfwd>
#include <string>

#include "platform/xpcom/nsError.h"

class amIMetaInfoPointer;

// `dovrane slip show FILE`: reads a pickup slip and prints what its pointer
// says, over the same runtime as a full run (the pointer class comes from
// the application library).
struct DovraneSlipShowOptions {
  std::string profileDir;     // the profile folder (created when missing)
  std::string componentsDir;  // the folder of the component libraries
  std::string programDir;     // the program's own folder
  std::string commandLine;    // how the program was called, for the profile lock's record
  std::string path;           // the slip file; "-" for `input`
  bool json = false;          // one JSON document instead of the text form
};

// Answers the exit status: 0 when the slip was shown, 1 when it could not be
// read, was refused (one line on `errors`), the profile is in use by
// another dovrane or the runtime did not start. The profile's lock is taken
// only once the slip has been read and checked.
// Nothing but the slip's description goes to `out`.
int DovraneRunSlipShow(const DovraneSlipShowOptions& options, std::istream& input,
                       std::ostream& out, std::ostream& errors);

// The pointer's description, as text lines or as one JSON document (with a
// final line break). Times are shown in the local time zone. NS_OK, or the
// pointer's failure (nothing is written then).
nsresult DovraneDescribePointer(amIMetaInfoPointer* pointer, bool json, std::string& text);

#endif
