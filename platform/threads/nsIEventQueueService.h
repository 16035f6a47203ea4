#ifndef NS_IEVENT_QUEUE_SERVICE_H
#define NS_IEVENT_QUEUE_SERVICE_H

#include <prthread.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIEventQueue;

#define NS_EVENTQUEUESERVICE_CONTRACTID "@mozilla.org/event-queue-service;1"
// {b58ae1c4-e024-4dc2-835d-8ccdb8845520}
#define NS_EVENTQUEUESERVICE_CID \
  { 0xb58ae1c4, 0xe024, 0x4dc2, { 0x83, 0x5d, 0x8c, 0xcd, 0xb8, 0x84, 0x55, 0x20 } }

// Thread selectors for GetThreadEventQueue, beside a real PRThread*.
#define NS_CURRENT_THREAD (static_cast<PRThread*>(nullptr))
#define NS_UI_THREAD (reinterpret_cast<PRThread*>(1))

// Finds the event queue of a thread. Only the main (UI) thread has one in
// this runtime: worker threads post to it and do not run queues of their own.
class nsIEventQueueService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTQUEUESERVICE_IID)
  // `thread` is NS_UI_THREAD, NS_CURRENT_THREAD or a PRThread*. *result gets
  // a new reference to the queue. May be called from any thread.
  // NS_ERROR_NULL_POINTER for a null result; NS_ERROR_NOT_AVAILABLE (null
  // *result) for a thread that has no queue (any thread but the main one).
  virtual nsresult GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) = 0;
};

#endif
