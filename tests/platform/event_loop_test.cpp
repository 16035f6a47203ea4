/*
 * Checks the main-thread event loop together with its clock and timers: posting, pumping,
 * synchronous dispatch, quitting, shutdown and the event queue service. Work enters through
 * NS_DispatchToMainThread from any thread and runs when the main thread pumps, so state touched
 * only inside events needs no lock. Loop and clock are shared by the whole process, which is why
 * the fixture resets both after each test. Most timer tests freeze the clock and move it by hand,
 * so they do not depend on real time.
 */
#include "platform/threads/nsThreadUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/internal/nsEventLoop.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsEventQueueService.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsTimerImpl.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 10s;  // generous: only reached when something is broken

class EventLoopTest : public ::testing::Test {
 protected:
  // Some tests leave events queued that refer to their local variables, gone by now. Shutdown
  // drops these without running them, and the restart lets the next test post again. After the
  // shutdown test this is a second shutdown in a row.
  void TearDown() override {
    NS_ShutdownEventLoop();
    NS_RestartEventLoop();
    NS_ResetClock();
  }
  nsresult Post(std::function<void()> f) {
    return NS_DispatchToMainThread(NS_NewRunnableFunction(std::move(f)));
  }
};

// Counts its destruction, to show dropped events are released.
class CountedRunnable final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  CountedRunnable(int* runs, int* destroyed) : mRuns(runs), mDestroyed(destroyed) {}
  // Both counters belong to the test and must outlive the runnable; the destructor adds to the
  // second when the last reference goes.
  nsresult Run() override {
    ++*mRuns;
    return NS_OK;
  }

 private:
  ~CountedRunnable() override { ++*mDestroyed; }
  int* mRuns;
  int* mDestroyed;
};

NS_IMPL_ISUPPORTS(CountedRunnable, nsIRunnable)

class TickCallback final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit TickCallback(std::vector<std::string>* log) : mLog(log) {}
  nsresult Notify(nsITimer*) override {
    mLog->push_back("timer");
    return NS_OK;
  }

 private:
  ~TickCallback() override = default;
  std::vector<std::string>* mLog;
};

NS_IMPL_ISUPPORTS(TickCallback, nsITimerCallback)

nsCOMPtr<nsITimer> ArmTimer(nsITimerCallback* callback, std::uint32_t delay, std::uint32_t type) {
  // The delay is in milliseconds while the clock counts microseconds, so a delay of 50 is reached
  // by advancing 50 * PR_USEC_PER_MSEC.
  nsCOMPtr<nsITimer> timer;
  EXPECT_EQ(nsTimerConstructor(nullptr, NS_GET_IID(nsITimer), getter_AddRefs(timer)), NS_OK);
  EXPECT_EQ(timer->InitWithCallback(callback, delay, type), NS_OK);
  return timer;
}

TEST_F(EventLoopTest, EventsRunLaterAndInPostingOrder) {
  ASSERT_TRUE(NS_IsMainThread());
  std::vector<int> order;
  // `i` is captured by value, because the events run after the loop variable is gone.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Post([&order, i] { order.push_back(i); }), NS_OK);
  EXPECT_TRUE(order.empty()) << "a normal post never runs inside the dispatch";
  EXPECT_TRUE(NS_HasPendingEvents());
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(NS_HasPendingEvents());
  // With false the call does not wait, and its result says whether anything was run.
  EXPECT_FALSE(NS_ProcessNextEvent(false));
}

TEST_F(EventLoopTest, ProcessPendingEventsRunsOnlyWhatWasPending) {
  int runs = 0;
  // Each run posts the function again, so the queue is never empty. A pass that ran until the
  // queue was empty would not return; one that stops at what was pending gives one run per pass.
  std::function<void()> again = [&] {
    ++runs;
    Post(again);
  };
  ASSERT_EQ(Post(again), NS_OK);
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(runs, 2);
}

