#ifndef AM_DIRECTORY_LOG_H
#define AM_DIRECTORY_LOG_H

#include <prlog.h>

// The "directory" log module: NSPR_LOG_MODULES=directory:5 shows what the
// directory node publishes and finds. Seal keys and private keys never go
// to it.
PRLogModuleInfo* amDirectoryLog();

#endif
