#ifndef NS_IREQUESTOBSERVER_H
#define NS_IREQUESTOBSERVER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRequest;

// Hears the start and the stop of a request. A request calls its observer
// on the thread that opened it, in this order: OnStartRequest once, then
// (for a stream listener) OnDataAvailable any number of times, then
// OnStopRequest once, also after a failure to start or a Cancel. The request
// holds a reference to its observer until OnStopRequest has returned; the
// `context` is whatever the opener passed and may be null.
class nsIRequestObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IREQUESTOBSERVER_IID)

  // The request has started. A failure answer cancels the request with that
  // code; OnStopRequest still follows.
  virtual nsresult OnStartRequest(nsIRequest* request, nsISupports* context) = 0;
  // The request has ended with `status`: NS_OK when everything arrived, else
  // the code it was cancelled with or the failure that ended it. The answer
  // is not looked at.
  virtual nsresult OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) = 0;
};

#endif
