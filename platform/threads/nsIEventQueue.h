#ifndef NS_IEVENT_QUEUE_H
#define NS_IEVENT_QUEUE_H

#include "platform/threads/nsIEventTarget.h"

// The event queue of one thread, as the event-queue service hands it out.
// The UI thread's queue is the main loop (see nsThreadUtils.h): Dispatch
// posts to it, and its timers fire through it.
class nsIEventQueue : public nsIEventTarget {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTQUEUE_IID)
  // Runs what is pending now (events and due timers); only on the queue's
  // own thread, otherwise NS_ERROR_UNEXPECTED.
  virtual nsresult ProcessPendingEvents() = 0;
  // Whether an event is waiting or a timer is due.
  virtual nsresult PendingEvents(bool* result) = 0;
  // Whether the calling thread is the queue's thread.
  virtual nsresult IsQueueOnCurrentThread(bool* result) = 0;
};

#endif
