/*
 * Implements the timer component as a front for the main loop. Its methods check their arguments,
 * then let nsEventLoop arm, cancel or re-time the timer, or touch a field under the loop's mutex.
 * nsTimerConstructor makes new, unarmed timers for callers that ask by interface.
 */
#include "platform/threads/nsTimerImpl.h"

#include "platform/threads/internal/nsEventLoop.h"

NS_IMPL_ISUPPORTS(nsTimerImpl, nsITimer)

namespace {

bool KnownType(std::uint32_t type) {
  return type == nsITimer::TYPE_ONE_SHOT || type == nsITimer::TYPE_REPEATING_SLACK ||
         type == nsITimer::TYPE_REPEATING_PRECISE;
}

}  // namespace

nsresult nsTimerImpl::InitWithCallback(nsITimerCallback* callback, std::uint32_t delay,
                                       std::uint32_t type) {
  // Both checks come before the loop is called, so a refused call leaves an armed timer as it was.
  if (!callback) return NS_ERROR_NULL_POINTER;
  if (!KnownType(type)) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsITimerCallback> swapped = callback;
  // `swapped` leaves holding the previous callback, released here unlocked.
  return nsEventLoop::Get().ArmTimer(this, swapped, delay, type);
}

nsresult nsTimerImpl::Cancel() {
  // Outlives the loop call, so a callback reference put into it is released only as this method
  // returns.
  nsCOMPtr<nsITimerCallback> dropped;
  nsEventLoop::Get().CancelTimer(this, dropped);
  return NS_OK;
}

nsresult nsTimerImpl::GetDelay(std::uint32_t* delay) {
  if (!delay) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(nsEventLoop::Get().Mutex());
  *delay = mDelay;
  return NS_OK;
}

nsresult nsTimerImpl::SetDelay(std::uint32_t delay) {
  nsEventLoop::Get().SetTimerDelay(this, delay);
  return NS_OK;
}

nsresult nsTimerImpl::GetType(std::uint32_t* type) {
  if (!type) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(nsEventLoop::Get().Mutex());
  *type = mType;
  return NS_OK;
}

nsresult nsTimerImpl::SetType(std::uint32_t type) {
  if (!KnownType(type)) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> lock(nsEventLoop::Get().Mutex());
  mType = type;
  return NS_OK;
}

nsresult nsTimerImpl::GetCallback(nsITimerCallback** callback) {
  if (!callback) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(nsEventLoop::Get().Mutex());
  // Taking a reference under the mutex keeps the callback alive for the caller even if the timer
  // is cancelled right after; with no callback the caller receives null.
  nsCOMPtr<nsITimerCallback> held = mCallback;
  held.forget(callback);
  return NS_OK;
}

nsresult nsTimerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Holds the timer through QueryInterface; if that fails, dropping this reference destroys the
  // timer.
  nsCOMPtr<nsTimerImpl> timer = new (std::nothrow) nsTimerImpl();
  if (!timer) return NS_ERROR_OUT_OF_MEMORY;
  return timer->QueryInterface(iid, result);
}
