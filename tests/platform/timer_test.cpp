/*
 * Tests timers against a frozen clock and the shared event loop. A test arms timers, moves the
 * clock with Advance, which also runs the events that have come due, and compares the names the
 * callbacks wrote to a log. Callbacks can carry an action that cancels, re-arms or spends clock
 * time, and a flag that shows when they are released. The loop outlives a single test, so each
 * teardown shuts it down and restarts it.
 */
#include "platform/threads/nsTimerImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/threads/internal/nsEventLoop.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

// Clock values are in microseconds while timer delays are in milliseconds; this factor converts
// between them.
constexpr PRTime kMs = PR_USEC_PER_MSEC;

// Appends its name to a shared log on each firing and then runs `mAction`.
class LoggingCallback final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  LoggingCallback(std::string name, std::vector<std::string>* log, bool* destroyed = nullptr)
      : mName(std::move(name)), mLog(log), mDestroyed(destroyed) {}
  // The name is logged before the action runs, so the log shows the firing even when the action
  // cancels or re-arms the timer.
  nsresult Notify(nsITimer* timer) override {
    EXPECT_NE(timer, nullptr);
    mLog->push_back(mName);
    if (mAction) mAction(timer);
    return NS_OK;
  }
  std::function<void(nsITimer*)> mAction;

 private:
  ~LoggingCallback() override {
    if (mDestroyed) *mDestroyed = true;
  }
  std::string mName;
  // Borrowed from the fixture, so the log must outlive each timer that still holds this callback.
  std::vector<std::string>* mLog;
  bool* mDestroyed;
};

NS_IMPL_ISUPPORTS(LoggingCallback, nsITimerCallback)

nsCOMPtr<nsITimer> NewTimer() {
  nsCOMPtr<nsITimer> timer;
  EXPECT_EQ(nsTimerConstructor(nullptr, NS_GET_IID(nsITimer), getter_AddRefs(timer)), NS_OK);
  return timer;
}

// Timers on a frozen clock: time moves only when the test says so.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { NS_FreezeClock(1'000'000 * kMs); }
  void TearDown() override {
    // Shutting down releases the callbacks of timers still armed, while the log they point to
    // exists. The restart is needed because a loop that has been shut down refuses to arm timers,
    // which would break the next test.
    NS_ShutdownEventLoop();
    NS_RestartEventLoop();
    NS_ResetClock();
  }
  // The clock jumps in a single step and events run afterwards, so a callback sees the time after
  // the jump and not its exact due time. Tests that care about the moment of firing use small
  // steps.
  void Advance(PRTime ms) {
    NS_AdvanceClock(ms * kMs);
    ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  }
  nsCOMPtr<LoggingCallback> Callback(const std::string& name, bool* destroyed = nullptr) {
    return new LoggingCallback(name, &mLog, destroyed);
  }
  std::vector<std::string> mLog;
};

