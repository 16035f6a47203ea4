#ifndef NS_IFILEURL_H
#define NS_IFILEURL_H

#include "platform/net/nsIURL.h"

class nsIFile;

// A "file" URL: a URL that names a local file.
class nsIFileURL : public nsIURL {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEURL_IID)

  // A new local file (the caller owns the reference) at the unescaped file
  // path. NS_ERROR_FILE_UNRECOGNIZED_PATH for a URL that names no local
  // file (not "file", or a host other than empty or "localhost"), and for
  // one whose escapes would change its segments (an escaped "/", a segment
  // that unescapes to "." or "..", an escaped zero byte).
  virtual nsresult GetFile(nsIFile** file) = 0;
  // Points the URL at the file: its spec becomes the file's URL, ending in
  // "/" when the file is an existing folder. NS_ERROR_NULL_POINTER for null.
  virtual nsresult SetFile(nsIFile* file) = 0;
};

#endif
