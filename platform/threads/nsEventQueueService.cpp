/*
 * Presents the main loop as an event queue and hands that queue out by thread. The queue object
 * stores no events itself: its methods forward to the functions of nsThreadUtils.h, so work
 * dispatched here and work posted through those functions meet in one loop. GetThreadEventQueue
 * reduces its thread argument to whether the main thread is meant, and if so returns the
 * process-wide queue. The service keeps no queue state, so separate instances give the same
 * answer.
 */
#include "platform/threads/nsEventQueueService.h"

#include <new>

#include "platform/threads/internal/nsEventLoop.h"
#include "platform/threads/nsThreadUtils.h"

nsrefcnt nsMainEventQueue::AddRef() { return ++mRefCnt; }
nsrefcnt nsMainEventQueue::Release() { return --mRefCnt; }
NS_IMPL_QUERY_INTERFACE(nsMainEventQueue, nsIEventQueue, nsIEventTarget)

nsMainEventQueue* nsMainEventQueue::Get() {
  static nsMainEventQueue* sQueue = new nsMainEventQueue();
  return sQueue;
}

nsresult nsMainEventQueue::Dispatch(nsIRunnable* event, std::uint32_t flags) {
  return NS_DispatchToMainThread(event, flags);
}

nsresult nsMainEventQueue::IsOnCurrentThread(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = NS_IsMainThread();
  return NS_OK;
}

nsresult nsMainEventQueue::ProcessPendingEvents() { return NS_ProcessPendingEvents(); }

nsresult nsMainEventQueue::PendingEvents(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = NS_HasPendingEvents();
  return NS_OK;
}

nsresult nsMainEventQueue::IsQueueOnCurrentThread(bool* result) {
  return IsOnCurrentThread(result);
}

NS_IMPL_ISUPPORTS(nsEventQueueService, nsIEventQueueService)

nsresult nsEventQueueService::GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  bool main = false;
  if (thread == NS_UI_THREAD) {
    // A null `thread` lands here as NS_CURRENT_THREAD, so a worker passing null leaves `main`
    // false and gets NS_ERROR_NOT_AVAILABLE.
    main = true;
  } else if (thread == NS_CURRENT_THREAD || thread == PR_GetCurrentThread()) {
    main = NS_IsMainThread();
  }
  // Another thread's PRThread* cannot be told apart from the main thread's
  // without NSPR's help, and only the main thread has a queue anyway.
  if (!main) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIEventQueue> queue = nsMainEventQueue::Get();
  queue.forget(result);
  return NS_OK;
}

nsresult nsEventQueueServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsEventQueueService> service = new (std::nothrow) nsEventQueueService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  // The local pointer keeps its reference across the query, so a failed query frees the new
  // service on return.
  return service->QueryInterface(iid, result);
}
