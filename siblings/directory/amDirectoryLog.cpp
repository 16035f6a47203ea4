/*
 * Makes the log module on first use and keeps returning it.
 */
#include "siblings/directory/amDirectoryLog.h"

PRLogModuleInfo* amDirectoryLog() {
  static PRLogModuleInfo* sLog = PR_NewLogModule("directory");
  return sLog;
}
