#ifndef NS_ISTREAMLISTENER_H
#define NS_ISTREAMLISTENER_H

#include <prtypes.h>

#include "platform/net/nsIRequestObserver.h"

class nsIInputStream;

// A request observer that is handed the data of the request as it arrives
// (see nsIRequestObserver for the order of the calls and the thread).
class nsIStreamListener : public nsIRequestObserver {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTREAMLISTENER_IID)

  // `count` new bytes are ready in `input`, which the listener reads during
  // this call (the stream is borrowed: it may not be kept, and its bytes may
  // be gone once the call returns). `offset` is the position of the first
  // of them in the request's data, cut to 32 bits. Reading fewer than
  // `count` bytes drops the rest. A failure answer cancels the request with
  // that code.
  virtual nsresult OnDataAvailable(nsIRequest* request, nsISupports* context,
                                   nsIInputStream* input, PRUint32 offset, PRUint32 count) = 0;
};

#endif
