#ifndef NS_IFILEOUTPUTSTREAM_H
#define NS_IFILEOUTPUTSTREAM_H

#include <prtypes.h>

#include "platform/net/nsIOutputStream.h"

class nsIFile;

#define NS_LOCALFILEOUTPUTSTREAM_CONTRACTID "@mozilla.org/network/file-output-stream;1"

// An output stream into a local file. The object made by the contract above
// also answers nsISeekableStream; its writes go straight to the file (no
// buffer of its own), so Flush has nothing to do and every byte a Write
// took is in the file when it returns.
class nsIFileOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEOUTPUTSTREAM_IID)

  // Opens `file` for writing, once per stream.
  //   ioFlags        NSPR's open flags (prio.h): PR_WRONLY or PR_RDWR, with
  //                  any of PR_CREATE_FILE, PR_TRUNCATE, PR_APPEND, PR_EXCL,
  //                  PR_SYNC; -1 means PR_WRONLY | PR_CREATE_FILE |
  //                  PR_TRUNCATE. PR_RDONLY is refused.
  //   perm           permission bits of a file it creates (before the
  //                  process's umask); -1 means 0664.
  //   behaviorFlags  none are defined: must be 0 (or -1, the same).
  // The stream starts at the start of the file (at its end with PR_APPEND,
  // where every write then goes).
  //   NS_ERROR_NULL_POINTER            null file
  //   NS_ERROR_INVALID_ARG             unknown or contradictory flags
  //   NS_ERROR_ALREADY_INITIALIZED     a second Init
  //   NS_ERROR_FILE_NOT_FOUND          the file (or its folder) is missing
  //                                    and PR_CREATE_FILE is not given
  //   NS_ERROR_FILE_ALREADY_EXISTS     the file exists and PR_EXCL is given
  //   NS_ERROR_FILE_ACCESS_DENIED      the system refuses
  //   NS_ERROR_FILE_IS_DIRECTORY       the path is a folder
  //   NS_ERROR_FILE_UNRECOGNIZED_PATH  the file has no absolute path
  virtual nsresult Init(nsIFile* file, PRInt32 ioFlags, PRInt32 perm, PRInt32 behaviorFlags) = 0;
};

#endif
