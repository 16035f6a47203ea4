#ifndef NS_EVENT_QUEUE_SERVICE_H
#define NS_EVENT_QUEUE_SERVICE_H

#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The main loop seen as an event queue. One object for the process, never
// destroyed; its reference count is kept but does not free it.
class nsMainEventQueue final : public nsIEventQueue {
 public:
  NS_DECL_ISUPPORTS
  static nsMainEventQueue* Get();

  nsresult Dispatch(nsIRunnable* event, std::uint32_t flags) override;
  nsresult IsOnCurrentThread(bool* result) override;
  nsresult ProcessPendingEvents() override;
  nsresult PendingEvents(bool* result) override;
  nsresult IsQueueOnCurrentThread(bool* result) override;

 private:
  nsMainEventQueue() = default;
  ~nsMainEventQueue() override = default;
};

// "@mozilla.org/event-queue-service;1".
class nsEventQueueService final : public nsIEventQueueService {
 public:
  NS_DECL_ISUPPORTS
  nsEventQueueService() = default;
  nsresult GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) override;

 private:
  ~nsEventQueueService() override = default;
};

nsresult nsEventQueueServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
