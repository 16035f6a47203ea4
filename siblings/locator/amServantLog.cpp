/*
 * Makes the log module on first use and shares it afterwards.
 */
#include "siblings/locator/amServantLog.h"

PRLogModuleInfo* amServantLog() {
  static PRLogModuleInfo* sLog = PR_NewLogModule("servant");
  return sLog;
}
