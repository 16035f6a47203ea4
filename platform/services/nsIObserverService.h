#ifndef NS_IOBSERVER_SERVICE_H
#define NS_IOBSERVER_SERVICE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIObserver;
class nsISimpleEnumerator;

#define NS_OBSERVERSERVICE_CONTRACTID "@mozilla.org/observer-service;1"
// {e0710586-1c1c-4bdb-9d37-6ee6c2d6c473}
#define NS_OBSERVERSERVICE_CID \
  { 0xe0710586, 0x1c1c, 0x4bdb, { 0x9d, 0x37, 0x6e, 0xe6, 0xc2, 0xd6, 0xc4, 0x73 } }

// Announced by NS_ShutdownPlatform before the services are released.
#define NS_XPCOM_SHUTDOWN_OBSERVER_ID "xpcom-shutdown"

// Topic-keyed announcements. Main thread only: the table is not locked, so
// every operation called on another thread does nothing and answers
// NS_ERROR_UNEXPECTED (post the call to the main thread instead).
//
// The service holds a strong reference to every registered observer until it
// is removed or the service shuts down; `ownsWeak` is accepted for callers
// written against weak registrations and changes nothing.
//
// NotifyObservers calls the observers of the topic in registration order.
// While a notification runs, observers may add or remove observers (also of
// the same topic, also themselves) and may notify again:
//  - an observer removed before its turn is not called;
//  - an observer added during the notification is not called by it (it hears
//    the next one);
//  - every other observer is called exactly once.
// Every observer stays alive for as long as it is being called.
class nsIObserverService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOBSERVERSERVICE_IID)
  // NS_ERROR_INVALID_ARG for a null observer or topic. Registering the same
  // observer twice for one topic keeps the first registration (NS_OK).
  // NS_ERROR_NOT_AVAILABLE once the service has shut down.
  virtual nsresult AddObserver(nsIObserver* observer, const char* topic, bool ownsWeak) = 0;
  // NS_ERROR_INVALID_ARG for null arguments; NS_ERROR_FAILURE when the
  // observer is not registered for the topic.
  virtual nsresult RemoveObserver(nsIObserver* observer, const char* topic) = 0;
  // NS_ERROR_INVALID_ARG for a null topic; NS_OK otherwise, whatever the
  // observers answer, also when nobody listens.
  virtual nsresult NotifyObservers(nsISupports* subject, const char* topic,
                                   const char16_t* data) = 0;
  // A snapshot of the topic's observers (nsIObserver objects, registration
  // order); an empty enumerator for a topic nobody listens to.
  virtual nsresult EnumerateObservers(const char* topic, nsISimpleEnumerator** result) = 0;
};

// Drops every registration of the running observer service (of every live
// instance, should more than one have been created) and refuses new ones, which breaks the reference cycles between the service and observers
// that hold it. Called by the platform's shut-down after the last shut-down
// announcement; does nothing when the service was never created.
void NS_ShutdownObserverService();

#endif
