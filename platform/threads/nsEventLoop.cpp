#include "platform/threads/internal/nsEventLoop.h"

#include <algorithm>
#include <utility>

#include "platform/threads/nsClock.h"
#include "platform/threads/nsTimerImpl.h"

namespace {

// A repeating timer's next due time. Slack counts from the end of the
// callback; precise keeps the grid of the previous due time but does not
// replay periods that were missed while the loop was busy.
PRTime NextDue(std::uint32_t type, PRTime previousDue, std::uint32_t delayMs) {
  PRTime now = NS_Now();
  PRTime period = static_cast<PRTime>(delayMs) * PR_USEC_PER_MSEC;
  if (type != nsITimer::TYPE_REPEATING_PRECISE || period == 0) return now + period;
  PRTime next = previousDue + period;
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace

nsEventLoop& nsEventLoop::Get() {
  // Never destroyed: see the class comment.
  static nsEventLoop* sLoop = new nsEventLoop();
  return *sLoop;
}

nsEventLoop::nsEventLoop() : mMainThread(std::this_thread::get_id()) {}

nsresult nsEventLoop::Post(nsIRunnable* event) {
  if (!event) return NS_ERROR_NULL_POINTER;
  {
    Lock lock(mMutex);
    if (mShutdown) return NS_ERROR_NOT_AVAILABLE;
    mEvents.emplace_back(event);
  }
  mWake.notify_all();
  return NS_OK;
}

namespace {

// Wraps the event of a synchronous post so the poster learns that it ran.
class nsSyncEvent final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  nsSyncEvent(nsIRunnable* inner, nsEventLoop& loop) : mInner(inner), mLoop(loop) {}
  nsresult Run() override {
    mInner->Run();
    {
      std::lock_guard<std::mutex> lock(mLoop.Mutex());
      mDone = true;
    }
    mLoop.NotifySyncDone();
    return NS_OK;
  }
  bool mDone = false;  // guarded by the loop's mutex

 private:
  ~nsSyncEvent() override = default;
  nsCOMPtr<nsIRunnable> mInner;
  nsEventLoop& mLoop;
};

NS_IMPL_ISUPPORTS(nsSyncEvent, nsIRunnable)

}  // namespace

void nsEventLoop::NotifySyncDone() { mSyncDone.notify_all(); }

nsresult nsEventLoop::PostAndWait(nsIRunnable* event) {
  if (!event) return NS_ERROR_NULL_POINTER;
  if (IsMainThread()) {
    event->Run();
    return NS_OK;
  }
  nsCOMPtr<nsSyncEvent> sync = new nsSyncEvent(event, *this);
  Lock lock(mMutex);
  if (mShutdown) return NS_ERROR_NOT_AVAILABLE;
  std::uint64_t epoch = mEpoch;
  mEvents.emplace_back(sync.get());
  mWake.notify_all();
  mSyncDone.wait(lock, [&] { return sync->mDone || mEpoch != epoch; });
  bool done = sync->mDone;
  lock.unlock();
  return done ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

void nsEventLoop::PushTimer(nsTimerImpl* timer, PRTime due) {
  timer->mDue = due;
  timer->mInHeap = true;
  mHeap.push_back(TimerEntry{due, mNextSeq++, timer->mGeneration, nsCOMPtr<nsTimerImpl>(timer)});
  std::push_heap(mHeap.begin(), mHeap.end(), EntryLater{});
  ++mLiveTimers;
}

bool nsEventLoop::PeekLiveTimer(Graveyard& graveyard) {
  while (!mHeap.empty()) {
    TimerEntry& top = mHeap.front();
    if (top.mTimer->mInHeap && top.mTimer->mGeneration == top.mGeneration) return true;
    std::pop_heap(mHeap.begin(), mHeap.end(), EntryLater{});
    graveyard.emplace_back(static_cast<nsITimer*>(mHeap.back().mTimer.get()));
    mHeap.pop_back();
  }
  return false;
}

void nsEventLoop::CompactHeapIfStale(Graveyard& graveyard) {
  // Stale entries are skipped lazily; this bounds them to the number of live
  // ones, so a timer cancelled and re-armed over and over cannot grow the
  // heap. Amortised over the cancels that made them stale.
  std::size_t stale = mHeap.size() - mLiveTimers;
  if (stale <= 64 || stale <= mLiveTimers) return;
  auto live = std::partition(mHeap.begin(), mHeap.end(), [](const TimerEntry& entry) {
    return entry.mTimer->mInHeap && entry.mTimer->mGeneration == entry.mGeneration;
  });
  for (auto it = live; it != mHeap.end(); ++it) {
    graveyard.emplace_back(static_cast<nsITimer*>(it->mTimer.get()));
  }
  mHeap.erase(live, mHeap.end());
  std::make_heap(mHeap.begin(), mHeap.end(), EntryLater{});
}

nsresult nsEventLoop::ArmTimer(nsTimerImpl* timer, nsCOMPtr<nsITimerCallback>& callback,
                               std::uint32_t delay, std::uint32_t type) {
  Graveyard graveyard;  // released below, unlocked
  {
    Lock lock(mMutex);
    if (mShutdown) return NS_ERROR_NOT_AVAILABLE;
    if (timer->mInHeap) --mLiveTimers;
    ++timer->mGeneration;
    timer->mCallback.swap(callback);
    timer->mDelay = delay;
    timer->mType = type;
    timer->mArmed = true;
    PushTimer(timer, NS_Now() + static_cast<PRTime>(delay) * PR_USEC_PER_MSEC);
    // Re-arming an armed timer left its old entry stale.
    CompactHeapIfStale(graveyard);
  }
  mWake.notify_all();
  return NS_OK;
}

void nsEventLoop::CancelTimer(nsTimerImpl* timer, nsCOMPtr<nsITimerCallback>& dropped) {
  Graveyard graveyard;
  Lock lock(mMutex);
  if (timer->mInHeap) --mLiveTimers;
  timer->mInHeap = false;
  timer->mArmed = false;
  ++timer->mGeneration;
  dropped.swap(timer->mCallback);
  CompactHeapIfStale(graveyard);
  lock.unlock();
}

void nsEventLoop::SetTimerDelay(nsTimerImpl* timer, std::uint32_t delay) {
  Graveyard graveyard;  // released below, unlocked
  {
    Lock lock(mMutex);
    timer->mDelay = delay;
    if (!timer->mArmed || mShutdown) return;
    if (timer->mInHeap) --mLiveTimers;
    ++timer->mGeneration;
    PushTimer(timer, NS_Now() + static_cast<PRTime>(delay) * PR_USEC_PER_MSEC);
    CompactHeapIfStale(graveyard);
  }
  mWake.notify_all();
}

std::size_t nsEventLoop::TimerHeapSize() {
  Lock lock(mMutex);
  return mHeap.size();
}

std::size_t nsEventLoop::EventCount() {
  Lock lock(mMutex);
  return mEvents.size();
}

void nsEventLoop::FireTopTimer(Lock& lock) {
  std::pop_heap(mHeap.begin(), mHeap.end(), EntryLater{});
  nsCOMPtr<nsTimerImpl> timer = std::move(mHeap.back().mTimer);
  mHeap.pop_back();
  --mLiveTimers;
  timer->mInHeap = false;
  const std::uint64_t generation = timer->mGeneration;
  const PRTime due = timer->mDue;
  nsCOMPtr<nsITimerCallback> callback;
  if (timer->mType == nsITimer::TYPE_ONE_SHOT) {
    // Disarmed before the call, so the callback may re-arm or cancel it;
    // the callback reference goes when the call is over.
    timer->mArmed = false;
    callback.swap(timer->mCallback);
  } else {
    callback = timer->mCallback;
  }
  lock.unlock();
  if (callback) callback->Notify(timer);
  nsCOMPtr<nsITimerCallback> dropped;
  lock.lock();
  // A repeating timer goes on unless its callback cancelled or re-armed it.
  if (timer->mArmed && !timer->mInHeap && timer->mGeneration == generation) {
    if (mShutdown || timer->mType == nsITimer::TYPE_ONE_SHOT) {
      timer->mArmed = false;
      ++timer->mGeneration;
      dropped.swap(timer->mCallback);
    } else {
      PushTimer(timer, NextDue(timer->mType, due, timer->mDelay));
    }
  }
  lock.unlock();
  callback = nullptr;
  dropped = nullptr;
  timer = nullptr;
  lock.lock();
}

void nsEventLoop::RunFrontEvent(Lock& lock) {
  nsCOMPtr<nsIRunnable> event = std::move(mEvents.front());
  mEvents.pop_front();
  lock.unlock();
  event->Run();
  event = nullptr;
  lock.lock();
}

bool nsEventLoop::TimerDue(PRTime now, std::uint64_t seqLimit, Graveyard& graveyard) {
  return PeekLiveTimer(graveyard) && mHeap.front().mDue <= now && mHeap.front().mSeq < seqLimit;
}

bool nsEventLoop::Step(Lock& lock, bool mayWait,
                       std::optional<std::chrono::steady_clock::time_point> waitUntil,
                       bool stopOnQuit) {
  for (;;) {
    Graveyard graveyard;
    bool timerReady = !mShutdown && TimerDue(NS_Now(), UINT64_MAX, graveyard);
    bool eventReady = !mEvents.empty();
    if (!graveyard.empty()) {
      lock.unlock();
      graveyard.clear();
      lock.lock();
      continue;  // the world may have changed while unlocked
    }
    if (timerReady && (!eventReady || mTimerTurn)) {
      mTimerTurn = false;
      FireTopTimer(lock);
      return true;
    }
    if (eventReady) {
      mTimerTurn = true;
      RunFrontEvent(lock);
      return true;
    }
    if (!mayWait || (stopOnQuit && mQuit)) return false;

    // Wait for a post or wake-up, bounded by the next timer (on a running
    // clock) and by the caller's limit.
    std::optional<std::chrono::steady_clock::time_point> until = waitUntil;
    if (!mShutdown && !NS_IsClockFrozen() && PeekLiveTimer(graveyard)) {
      PRTime remaining = std::max<PRTime>(0, mHeap.front().mDue - NS_Now());
      auto timerAt = std::chrono::steady_clock::now() + std::chrono::microseconds(remaining);
      if (!until || timerAt < *until) until = timerAt;
    }
    if (!graveyard.empty()) {
      lock.unlock();
      graveyard.clear();
      lock.lock();
      continue;
    }
    if (until) {
      if (mWake.wait_until(lock, *until) == std::cv_status::timeout && waitUntil &&
          std::chrono::steady_clock::now() >= *waitUntil) {
        return false;
      }
    } else {
      mWake.wait(lock);
    }
    // Loop: run what the wake-up brought, or wait again.
    if (waitUntil && std::chrono::steady_clock::now() >= *waitUntil) {
      mayWait = false;
    }
  }
}

bool nsEventLoop::ProcessNext(bool mayWait) {
  if (!IsMainThread()) return false;
  Lock lock(mMutex);
  return Step(lock, mayWait, std::nullopt, true);
}

nsresult nsEventLoop::ProcessPending() {
  if (!IsMainThread()) return NS_ERROR_UNEXPECTED;
  Lock lock(mMutex);
  // Only what is pending now: work these steps create waits for a later
  // pass, so a timer of delay 0 or an event that posts itself cannot keep
  // this call from returning.
  std::size_t eventsLeft = mEvents.size();
  const PRTime now = NS_Now();
  const std::uint64_t seqLimit = mNextSeq;
  for (;;) {
    bool progress = false;
    if (eventsLeft > 0 && !mEvents.empty()) {
      --eventsLeft;
      RunFrontEvent(lock);
      progress = true;
    }
    Graveyard graveyard;
    if (!mShutdown && TimerDue(now, seqLimit, graveyard)) {
      FireTopTimer(lock);
      progress = true;
    }
    if (!graveyard.empty()) {
      lock.unlock();
      graveyard.clear();
      lock.lock();
      progress = true;
    }
    if (!progress) break;
  }
  return NS_OK;
}

bool nsEventLoop::HasPendingEvents() {
  Graveyard graveyard;
  Lock lock(mMutex);
  bool pending = !mEvents.empty() || (!mShutdown && TimerDue(NS_Now(), UINT64_MAX, graveyard));
  lock.unlock();
  return pending;
}

bool nsEventLoop::HasPendingWork() {
  Lock lock(mMutex);
  return !mEvents.empty() || mLiveTimers > 0 || mHolds > 0;
}

nsresult nsEventLoop::Run(const std::function<bool()>& stopWhen) {
  if (!IsMainThread()) return NS_ERROR_UNEXPECTED;
  for (;;) {
    {
      Lock lock(mMutex);
      if (mQuit) {
        mQuit = false;
        return NS_OK;
      }
    }
    if (stopWhen ? stopWhen() : !HasPendingWork()) return NS_OK;
    Lock lock(mMutex);
    Step(lock, true, std::nullopt, true);
  }
}

bool nsEventLoop::ProcessUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  if (!IsMainThread()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    Lock lock(mMutex);
    Step(lock, true, deadline, false);
  }
}

void nsEventLoop::Quit() {
  {
    Lock lock(mMutex);
    mQuit = true;
  }
  mWake.notify_all();
}

void nsEventLoop::Hold() {
  Lock lock(mMutex);
  ++mHolds;
}

void nsEventLoop::ReleaseHold() {
  {
    Lock lock(mMutex);
    if (mHolds > 0) --mHolds;
  }
  mWake.notify_all();
}

void nsEventLoop::Wake() {
  { Lock lock(mMutex); }
  mWake.notify_all();
}

void nsEventLoop::Shutdown() {
  std::deque<nsCOMPtr<nsIRunnable>> events;
  std::vector<TimerEntry> heap;
  std::vector<nsCOMPtr<nsITimerCallback>> callbacks;
  {
    Lock lock(mMutex);
    mShutdown = true;
    ++mEpoch;
    events.swap(mEvents);
    heap.swap(mHeap);
    mLiveTimers = 0;
    for (TimerEntry& entry : heap) {
      nsTimerImpl* timer = entry.mTimer;
      if (!timer->mInHeap || timer->mGeneration != entry.mGeneration) continue;
      timer->mInHeap = false;
      timer->mArmed = false;
      ++timer->mGeneration;
      callbacks.emplace_back(std::move(timer->mCallback));
    }
  }
  mWake.notify_all();
  mSyncDone.notify_all();
  // Dropping these may run destructors that post or arm again: refused now.
  callbacks.clear();
  heap.clear();
  events.clear();
}

void nsEventLoop::Restart() {
  Lock lock(mMutex);
  mShutdown = false;
  mQuit = false;
  mHolds = 0;
}
