/*
 * Supplies the time that NS_Now reports: a fixed value while frozen, otherwise the system time
 * plus an offset. Each change wakes the event loop, so that a waiting loop works out again which
 * timers are due.
 */
#include "platform/threads/nsClock.h"

#include <atomic>

#include "platform/threads/internal/nsEventLoop.h"

namespace {

std::atomic<bool> sFrozen{false};
std::atomic<PRTime> sFixed{0};   // the time while frozen
std::atomic<PRTime> sOffset{0};  // added to the system time while running

}  // namespace

PRTime NS_Now() {
  if (sFrozen.load(std::memory_order_acquire)) return sFixed.load(std::memory_order_relaxed);
  return PR_Now() + sOffset.load(std::memory_order_relaxed);
}

void NS_FreezeClock(PRTime time) {
  // The value is stored before the flag; the release store paired with the acquire load in NS_Now
  // keeps a reader that sees the flag from missing the new time.
  sFixed.store(time, std::memory_order_relaxed);
  sFrozen.store(true, std::memory_order_release);
  nsEventLoop::Get().Wake();
}

void NS_SetClockOffset(PRTime offset) {
  sOffset.store(offset, std::memory_order_relaxed);
  sFrozen.store(false, std::memory_order_release);
  nsEventLoop::Get().Wake();
}

void NS_AdvanceClock(PRTime delta) {
  if (sFrozen.load(std::memory_order_acquire)) {
    sFixed.fetch_add(delta, std::memory_order_relaxed);
  } else {
    sOffset.fetch_add(delta, std::memory_order_relaxed);
  }
  nsEventLoop::Get().Wake();
}

void NS_ResetClock() { NS_SetClockOffset(0); }

bool NS_IsClockFrozen() { return sFrozen.load(std::memory_order_acquire); }
