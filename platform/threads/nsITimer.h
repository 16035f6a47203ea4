#ifndef NS_ITIMER_H
#define NS_ITIMER_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsITimerCallback;

#define NS_TIMER_CONTRACTID "@mozilla.org/timer;1"
// {e723b28b-d577-4948-8f80-e57ad5e4c818}
#define NS_TIMER_CID \
  { 0xe723b28b, 0xd577, 0x4948, { 0x8f, 0x80, 0xe5, 0x7a, 0xd5, 0xe4, 0xc8, 0x18 } }

// A timer of the main loop, on the clock of nsClock.h. Callbacks run on the
// main thread, from the loop (never inside the call that armed the timer).
// Timers due at the same time fire in the order they were armed.
//
// An armed timer keeps itself alive and holds its callback strongly; a
// one-shot timer drops the callback after it fires, Cancel drops it at once.
// The methods may be called from any thread, including from inside the
// timer's own callback.
class nsITimer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ITIMER_IID)

  // Fires once, `delay` ms after arming.
  static constexpr std::uint32_t TYPE_ONE_SHOT = 0;
  // Fires every `delay` ms, counted from the end of the previous callback.
  static constexpr std::uint32_t TYPE_REPEATING_SLACK = 1;
  // Fires every `delay` ms, counted from the previous due time (a late
  // callback does not shift the schedule; missed periods are not replayed).
  static constexpr std::uint32_t TYPE_REPEATING_PRECISE = 2;

  // Arms the timer (re-arming cancels what was armed before).
  // NS_ERROR_NULL_POINTER for a null callback, NS_ERROR_INVALID_ARG for an
  // unknown type; NS_ERROR_NOT_AVAILABLE after the main loop has shut down.
  virtual nsresult InitWithCallback(nsITimerCallback* callback, std::uint32_t delay,
                                    std::uint32_t type) = 0;
  // Disarms the timer and drops its callback; a disarmed timer may be
  // re-armed. Cancelling a disarmed timer is NS_OK.
  virtual nsresult Cancel() = 0;
  virtual nsresult GetDelay(std::uint32_t* delay) = 0;
  // An armed timer is re-armed `delay` ms from now.
  virtual nsresult SetDelay(std::uint32_t delay) = 0;
  virtual nsresult GetType(std::uint32_t* type) = 0;
  // NS_ERROR_INVALID_ARG for an unknown type. Changing a repeating timer's
  // type to one-shot inside its callback stops it after that callback.
  virtual nsresult SetType(std::uint32_t type) = 0;
  // A new reference to the callback, or null when the timer has none.
  virtual nsresult GetCallback(nsITimerCallback** callback) = 0;
};

#endif
