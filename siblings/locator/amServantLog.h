#ifndef AM_SERVANT_LOG_H
#define AM_SERVANT_LOG_H

#include <prlog.h>

// The "servant" log module of the locator, the servant and the pickup
// channel: NSPR_LOG_MODULES=servant:5 shows what they do. Private keys and
// their files' contents never go to it.
PRLogModuleInfo* amServantLog();

#endif
