#ifndef NS_EVENT_LOOP_H
#define NS_EVENT_LOOP_H

#include <prtime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/threads/nsIRunnable.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsCOMPtr.h"

class nsTimerImpl;

// The main thread's loop: the event queue, the timer heap and the waiting.
// One instance per process, never destroyed (component libraries may still
// hold timers and events when static destructors run).
//
// Locking: mMutex guards everything here and the scheduling fields of every
// nsTimerImpl. No callback, Run or Release of outside objects happens while
// it is held: whatever must be released is moved out and dropped after
// unlocking.
class nsEventLoop {
 public:
  static nsEventLoop& Get();

  bool IsMainThread() const { return std::this_thread::get_id() == mMainThread.load(); }
  void SetMainThread() { mMainThread.store(std::this_thread::get_id()); }

  nsresult Post(nsIRunnable* event);
  nsresult PostAndWait(nsIRunnable* event);

  bool ProcessNext(bool mayWait);
  nsresult ProcessPending();
  bool HasPendingEvents();
  bool HasPendingWork();
  nsresult Run(const std::function<bool()>& stopWhen);
  bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void Quit();
  void Hold();
  void ReleaseHold();
  void Shutdown();
  void Restart();
  // The clock moved: a waiting loop recomputes what is due.
  void Wake();
  // A synchronous post has run.
  void NotifySyncDone();

  // Timer scheduling, called by nsTimerImpl. `callback` is swapped with the
  // timer's, so the caller drops the old one after the call.
  nsresult ArmTimer(nsTimerImpl* timer, nsCOMPtr<nsITimerCallback>& callback, std::uint32_t delay,
                    std::uint32_t type);
  // Disarms; the dropped callback is handed back through `dropped`.
  void CancelTimer(nsTimerImpl* timer, nsCOMPtr<nsITimerCallback>& dropped);
  // Re-arms an armed timer `delay` ms from now, or only records the delay.
  void SetTimerDelay(nsTimerImpl* timer, std::uint32_t delay);
  std::size_t TimerHeapSize();
  std::size_t EventCount();
  std::mutex& Mutex() { return mMutex; }

 private:
  nsEventLoop();

  struct TimerEntry {
    PRTime mDue;                   // when it fires, on NS_Now's clock
    std::uint64_t mSeq;            // scheduling order, breaks ties
    std::uint64_t mGeneration;     // the timer's generation when scheduled
    nsCOMPtr<nsTimerImpl> mTimer;  // keeps an armed timer alive
  };
  struct EntryLater {
    bool operator()(const TimerEntry& a, const TimerEntry& b) const {
      return a.mDue != b.mDue ? a.mDue > b.mDue : a.mSeq > b.mSeq;
    }
  };
  using Lock = std::unique_lock<std::mutex>;
  using Graveyard = std::vector<nsCOMPtr<nsISupports>>;

  // All below with mMutex held.
  void PushTimer(nsTimerImpl* timer, PRTime due);
  // Drops stale entries off the top; true when a live one is left.
  bool PeekLiveTimer(Graveyard& graveyard);
  void CompactHeapIfStale(Graveyard& graveyard);
  // Fires the top timer (live, due); unlocks around the callback and
  // returns locked.
  void FireTopTimer(Lock& lock);
  // Runs the front event; unlocks around it and returns locked.
  void RunFrontEvent(Lock& lock);
  bool TimerDue(PRTime now, std::uint64_t seqLimit, Graveyard& graveyard);
  // One step of work or one wait. `waitUntil`: give up the wait at this
  // real time; `stopOnQuit`: a quit request ends the wait.
  bool Step(Lock& lock, bool mayWait,
            std::optional<std::chrono::steady_clock::time_point> waitUntil, bool stopOnQuit);

  std::atomic<std::thread::id> mMainThread;
  std::mutex mMutex;
  std::condition_variable mWake;              // posts, clock moves, timer changes, quit, holds
  std::condition_variable mSyncDone;          // a synchronous post has run, or shut-down
  std::deque<nsCOMPtr<nsIRunnable>> mEvents;  // posted, not yet run
  std::vector<TimerEntry> mHeap;              // min-heap by (due, seq), with stale entries
  std::size_t mLiveTimers = 0;                // entries of mHeap that will fire
  std::uint64_t mNextSeq = 0;                 // next scheduling number
  std::uint64_t mEpoch = 0;                   // bumped by each shut-down
  int mHolds = 0;                             // NS_HoldMainLoop count
  bool mQuit = false;                         // a quit request not yet consumed
  bool mShutdown = false;                     // refuses new work
  bool mTimerTurn = false;                    // the next ready step prefers a timer

  friend class nsTimerImpl;
};

#endif
