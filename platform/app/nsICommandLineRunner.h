#ifndef NS_ICOMMAND_LINE_RUNNER_H
#define NS_ICOMMAND_LINE_RUNNER_H

#include <cstdint>

#include "platform/app/nsICommandLine.h"

#define NS_COMMANDLINE_CONTRACTID "@mozilla.org/toolkit/command-line;1"
// {acff8e01-dce1-436f-a086-bd99f0fb9e54}
#define NS_COMMANDLINE_CID \
  { 0xacff8e01, 0xdce1, 0x436f, { 0xa0, 0x86, 0xbd, 0x99, 0xf0, 0xfb, 0x9e, 0x54 } }

// The command line as the program owns it: filled from main's arguments and
// run through every handler of the category "command-line-handler".
// Each creation gives a new, empty command line. Main thread only.
class nsICommandLineRunner : public nsICommandLine {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMMANDLINERUNNER_IID)
  // Takes main's arguments: argv[0] is the program and not an argument.
  // `workingDir` may be null for the process's current folder. A second Init
  // starts over (prevent-default cleared). NS_ERROR_INVALID_ARG for a
  // negative argc or a null argv with argc > 0, or a null argument.
  virtual nsresult Init(std::int32_t argc, const char* const* argv, nsIFile* workingDir) = 0;
  // Runs the handlers in category order; a handler that cannot be had is
  // skipped. NS_ERROR_ABORT when a handler aborted the run, otherwise NS_OK.
  // Afterwards GetPreventDefault tells whether a default window should still
  // open (false: it should), and the arguments left are those no handler took.
  // NS_ERROR_NOT_INITIALIZED before Init.
  virtual nsresult Run() = 0;
  // The help lines of every handler, in category order.
  virtual nsresult GetHelpText(nsACString& result) = 0;
};

#endif
