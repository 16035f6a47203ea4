#ifndef NS_IDIRECTORY_SERVICE_PROVIDER_H
#define NS_IDIRECTORY_SERVICE_PROVIDER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIFile;

// Answers directory keys for the directory service. Main thread only.
class nsIDirectoryServiceProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDIRECTORYSERVICEPROVIDER_IID)
  // *result receives a new reference to the file or folder that `key`
  // names. *persistent (when the pointer is given) true lets the directory
  // service keep the answer for later requests. Any failure (by convention
  // NS_ERROR_FAILURE for a key the provider does not know) makes the service
  // ask the next provider.
  virtual nsresult GetFile(const char* key, bool* persistent, nsIFile** result) = 0;
};

#endif
