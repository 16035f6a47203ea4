#ifndef NS_TIMER_IMPL_H
#define NS_TIMER_IMPL_H

#include <prtime.h>

#include <cstdint>

#include "platform/threads/nsITimer.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The main loop's timer ("@mozilla.org/timer;1"). The scheduling state
// lives here but belongs to the loop: every field below is guarded by the
// loop's mutex. Cancelling bumps the generation, which turns the heap entry
// into a stale one that the loop skips (no search of the heap).
class nsTimerImpl final : public nsITimer {
 public:
  NS_DECL_ISUPPORTS
  nsTimerImpl() = default;

  nsresult InitWithCallback(nsITimerCallback* callback, std::uint32_t delay,
                            std::uint32_t type) override;
  nsresult Cancel() override;
  nsresult GetDelay(std::uint32_t* delay) override;
  nsresult SetDelay(std::uint32_t delay) override;
  nsresult GetType(std::uint32_t* type) override;
  nsresult SetType(std::uint32_t type) override;
  nsresult GetCallback(nsITimerCallback** callback) override;

 private:
  ~nsTimerImpl() override = default;

  nsCOMPtr<nsITimerCallback> mCallback;  // held while armed
  std::uint32_t mDelay = 0;              // ms
  std::uint32_t mType = TYPE_ONE_SHOT;
  std::uint64_t mGeneration = 0;  // matches the live heap entry, if any
  PRTime mDue = 0;                // due time of the live entry or of the firing
  bool mArmed = false;            // armed (in the heap, or firing and repeating)
  bool mInHeap = false;           // has a live heap entry

  friend class nsEventLoop;
};

nsresult nsTimerConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
