#ifndef NS_ICOMMAND_LINE_HANDLER_H
#define NS_ICOMMAND_LINE_HANDLER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsICommandLine;

// The category listing the command-line handlers: each entry's value is the
// contract ID of a service implementing nsICommandLineHandler. Handlers run
// in the category's order.
#define NS_COMMANDLINEHANDLER_CATEGORY "command-line-handler"

// One party that reacts to flags of the command line. Main thread only.
class nsICommandLineHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMMANDLINEHANDLER_IID)
  // Looks for its flags and handles (and removes) them. NS_ERROR_ABORT stops
  // the run: no later handler runs and the program is expected to exit.
  // Other failures are reported and the next handler runs.
  virtual nsresult Handle(nsICommandLine* commandLine) = 0;
  // Lines for the program's help text, each "\t-flag\t\twhat it does\n".
  virtual nsresult GetHelpInfo(nsACString& result) = 0;
};

#endif