TEST_F(EventLoopTest, RefusesBadDispatches) {
  EXPECT_EQ(NS_DispatchToMainThread(nullptr), NS_ERROR_NULL_POINTER);
  // An unknown flag is refused and not treated as a normal post, as the empty queue below shows.
  EXPECT_EQ(NS_DispatchToMainThread(NS_NewRunnableFunction([] {}), 7), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(NS_HasPendingEvents());
}

TEST_F(EventLoopTest, PostFromWorkerWakesTheWaitingLoop) {
  // Written by the worker and therefore atomic. `ran` is set in an event and read by the
  // predicate, both on the main thread.
  std::atomic<bool> posted{false};
  bool ran = false;
  std::thread worker([&] {
    EXPECT_FALSE(NS_IsMainThread());
    EXPECT_EQ(Post([&] { ran = NS_IsMainThread(); }), NS_OK);
    posted = true;
  });
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return ran; }, kDeadline));
  worker.join();
  // Checked only after the join: the event may run before the worker gets from its post to the
  // assignment.
  EXPECT_TRUE(posted);
}

TEST_F(EventLoopTest, SynchronousDispatch) {
  // On the main thread it runs inside the call.
  bool ran = false;
  ASSERT_EQ(NS_DispatchToMainThread(NS_NewRunnableFunction([&] { ran = true; }),
                                    nsIEventTarget::DISPATCH_SYNC),
            NS_OK);
  EXPECT_TRUE(ran);

  // From a worker it returns only after the main thread ran it.
  std::atomic<bool> returned{false};
  // Needs no atomic for the worker's check: the main thread writes it before the synchronous call
  // returns.
  bool ranOnMain = false;
  std::thread worker([&] {
    EXPECT_EQ(
        NS_DispatchToMainThread(NS_NewRunnableFunction([&] { ranOnMain = NS_IsMainThread(); }),
                                nsIEventTarget::DISPATCH_SYNC),
        NS_OK);
    EXPECT_TRUE(ranOnMain);
    returned = true;
  });
  // The loop learns of work only through posts: wait for the run itself, then
  // for the worker to return from its call.
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return ranOnMain; }, kDeadline));
  // The join has to follow the pumping. The worker sits in its synchronous call until this thread
  // runs the event, so joining first would leave both waiting for each other.
  worker.join();
  EXPECT_TRUE(returned);
}

TEST_F(EventLoopTest, PumpingOffTheMainThreadDoesNothing) {
  // Gives the worker something it could run by mistake; the event must still be pending at the
  // end.
  ASSERT_EQ(Post([] {}), NS_OK);
  std::thread worker([] {
    EXPECT_EQ(NS_ProcessPendingEvents(), NS_ERROR_UNEXPECTED);
    // Returns at once even though waiting is allowed.
    EXPECT_FALSE(NS_ProcessNextEvent(true));
    EXPECT_EQ(NS_RunMainLoop(), NS_ERROR_UNEXPECTED);
    EXPECT_FALSE(NS_ProcessEventsUntil([] { return false; }, 1s));
  });
  worker.join();
  EXPECT_TRUE(NS_HasPendingEvents());
}

TEST_F(EventLoopTest, RunMainLoopStopsWhenWorkRunsOut) {
  // The timer is due at 50 ms on a clock standing at 0. The event moves the clock there, the timer
  // fires next, and with neither events nor timers left the run returns by itself.
  NS_FreezeClock(0);
  std::vector<std::string> log;
  nsCOMPtr<TickCallback> tick = new TickCallback(&log);
  nsCOMPtr<nsITimer> timer = ArmTimer(tick, 50, nsITimer::TYPE_ONE_SHOT);
  ASSERT_EQ(Post([&] {
              log.push_back("event");
              // A frozen clock reaches the timer only when moved.
              NS_AdvanceClock(50 * PR_USEC_PER_MSEC);
            }),
            NS_OK);
  EXPECT_TRUE(NS_HasPendingWork());
  ASSERT_EQ(NS_RunMainLoop(), NS_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"event", "timer"}));
  EXPECT_FALSE(NS_HasPendingWork());
}

