#ifndef NS_ICOMMAND_LINE_H
#define NS_ICOMMAND_LINE_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIFile;

// The program's command line as the command-line handlers see it: the
// arguments after the program name, UTF-8. A flag is an argument written
// "-name" or "--name"; the flag texts passed in here are the names without
// dashes. Handlers take away what they have handled, so a later handler (and
// the host) sees only what is left. Main thread only.
class nsICommandLine : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMMANDLINE_IID)
  // Every pointer argument answers NS_ERROR_NULL_POINTER when null.
  virtual nsresult GetLength(std::int32_t* result) = 0;
  // NS_ERROR_INVALID_ARG for an index outside 0 .. length-1.
  virtual nsresult GetArgument(std::int32_t index, nsACString& result) = 0;
  // The index of the first argument that is the flag, or -1. Without
  // `caseSensitive` letters match regardless of case (ASCII).
  virtual nsresult FindFlag(const nsACString& flag, bool caseSensitive, std::int32_t* result) = 0;
  // Removes the arguments start .. end, both included. NS_ERROR_INVALID_ARG
  // when start > end or either lies outside the arguments.
  virtual nsresult RemoveArguments(std::int32_t start, std::int32_t end) = 0;
  // Whether the flag is there; when it is, its first occurrence is removed.
  virtual nsresult HandleFlag(const nsACString& flag, bool caseSensitive, bool* result) = 0;
  // Finds the flag and the argument after it: both are removed, *found is
  // true and `result` holds that argument. Absent flag: *found false, empty
  // result, NS_OK. A flag with no argument after it, or followed by another
  // flag: NS_ERROR_INVALID_ARG, nothing removed.
  virtual nsresult HandleFlagWithParam(const nsACString& flag, bool caseSensitive, bool* found,
                                       nsACString& result) = 0;
  // A handler sets this to tell the shell it opened what the user asked for,
  // so no default window opens. False at first.
  virtual nsresult GetPreventDefault(bool* result) = 0;
  virtual nsresult SetPreventDefault(bool value) = 0;
  // A new reference to the folder the program was started in.
  virtual nsresult GetWorkingDirectory(nsIFile** result) = 0;
};

#endif
