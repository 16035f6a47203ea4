#ifndef DOVRANE_DOWNLOAD_FAILURE_H
#define DOVRANE_DOWNLOAD_FAILURE_H

#include <string>

#include "platform/xpcom/nsError.h"

// Why a parcel's download failed, in words for its recipient, and whether
// the same download may still succeed if it is simply tried again.
struct DovraneDownloadFailure {
  // What happened, one line, ending with what to do where that is not
  // just trying again.
  std::string reason;
  // False where nothing changes by trying again: the servant answered, and
  // its answer (another key, a parcel it does not offer, a wrong answer)
  // would be the same.
  bool retryHelps = true;
};

// How a download's data flow stopped with `status` (what the pickup
// channel reports, carried unchanged by the transfers). `tried` names the
// endpoints of the slip's servant ("10.1.0.10 port 4433, ..."), for a
// failure in which none of them answered; it may be empty.
DovraneDownloadFailure DovraneDescribeDownloadFailure(nsresult status,
                                                      const std::string& tried = {});

// A servant none of whose endpoints `tried` answered (as above): the
// sender may come online, or open its router, so a retry can cure it.
DovraneDownloadFailure DovraneDescribeUnreachableSender(const std::string& tried);

#endif