TEST_F(EventLoopTest, RunMainLoopWithPredicateWaitsForWorkers) {
  int results = 0;
  // Taken before the worker starts; otherwise the loop could find no work and return before the
  // first post. The release is itself posted, so it runs behind the three results.
  NS_HoldMainLoop();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) Post([&] { ++results; });
    Post([] { NS_ReleaseMainLoop(); });
  });
  // The hold keeps the loop running until the worker's last post.
  ASSERT_EQ(NS_RunMainLoop(), NS_OK);
  worker.join();
  EXPECT_EQ(results, 3);

  std::thread second([&] { Post([&] { results = 10; }); });
  // Needs no hold: with a predicate the loop waits for the condition even while its queue is
  // empty.
  ASSERT_EQ(NS_RunMainLoop([&] { return results == 10; }), NS_OK);
  second.join();
}

TEST_F(EventLoopTest, QuitStopsARunningLoopFromAnyThread) {
  // The loop waits on a predicate that never holds until a worker quits it.
  std::thread worker([] { NS_QuitMainLoop(); });
  // The worker may quit before this run has begun, so an early request must not be lost.
  ASSERT_EQ(NS_RunMainLoop([] { return false; }), NS_OK);
  worker.join();

  // A quit from inside an event stops the run after that event; later
  // events stay queued.
  int runs = 0;
  Post([&] {
    ++runs;
    NS_QuitMainLoop();
  });
  Post([&] { ++runs; });
  ASSERT_EQ(NS_RunMainLoop([] { return false; }), NS_OK);
  // A count of 0 would mean that the first quit had lingered and stopped this run too; 2 would
  // mean that the loop went on after the quit.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(NS_HasPendingEvents());
}

TEST_F(EventLoopTest, TimersAndEventsTakeTurns) {
  NS_FreezeClock(0);
  std::vector<std::string> log;
  nsCOMPtr<TickCallback> tick = new TickCallback(&log);
  // Always due: a zero-delay repeating timer must not starve the events.
  nsCOMPtr<nsITimer> timer = ArmTimer(tick, 0, nsITimer::TYPE_REPEATING_SLACK);
  for (int i = 0; i < 3; ++i) Post([&] { log.push_back("event"); });
  // The clock stands still and the timer is due again after each firing. If it always went first,
  // these six steps would log six timer entries and no event.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(NS_ProcessNextEvent(false));
  int events = 0;
  int timers = 0;
  for (const std::string& entry : log) (entry == "event" ? events : timers)++;
  EXPECT_EQ(events, 3);
  EXPECT_EQ(timers, 3);
  // The callback writes into the local log, so the timer is stopped before that goes away.
  ASSERT_EQ(timer->Cancel(), NS_OK);
}

TEST_F(EventLoopTest, MovingTheFrozenClockWakesALoopWaitingForATimer) {
  NS_FreezeClock(0);
  std::vector<std::string> log;
  nsCOMPtr<TickCallback> tick = new TickCallback(&log);
  nsCOMPtr<nsITimer> timer = ArmTimer(tick, 1000, nsITimer::TYPE_ONE_SHOT);
  // The loop may already be asleep when the clock moves. Without a wake-up from NS_AdvanceClock it
  // would sleep on, since frozen time does not pass by itself.
  std::thread worker([] { NS_AdvanceClock(1000 * PR_USEC_PER_MSEC); });
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return !log.empty(); }, kDeadline));
  worker.join();
  EXPECT_EQ(NS_Now(), 1000 * PR_USEC_PER_MSEC);
}

TEST_F(EventLoopTest, RunningClockFiresTimersByWaiting) {
  // A short real wait: the loop sleeps until the timer's due time, no polling.
  std::vector<std::string> log;
  nsCOMPtr<TickCallback> tick = new TickCallback(&log);
  nsCOMPtr<nsITimer> timer = ArmTimer(tick, 5, nsITimer::TYPE_ONE_SHOT);
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return !log.empty(); }, kDeadline));
}

