#ifndef DOVRANE_CALLBACKS_H
#define DOVRANE_CALLBACKS_H

#include <cstdint>
#include <functional>

#include "platform/services/nsIObserver.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsCOMPtr.h"

// Component callbacks around plain functions, for the program's own code
// that listens to the components. Main thread.

using DovraneObserverFunction =
    std::function<void(nsISupports* subject, const char* topic, const char16_t* data)>;

// An observer that calls `function` for every notification it hears.
nsCOMPtr<nsIObserver> DovraneNewObserver(DovraneObserverFunction function);

// A timer callback that calls `function` each time its timer fires.
nsCOMPtr<nsITimerCallback> DovraneNewTimerCallback(std::function<void()> function);

// A main-loop timer armed with `function`, firing once after `delayMs` or
// every `delayMs`; null when the loop takes no timers (shut down). Cancel
// it to stop it (a repeating timer keeps itself alive while armed).
nsCOMPtr<nsITimer> DovraneStartTimer(std::uint32_t delayMs, bool repeating,
                                     std::function<void()> function);

#endif
