#ifndef NS_IDOWNLOAD_H
#define NS_IDOWNLOAD_H

#include <prtypes.h>

#include "platform/net/nsITransfer.h"
#include "platform/xpcom/nsStringTypes.h"

class nsICancelable;
class nsILocalFile;
class nsIURI;

// A transfer read back as a download: what it moves and how far it got.
// Main thread. Out references are new references; NS_ERROR_NULL_POINTER for
// a null out pointer. Slot order fixed.
class nsIDownload : public nsITransfer {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOWNLOAD_IID)

  // The local file the data goes to: the target as a file URL's file.
  // NS_ERROR_FAILURE (or the URL's own code) when the target names no local
  // file.
  virtual nsresult GetTargetFile(nsILocalFile** targetFile) = 0;
  // 0 to 100, or -1 while the size is unknown.
  virtual nsresult GetPercentComplete(PRInt32* percentComplete) = 0;
  // Bytes that have arrived (counted from the start of the file).
  virtual nsresult GetAmountTransferred(PRInt64* amountTransferred) = 0;
  // Bytes in all, 0 while unknown.
  virtual nsresult GetSize(PRInt64* size) = 0;
  virtual nsresult GetSource(nsIURI** source) = 0;
  virtual nsresult GetTarget(nsIURI** target) = 0;
  // What stops the data flow. NS_ERROR_FAILURE when there is none.
  virtual nsresult GetCancelable(nsICancelable** cancelable) = 0;
  // The name shown to the user.
  virtual nsresult GetDisplayName(nsAString& displayName) = 0;
  // When the transfer started (PRTime: microseconds since 1970 UTC).
  virtual nsresult GetStartTime(PRInt64* startTime) = 0;
  // The MIME info object the transfer was set up with, or null.
  virtual nsresult GetMIMEInfo(nsISupports** mimeInfo) = 0;
};

#endif
