#ifndef AM_PARCEL_LOG_H
#define AM_PARCEL_LOG_H

#include <prlog.h>

// Writes one line to an NSPR log module when it is switched on
// (NSPR_LOG_MODULES=parctrack:3, say). PR_LOG itself compiles to nothing in
// builds without DEBUG, so the module's level is checked here.
#define AM_PARCEL_LOG(module, wanted, ...)                                 \
  do {                                                                     \
    if ((module) && (module)->level >= (wanted)) PR_LogPrint(__VA_ARGS__); \
  } while (false)

#endif