TEST_F(EventLoopTest, ClockHooks) {
  NS_FreezeClock(123);
  EXPECT_TRUE(NS_IsClockFrozen());
  EXPECT_EQ(NS_Now(), 123);
  // A negative step is allowed and moves the clock back, 123 - 23 = 100.
  NS_AdvanceClock(-23);
  EXPECT_EQ(NS_Now(), 100);

  const PRTime day = 86'400LL * PR_USEC_PER_SEC;
  // Setting an offset also ends the freeze: the clock runs again, one day ahead.
  NS_SetClockOffset(day);
  EXPECT_FALSE(NS_IsClockFrozen());
  PRTime ahead = NS_Now() - PR_Now();
  // The second of slack covers the time that passes between reading the two clocks.
  EXPECT_GE(ahead, day - PR_USEC_PER_SEC);
  EXPECT_LE(ahead, day);
  NS_ResetClock();
  EXPECT_LE(NS_Now() - PR_Now(), 0);
}

TEST_F(EventLoopTest, ShutdownDropsEventsAndReleasesSynchronousPosters) {
  int runs = 0;
  int destroyed = 0;
  ASSERT_EQ(NS_DispatchToMainThread(nsCOMPtr<nsIRunnable>(new CountedRunnable(&runs, &destroyed))),
            NS_OK);

  std::atomic<nsresult> syncResult{NS_OK};
  std::thread worker([&] {
    syncResult = NS_DispatchToMainThread(NS_NewRunnableFunction([&] { ++runs; }),
                                         nsIEventTarget::DISPATCH_SYNC);
  });
  // Wait, running nothing, until the worker's event is queued behind ours.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Counts the queue without pumping, because running an event here would spoil the test.
  while (nsEventLoop::Get().EventCount() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(nsEventLoop::Get().EventCount(), 2u);
  // Must come before the join: the worker is blocked in its synchronous post, and shutdown is what
  // lets it return, with NS_ERROR_NOT_AVAILABLE.
  NS_ShutdownEventLoop();
  worker.join();
  EXPECT_EQ(runs, 0);
  // The dropped event was released once without having run.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(syncResult.load(), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(NS_DispatchToMainThread(NS_NewRunnableFunction([] {})), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(NS_HasPendingWork());
}

TEST_F(EventLoopTest, EventQueueServiceHandsOutTheMainLoop) {
  nsCOMPtr<nsIEventQueueService> service;
  ASSERT_EQ(nsEventQueueServiceConstructor(nullptr, NS_GET_IID(nsIEventQueueService),
                                           getter_AddRefs(service)),
            NS_OK);
  nsCOMPtr<nsIEventQueue> ui;
  nsCOMPtr<nsIEventQueue> current;
  ASSERT_EQ(service->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(ui)), NS_OK);
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(current)), NS_OK);
  // On the main thread both ids lead to the same queue object.
  EXPECT_EQ(ui, current);
  EXPECT_EQ(service->GetThreadEventQueue(NS_UI_THREAD, nullptr), NS_ERROR_NULL_POINTER);

  bool ran = false;
  ASSERT_EQ(
      ui->Dispatch(NS_NewRunnableFunction([&] { ran = true; }), nsIEventTarget::DISPATCH_NORMAL),
      NS_OK);
  bool pending = false;
  ASSERT_EQ(ui->PendingEvents(&pending), NS_OK);
  EXPECT_TRUE(pending);
  ASSERT_EQ(ui->ProcessPendingEvents(), NS_OK);
  EXPECT_TRUE(ran);

  std::thread worker([&] {
    nsCOMPtr<nsIEventQueue> none;
    // A worker has no queue of its own, so the call fails and the pointer stays null; the UI queue
    // can still be reached from there.
    EXPECT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(none)),
              NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(none, nullptr);
    nsCOMPtr<nsIEventQueue> main;
    EXPECT_EQ(service->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(main)), NS_OK);
    // Starts as true, so the false below must come from the call.
    bool here = true;
    EXPECT_EQ(main->IsOnCurrentThread(&here), NS_OK);
    EXPECT_FALSE(here);
  });
  worker.join();
}

}  // namespace
