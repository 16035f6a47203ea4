#ifndef NS_IFILEPROTOCOLHANDLER_H
#define NS_IFILEPROTOCOLHANDLER_H

#include "platform/net/nsIProtocolHandler.h"

class nsIFile;

#define NS_FILEPROTOCOLHANDLER_CONTRACTID NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "file"

// The handler of "file" URLs, which name local files. Conversions are exact
// for every UTF-8 path: path -> spec -> path gives the same bytes back.
class nsIFileProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILEPROTOCOLHANDLER_IID)

  // A new file URL (an nsIFileURL) for the file; see GetURLSpecFromFile.
  virtual nsresult NewFileURI(nsIFile* file, nsIURI** result) = 0;
  // "file://" and the escaped absolute path ("/tmp/a b/ü" gives
  // "file:///tmp/a%20b/%C3%BC"); an existing folder's URL ends with "/".
  // NS_ERROR_NULL_POINTER for a null file.
  virtual nsresult GetURLSpecFromFile(nsIFile* file, nsACString& result) = 0;
  // A new local file at the unescaped path of a "file" URL spec.
  // NS_ERROR_MALFORMED_URI when the spec does not parse,
  // NS_ERROR_FILE_UNRECOGNIZED_PATH when it names no local file.
  virtual nsresult GetFileFromURLSpec(const nsACString& spec, nsIFile** result) = 0;
};

#endif
