#ifndef NS_ITRANSFER_H
#define NS_ITRANSFER_H

#include <prtime.h>

#include "platform/net/nsIWebProgressListener2.h"
#include "platform/xpcom/nsStringTypes.h"

class nsICancelable;
class nsILocalFile;
class nsIURI;

// A transfer of data from a source to a target, which hears its own
// progress: whatever moves the data (an nsIWebBrowserPersist) is given the
// transfer as its progress listener. Made by contract ID and initialised
// once. Main thread.
class nsITransfer : public nsIWebProgressListener2 {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ITRANSFER_IID)

  // Sets the transfer up:
  //   source, target  where the data comes from and goes to (both required:
  //                   NS_ERROR_NULL_POINTER)
  //   displayName     the name shown to the user
  //   mimeInfo        carried along, handed back by nsIDownload (may be null)
  //   startTime       when the transfer started
  //   tempFile        a file the data is first written to (may be null)
  //   cancelable      what stops the data flow, usually the persist (may be
  //                   null)
  // The transfer keeps references to the objects it uses. Implementations
  // say which arguments they use and what else they answer.
  virtual nsresult Init(nsIURI* source, nsIURI* target, const nsAString& displayName,
                        nsISupports* mimeInfo, PRTime startTime, nsILocalFile* tempFile,
                        nsICancelable* cancelable) = 0;
};

#endif
