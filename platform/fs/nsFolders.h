#pragma once

#include <sys/types.h>

#include <string>

#include "platform/xpcom/nsError.h"

// Makes a folder and whichever of its parents are missing, each new one with
// `mode` (less the umask); folders that exist keep theirs. A profile is made
// owner-only this way, since its books name the pickup addresses of every
// parcel it sends and receives.
nsresult NS_CreateFolders(const std::string& path, mode_t mode);
