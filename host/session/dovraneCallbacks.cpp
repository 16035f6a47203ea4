/*
 * Wraps plain functions in reference-counted component objects, so that they can be handed to
 * whatever expects an observer or a timer callback. DovraneStartTimer builds on the callback
 * wrapper and arms a new timer with it. A function and what it captured live as long as its
 * wrapper.
 */
#include "host/session/dovraneCallbacks.h"

#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

class FunctionObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit FunctionObserver(DovraneObserverFunction function) : mFunction(std::move(function)) {}
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override {
    // An empty function is allowed: the notification is then ignored and still succeeds.
    if (mFunction) mFunction(subject, topic, data);
    return NS_OK;
  }

 private:
  // Private, so that only Release can destroy the object.
  ~FunctionObserver() = default;
  DovraneObserverFunction mFunction;  // what each notification runs
};
NS_IMPL_ISUPPORTS(FunctionObserver, nsIObserver)

class FunctionTimerCallback final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit FunctionTimerCallback(std::function<void()> function)
      : mFunction(std::move(function)) {}
  nsresult Notify(nsITimer*) override {
    if (mFunction) mFunction();
    return NS_OK;
  }

 private:
  ~FunctionTimerCallback() = default;
  std::function<void()> mFunction;  // what each firing runs
};
NS_IMPL_ISUPPORTS(FunctionTimerCallback, nsITimerCallback)

}  // namespace

nsCOMPtr<nsIObserver> DovraneNewObserver(DovraneObserverFunction function) {
  // The nothrow new makes a failed allocation a null pointer for the caller to test.
  return nsCOMPtr<nsIObserver>(new (std::nothrow) FunctionObserver(std::move(function)));
}

nsCOMPtr<nsITimerCallback> DovraneNewTimerCallback(std::function<void()> function) {
  return nsCOMPtr<nsITimerCallback>(new (std::nothrow)
                                        FunctionTimerCallback(std::move(function)));
}

nsCOMPtr<nsITimer> DovraneStartTimer(std::uint32_t delayMs, bool repeating,
                                     std::function<void()> function) {
  nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID);
  nsCOMPtr<nsITimerCallback> callback = DovraneNewTimerCallback(std::move(function));
  // Tested together, so a missing callback never reaches InitWithCallback.
  if (!timer || !callback) return nullptr;
  if (NS_FAILED(timer->InitWithCallback(
          callback, delayMs,
          repeating ? nsITimer::TYPE_REPEATING_SLACK : nsITimer::TYPE_ONE_SHOT))) {
    return nullptr;
  }
  return timer;
}
