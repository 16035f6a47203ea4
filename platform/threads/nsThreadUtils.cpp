/*
 * Offers the main thread and its loop as plain functions, nearly all of which forward to the
 * single nsEventLoop, where the state lives. NS_NewRunnableFunction wraps a function as an
 * nsIRunnable, and NS_ReleaseOnMainThread uses such a runnable to carry a reference across
 * threads.
 */
#include "platform/threads/nsThreadUtils.h"

#include <new>
#include <utility>

#include "platform/threads/internal/nsEventLoop.h"
#include "platform/threads/nsEventQueueService.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

// Makes the loading thread the main thread before anyone asks.
[[maybe_unused]] const bool sLoopMade = (nsEventLoop::Get(), true);

class nsRunnableFunction final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  explicit nsRunnableFunction(std::function<void()> function) : mFunction(std::move(function)) {}
  nsresult Run() override {
    // Calling an empty std::function would throw, so a runnable without a function does nothing
    // and still answers NS_OK.
    if (mFunction) mFunction();
    return NS_OK;
  }

 private:
  ~nsRunnableFunction() override = default;
  std::function<void()> mFunction;  // destroyed with the runnable
};

NS_IMPL_ISUPPORTS(nsRunnableFunction, nsIRunnable)

}  // namespace

bool NS_IsMainThread() { return nsEventLoop::Get().IsMainThread(); }
void NS_SetMainThread() { nsEventLoop::Get().SetMainThread(); }

nsIEventTarget* NS_GetMainThreadEventTarget() { return nsMainEventQueue::Get(); }

nsresult NS_DispatchToMainThread(nsIRunnable* event, std::uint32_t flags) {
  switch (flags) {
    case nsIEventTarget::DISPATCH_NORMAL:
      return nsEventLoop::Get().Post(event);
    case nsIEventTarget::DISPATCH_SYNC:
      return nsEventLoop::Get().PostAndWait(event);
    // Flags are compared whole, so a combined or unknown value is refused and nothing is posted.
    default:
      return NS_ERROR_INVALID_ARG;
  }
}

bool NS_ProcessNextEvent(bool mayWait) { return nsEventLoop::Get().ProcessNext(mayWait); }
nsresult NS_ProcessPendingEvents() { return nsEventLoop::Get().ProcessPending(); }
bool NS_HasPendingEvents() { return nsEventLoop::Get().HasPendingEvents(); }
bool NS_HasPendingWork() { return nsEventLoop::Get().HasPendingWork(); }
nsresult NS_RunMainLoop(const std::function<bool()>& stopWhen) {
  return nsEventLoop::Get().Run(stopWhen);
}
void NS_QuitMainLoop() { nsEventLoop::Get().Quit(); }
void NS_HoldMainLoop() { nsEventLoop::Get().Hold(); }
void NS_ReleaseMainLoop() { nsEventLoop::Get().ReleaseHold(); }
bool NS_ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return nsEventLoop::Get().ProcessUntil(done, timeout);
}
void NS_ShutdownEventLoop() { nsEventLoop::Get().Shutdown(); }
void NS_RestartEventLoop() { nsEventLoop::Get().Restart(); }

nsCOMPtr<nsIRunnable> NS_NewRunnableFunction(std::function<void()> function) {
  // A failed allocation gives a null pointer, not an error code, so callers test the result before
  // posting it.
  return nsCOMPtr<nsIRunnable>(new (std::nothrow) nsRunnableFunction(std::move(function)));
}

void NS_ReleaseOnMainThread(nsISupports* object) {
  if (!object) return;
  if (NS_IsMainThread()) {
    object->Release();
    return;
  }
  // The reference travels inside the event; if the loop refuses it (shut
  // down) it is dropped here rather than leaked.
  nsCOMPtr<nsISupports> held;
  held.adopt(object);
  nsCOMPtr<nsIRunnable> release = NS_NewRunnableFunction([held]() mutable { held = nullptr; });
  // The lambda holds its own reference by now. Letting the local one go before the post keeps this
  // thread from doing the final release after the event has run.
  held = nullptr;
  if (release) nsEventLoop::Get().Post(release);
}
