#ifndef NS_IEVENT_TARGET_H
#define NS_IEVENT_TARGET_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRunnable;

// Something that runs posted work on one thread.
class nsIEventTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTTARGET_IID)

  // Queue the event and return at once; it runs later, never inside Dispatch.
  static constexpr std::uint32_t DISPATCH_NORMAL = 0;
  // Return after the event has run. Called on the target's own thread the
  // event runs straight away, inside Dispatch.
  static constexpr std::uint32_t DISPATCH_SYNC = 1;

  // The target takes a reference to `event` and drops it after the run.
  // May be called from any thread. NS_ERROR_NULL_POINTER for a null event,
  // NS_ERROR_INVALID_ARG for unknown flags, NS_ERROR_NOT_AVAILABLE when the
  // target no longer accepts work (it has shut down; the event does not run).
  virtual nsresult Dispatch(nsIRunnable* event, std::uint32_t flags) = 0;
  // Whether the calling thread is the target's thread.
  virtual nsresult IsOnCurrentThread(bool* result) = 0;
};

#endif
