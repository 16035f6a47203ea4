#ifndef NS_PLATFORM_H
#define NS_PLATFORM_H

#include <string>

#include "platform/xpcom/nsError.h"

// Where the running platform keeps and finds things. Paths are UTF-8.
struct nsPlatformConfig {
  std::string mProfileDir;     // the user's profile folder ("ProfD"); created if missing
  std::string mComponentsDir;  // the folder of the component libraries to load; may be empty
  std::string mAppDir;         // the program's folder (resources live beside it)
  std::string mAppName = "dovrane";
  std::string mAppVersion = "0.1.0";
};

// Starts the platform on the calling thread, which becomes the main thread:
// registers the built-in classes, reads the persistent category registry and
// then loads the component libraries of mComponentsDir. A library that fails
// to load is reported (on stderr and in the log) by name; the others still
// load. NS_ERROR_ALREADY_INITIALIZED when already running.
nsresult NS_InitPlatform(const nsPlatformConfig& config);

// Announces shut-down to observers, releases every cached service, and stops
// the platform. Safe to call when the platform is not running.
nsresult NS_ShutdownPlatform();

// The configuration of the running platform; null when it is not running.
const nsPlatformConfig* NS_GetPlatformConfig();

// Whether the calling thread is the main thread: the one that booted the
// platform last (before any boot, the thread that loaded the platform). The
// same function as in platform/threads/nsThreadUtils.h, which defines it
// with the event loop; declared here too for code that only boots.
bool NS_IsMainThread();

#endif