TEST_F(TimerTest, FiresByDueTimeAndTiesInArmingOrder) {
  struct Arming {
    const char* name;
    std::uint32_t delay;
  };
  // Armed out of due order on purpose, with another timer between b1 and b2, so neither arming
  // order alone nor an unstable sort gives the expected log.
  const Arming armings[] = {{"c", 30}, {"a", 10}, {"b1", 20}, {"zero", 0}, {"b2", 20}, {"b3", 20}};
  std::vector<nsCOMPtr<nsITimer>> timers;
  for (const Arming& arming : armings) {
    timers.push_back(NewTimer());
    ASSERT_EQ(timers.back()->InitWithCallback(Callback(arming.name), arming.delay,
                                              nsITimer::TYPE_ONE_SHOT),
              NS_OK);
  }
  EXPECT_TRUE(mLog.empty()) << "a timer never fires inside InitWithCallback";

  struct Step {
    PRTime advance;
    std::vector<std::string> firedSoFar;
  };
  // The advances add up to 0, 9, 10, 25, 125 and 225 ms. Nothing new fires at 9 because "a" is due
  // at 10, and the last step shows that one-shot timers do not fire again.
  const Step steps[] = {
      {0, {"zero"}},
      {9, {"zero"}},
      {1, {"zero", "a"}},
      {15, {"zero", "a", "b1", "b2", "b3"}},
      {100, {"zero", "a", "b1", "b2", "b3", "c"}},
      {100, {"zero", "a", "b1", "b2", "b3", "c"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.advance);
    Advance(step.advance);
    EXPECT_EQ(mLog, step.firedSoFar);
  }
}

TEST_F(TimerTest, RepeatingTimersRescheduleByType) {
  // Each callback takes 30 ms of clock time. Slack counts the next period
  // from the callback's end, precise from the previous due time.
  struct Case {
    std::uint32_t type;
    std::vector<PRTime> firings;  // ms after arming, while the clock walks to 400
  };
  // Slack: the firing at 100 ends at 130, so the next is due at 230, and the one after that at 260
  // + 100 = 360. Precise: the due times stay on multiples of 100, whatever the callback takes.
  const Case cases[] = {
      {nsITimer::TYPE_REPEATING_SLACK, {100, 230, 360}},
      {nsITimer::TYPE_REPEATING_PRECISE, {100, 200, 300, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The clock is not reset between cases, so firings are measured from a new start.
    const PRTime start = NS_Now();
    std::vector<PRTime> firings;
    nsCOMPtr<LoggingCallback> callback = Callback("tick");
    callback->mAction = [&](nsITimer*) {
      firings.push_back((NS_Now() - start) / kMs);
      NS_AdvanceClock(30 * kMs);
    };
    nsCOMPtr<nsITimer> timer = NewTimer();
    ASSERT_EQ(timer->InitWithCallback(callback, 100, c.type), NS_OK);
    while (NS_Now() - start < 400 * kMs) Advance(1);
    EXPECT_EQ(firings, c.firings);
    // An armed timer stays alive without outside references, and its callback refers to locals of
    // this pass, so it must be disarmed before they go out of scope.
    ASSERT_EQ(timer->Cancel(), NS_OK);
  }
}

TEST_F(TimerTest, CancelStopsTheTimerAndDropsTheCallback) {
  bool destroyed = false;
  nsCOMPtr<nsITimer> timer = NewTimer();
  {
    nsCOMPtr<LoggingCallback> callback = Callback("never", &destroyed);
    ASSERT_EQ(timer->InitWithCallback(callback, 10, nsITimer::TYPE_REPEATING_SLACK), NS_OK);
  }
  EXPECT_FALSE(destroyed) << "an armed timer holds its callback";
  nsCOMPtr<nsITimerCallback> held;
  ASSERT_EQ(timer->GetCallback(getter_AddRefs(held)), NS_OK);
  EXPECT_NE(held, nullptr);
  // This extra reference has to go first; otherwise the callback would survive Cancel and the next
  // check would fail.
  held = nullptr;

  ASSERT_EQ(timer->Cancel(), NS_OK);
  EXPECT_TRUE(destroyed);
  ASSERT_EQ(timer->GetCallback(getter_AddRefs(held)), NS_OK);
  EXPECT_EQ(held, nullptr);
  Advance(100);
  EXPECT_TRUE(mLog.empty());
  EXPECT_EQ(timer->Cancel(), NS_OK) << "cancelling a disarmed timer";
  EXPECT_FALSE(NS_HasPendingWork());
}

TEST_F(TimerTest, OneShotDropsItsCallbackAfterFiringAndStaysAliveWhileArmed) {
  bool destroyed = false;
  {
    nsCOMPtr<nsITimer> timer = NewTimer();
    // The callback is handed over as a temporary, so the timer is its only holder and the flag
    // shows when the timer lets go of it.
    ASSERT_EQ(timer->InitWithCallback(Callback("once", &destroyed), 5, nsITimer::TYPE_ONE_SHOT),
              NS_OK);
  }  // the only reference the test had is gone; the armed timer lives on
  EXPECT_FALSE(destroyed);
  Advance(5);
  EXPECT_EQ(mLog, std::vector<std::string>{"once"});
  EXPECT_TRUE(destroyed);
  Advance(100);
  EXPECT_EQ(mLog.size(), 1u);
}

TEST_F(TimerTest, CallbackMayCancelOrRearmItsOwnTimer) {
  nsCOMPtr<nsITimer> repeating = NewTimer();
  nsCOMPtr<LoggingCallback> cancelling = Callback("repeat");
  int repeats = 0;
  cancelling->mAction = [&repeats](nsITimer* timer) {
    // Cancelling from inside the second call must also prevent the rescheduling that would follow
    // a repeating timer's callback.
    if (++repeats == 2) {
      EXPECT_EQ(timer->Cancel(), NS_OK);
    }
  };
  ASSERT_EQ(repeating->InitWithCallback(cancelling, 10, nsITimer::TYPE_REPEATING_SLACK), NS_OK);

  nsCOMPtr<nsITimer> oneShot = NewTimer();
  int rearms = 0;
  nsCOMPtr<LoggingCallback> rearming = Callback("again");
  // A plain pointer avoids a reference cycle: the callback owns its action, so an action holding a
  // counted reference to the callback would keep it alive forever.
  LoggingCallback* self = rearming;  // alive while it is being called
  rearming->mAction = [&rearms, self](nsITimer* timer) {
    if (++rearms < 3) {
      EXPECT_EQ(timer->InitWithCallback(self, 15, nsITimer::TYPE_ONE_SHOT), NS_OK);
    }
  };
  ASSERT_EQ(oneShot->InitWithCallback(rearming, 15, nsITimer::TYPE_ONE_SHOT), NS_OK);
  // From here on the timer is the holder, so it must keep the callback alive through the call even
  // while the action re-arms the same timer.
  rearming = nullptr;

  // Fifty ms in steps of 5: "repeat" fires at 10 and 20 and then cancels itself, "again" fires at
  // 15, 30 and 45.
  for (int i = 0; i < 10; ++i) Advance(5);
  EXPECT_EQ(mLog, (std::vector<std::string>{"repeat", "again", "repeat", "again", "again"}));
  EXPECT_EQ(rearms, 3);
  EXPECT_FALSE(NS_HasPendingWork());
}

TEST_F(TimerTest, ReinitReplacesTheArmedSchedule) {
  nsCOMPtr<nsITimer> timer = NewTimer();
  ASSERT_EQ(timer->InitWithCallback(Callback("first"), 100, nsITimer::TYPE_ONE_SHOT), NS_OK);
  ASSERT_EQ(timer->InitWithCallback(Callback("second"), 50, nsITimer::TYPE_REPEATING_SLACK), NS_OK);
  std::uint32_t value = 0;
  ASSERT_EQ(timer->GetDelay(&value), NS_OK);
  EXPECT_EQ(value, 50u);
  ASSERT_EQ(timer->GetType(&value), NS_OK);
  EXPECT_EQ(value, nsITimer::TYPE_REPEATING_SLACK);
  // Three separate steps are needed: a slack timer counts from the end of its callback, so one
  // jump of 150 ms would give a single firing. The replaced schedule was due at 100 ms and must
  // leave no entry.
  Advance(50);
  Advance(50);
  Advance(50);
  EXPECT_EQ(mLog, (std::vector<std::string>{"second", "second", "second"}));

  // SetDelay on an armed timer counts from now.
  Advance(20);
  // At 170 ms the next firing was due at 200; the new delay moves it to 180, so 179 is still
  // quiet.
  ASSERT_EQ(timer->SetDelay(10), NS_OK);
  Advance(9);
  EXPECT_EQ(mLog.size(), 3u);
  Advance(1);
  EXPECT_EQ(mLog.size(), 4u);
  // Turning a repeating timer into a one-shot stops it after the next firing.
  ASSERT_EQ(timer->SetType(nsITimer::TYPE_ONE_SHOT), NS_OK);
  // The firing already scheduled for 190 ms still comes and makes five; 200 ms adds none.
  Advance(10);
  Advance(10);
  EXPECT_EQ(mLog.size(), 5u);
}

TEST_F(TimerTest, RefusesBadArguments) {
  nsCOMPtr<nsITimer> timer = NewTimer();
  EXPECT_EQ(timer->InitWithCallback(nullptr, 1, nsITimer::TYPE_ONE_SHOT), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(timer->InitWithCallback(Callback("x"), 1, 3), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(timer->SetType(7), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(timer->GetDelay(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(timer->GetType(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(timer->GetCallback(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(NS_HasPendingWork());

  // Starts non-null so the check below proves that the constructor clears the result when it
  // refuses.
  void* raw = &raw;
  EXPECT_EQ(nsTimerConstructor(timer, NS_GET_IID(nsITimer), &raw), NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(TimerTest, ShutdownDisarmsEveryTimerAndRefusesNewOnes) {
  bool destroyed = false;
  nsCOMPtr<nsITimer> timer = NewTimer();
  ASSERT_EQ(timer->InitWithCallback(Callback("t", &destroyed), 10, nsITimer::TYPE_REPEATING_SLACK),
            NS_OK);
  // Teardown calls this again, so shutting down twice in a row has to work.
  NS_ShutdownEventLoop();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(timer->InitWithCallback(Callback("late"), 1, nsITimer::TYPE_ONE_SHOT),
            NS_ERROR_NOT_AVAILABLE);
  Advance(100);
  EXPECT_TRUE(mLog.empty());
}

TEST_F(TimerTest, CancelledEntriesDoNotPileUp) {
  nsCOMPtr<nsITimer> timer = NewTimer();
  nsCOMPtr<LoggingCallback> callback = Callback("x");
  // The clock stands still, so no entry ever comes due and leaves the heap that way; the bound
  // holds only if cancelled entries are cleared out by other means.
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_EQ(timer->InitWithCallback(callback, 1000, nsITimer::TYPE_ONE_SHOT), NS_OK);
    ASSERT_EQ(timer->Cancel(), NS_OK);
  }
  EXPECT_LE(nsEventLoop::Get().TimerHeapSize(), 200u);
}

// A watchdog re-armed on every bit of progress: each re-arming leaves the
// old entry stale, and those must not pile up either.
TEST_F(TimerTest, RearmingAnArmedTimerDoesNotPileUpEntries) {
  struct Case {
    const char* name;
    std::function<nsresult(nsITimer*, nsITimerCallback*)> rearm;
  };
  const Case cases[] = {
      {"InitWithCallback",
       [](nsITimer* timer, nsITimerCallback* callback) {
         return timer->InitWithCallback(callback, 1000, nsITimer::TYPE_ONE_SHOT);
       }},
      {"SetDelay", [](nsITimer* timer, nsITimerCallback*) { return timer->SetDelay(1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsITimer> timer = NewTimer();
    nsCOMPtr<LoggingCallback> callback = Callback(c.name);
    ASSERT_EQ(timer->InitWithCallback(callback, 1000, nsITimer::TYPE_ONE_SHOT), NS_OK);
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(c.rearm(timer, callback), NS_OK);
    EXPECT_LE(nsEventLoop::Get().TimerHeapSize(), 200u);
    // Still armed once, for the last schedule.
    Advance(999);
    EXPECT_TRUE(mLog.empty());
    Advance(1);
    // One entry, although the timer was scheduled 10,001 times for the same due time: the replaced
    // schedules must not fire.
    EXPECT_EQ(mLog, std::vector<std::string>{c.name});
    mLog.clear();
  }
}

}  // namespace
