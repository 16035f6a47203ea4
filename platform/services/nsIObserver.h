#ifndef NS_IOBSERVER_H
#define NS_IOBSERVER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Something that wants to hear about a topic announced through the observer
// service. Called on the thread that announces, which for every topic of this
// program is the main thread. The subject and data are borrowed for the call
// (add a reference to keep the subject); either may be null. The result is
// not looked at by the service.
class nsIObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOBSERVER_IID)
  virtual nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) = 0;
};

#endif
