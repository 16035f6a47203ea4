/*
 * Exercises the service that passes a topic's notifications to its registered observers.
 * RecordingObserver appends its name to a log shared through the fixture and can run an action
 * from inside its own call, which is how the tests change the registrations in the middle of a
 * notification. Notify clears that log, sends one notification and returns the names in call
 * order. Lifetimes are followed through a counter that the observers' destructor raises, so a test
 * can tell whether the service still holds a reference.
 */
#include "platform/services/nsObserverService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

using Log = std::vector<std::string>;

// Writes its name to the log when called, then runs its action (if any).
class RecordingObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  RecordingObserver(std::string name, Log* log, int* destroyed = nullptr)
      : mName(std::move(name)), mLog(log), mDestroyed(destroyed) {}

  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override {
    mLog->push_back(mName);
    // Kept as a bare pointer for comparison; it holds no reference, so it must not be followed
    // after the call.
    mLastSubject = subject;
    mLastTopic = topic;
    mLastData = data ? data : u"(null)";
    // The action may remove this observer, so the caller has to keep its own reference until
    // Observe returns.
    if (mAction) mAction();
    // Touch the object after the action: it must still be alive even when
    // the action dropped the service's reference to it.
    ++mCalls;
    return NS_OK;
  }

  std::string mName;
  Log* mLog;
  int* mDestroyed;
  std::function<void()> mAction;
  nsISupports* mLastSubject = nullptr;
  std::string mLastTopic;
  std::u16string mLastData;
  int mCalls = 0;

 private:
  // Private, so the object can end only through Release, not by a plain delete or on the stack.
  ~RecordingObserver() override {
    if (mDestroyed) ++*mDestroyed;
  }
};
NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver)

class ObserverServiceTest : public ::testing::Test {
 protected:
  nsCOMPtr<RecordingObserver> Make(const std::string& name) {
    return new RecordingObserver(name, &mLog, &mDestroyed);
  }
  // Returns a copy of the log, so a later call that clears it does not disturb a result already
  // taken.
  Log Notify(const char* topic = "topic") {
    mLog.clear();
    EXPECT_EQ(mService->NotifyObservers(nullptr, topic, nullptr), NS_OK);
    return mLog;
  }

  Log mLog;
  int mDestroyed = 0;
  // Declared after mLog and mDestroyed, and so destroyed before them: observers that die with the
  // service can still raise the counter.
  nsCOMPtr<nsObserverService> mService = new nsObserverService();
};

TEST_F(ObserverServiceTest, NotifiesInRegistrationOrderWithSubjectAndData) {
  auto a = Make("a"), b = Make("b"), c = Make("c"), other = Make("other");
  // Registered as b, a, c so that registration order differs from both creation and alphabetical
  // order.
  for (auto* observer : {b.get(), a.get(), c.get()}) {
    ASSERT_EQ(mService->AddObserver(observer, "topic", false), NS_OK);
  }
  ASSERT_EQ(mService->AddObserver(a, "topic", true), NS_OK);  // a second time: still once
  ASSERT_EQ(mService->AddObserver(other, "other topic", false), NS_OK);

  // Passed along as the subject but not registered, so its name must not turn up in the log.
  nsCOMPtr<RecordingObserver> subject = Make("subject");
  mLog.clear();
  ASSERT_EQ(mService->NotifyObservers(static_cast<nsIObserver*>(subject.get()), "topic", u"däta"),
            NS_OK);
  EXPECT_EQ(mLog, (Log{"b", "a", "c"}));
  EXPECT_EQ(c->mLastSubject, static_cast<nsIObserver*>(subject.get()));
  EXPECT_EQ(c->mLastTopic, "topic");
  EXPECT_EQ(c->mLastData, u"däta");
  EXPECT_EQ(Notify("nobody listens"), Log{});

  nsCOMPtr<nsISimpleEnumerator> observers;
  ASSERT_EQ(mService->EnumerateObservers("topic", getter_AddRefs(observers)), NS_OK);
  Log listed;
  bool more = false;
  while (NS_SUCCEEDED(observers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(observers->GetNext(getter_AddRefs(next)), NS_OK);
    // The enumerator hands out nsISupports, so the observer interface is queried first and the
    // downcast starts from that pointer.
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(next);
    listed.push_back(static_cast<RecordingObserver*>(observer.get())->mName);
  }
  EXPECT_EQ(listed, (Log{"b", "a", "c"}));
}

TEST_F(ObserverServiceTest, RefusesBadArgumentsAndUnknownRemovals) {
  auto a = Make("a");
  EXPECT_EQ(mService->AddObserver(nullptr, "topic", false), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mService->AddObserver(a, nullptr, false), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mService->NotifyObservers(nullptr, nullptr, nullptr), NS_ERROR_INVALID_ARG);
  // Removal fails unless this observer is registered under this very topic; the checks below try
  // another topic and a second removal.
  EXPECT_EQ(mService->RemoveObserver(a, "topic"), NS_ERROR_FAILURE);
  ASSERT_EQ(mService->AddObserver(a, "topic", false), NS_OK);
  EXPECT_EQ(mService->RemoveObserver(a, "another"), NS_ERROR_FAILURE);
  EXPECT_EQ(mService->RemoveObserver(a, "topic"), NS_OK);
  EXPECT_EQ(mService->RemoveObserver(a, "topic"), NS_ERROR_FAILURE);
  EXPECT_EQ(Notify(), Log{});
}

// What b does while it is being notified, and who hears this notification
// and the next one.
TEST_F(ObserverServiceTest, ChangesDuringANotificationSkipNoOneAndCallNoOneTwice) {
  struct Case {
    const char* name;
    std::function<void(nsObserverService*, RecordingObserver* a, RecordingObserver* b,
                       RecordingObserver* c, RecordingObserver* d)>
        action;
    Log first;
    Log second;
  };
  // The rule behind the lists: an observer removed before its turn is not called, and one added
  // during a notification waits for the next. When b removes c, the first log is a, b; when b
  // removes a, which has already been called, it is still a, b, c.
  const Case cases[] = {
      {"b removes itself", [](auto* s, auto*, auto* b, auto*, auto*) { s->RemoveObserver(b, "topic"); },
       {"a", "b", "c"}, {"a", "c"}},
      {"b removes a later one", [](auto* s, auto*, auto*, auto* c, auto*) { s->RemoveObserver(c, "topic"); },
       {"a", "b"}, {"a", "b"}},
      {"b removes an earlier one", [](auto* s, auto* a, auto*, auto*, auto*) { s->RemoveObserver(a, "topic"); },
       {"a", "b", "c"}, {"b", "c"}},
      {"b adds d", [](auto* s, auto*, auto*, auto*, auto* d) { s->AddObserver(d, "topic", false); },
       {"a", "b", "c"}, {"a", "b", "c", "d"}},
      {"b removes and re-adds itself",
       [](auto* s, auto*, auto* b, auto*, auto*) {
         // The new registration goes to the end and counts as added during this notification: b is
         // not called again now, and next time the order is a, c, b.
         s->RemoveObserver(b, "topic");
         s->AddObserver(b, "topic", false);
       },
       {"a", "b", "c"}, {"a", "c", "b"}},
      {"b removes everyone",
       [](auto* s, auto* a, auto* b, auto* c, auto*) {
         // By now a and b have been called and c has not, so the first log is a, b and the second
         // is empty.
         for (auto* o : {a, b, c}) s->RemoveObserver(o, "topic");
       },
       {"a", "b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so that no registrations carry over.
    mService = new nsObserverService();
    auto a = Make("a"), b = Make("b"), cc = Make("c"), d = Make("d");
    for (auto* observer : {a.get(), b.get(), cc.get()}) {
      ASSERT_EQ(mService->AddObserver(observer, "topic", false), NS_OK);
    }
    // Limits the change to the first notification, so the second log shows the result of one
    // change, not two.
    bool once = false;
    nsObserverService* service = mService.get();
    // Bare pointers, because a counted pointer to b inside b's own action would keep b alive for
    // good.
    RecordingObserver *ra = a, *rb = b, *rc = cc, *rd = d;
    b->mAction = [&once, &c, service, ra, rb, rc, rd] {
      if (once) return;
      once = true;
      c.action(service, ra, rb, rc, rd);
    };
    EXPECT_EQ(Notify(), c.first);
    EXPECT_EQ(Notify(), c.second);
    // The action refers to locals of this loop pass, while the service may hold b for longer.
    b->mAction = nullptr;
  }
}

TEST_F(ObserverServiceTest, AnObserverThatDropsItsLastReferenceSurvivesItsCall) {
  {
    auto lonely = Make("lonely");
    ASSERT_EQ(mService->AddObserver(lonely, "topic", false), NS_OK);
    // The action captures no reference, so once this block ends the service's reference is the
    // last one.
    RecordingObserver* raw = lonely;
    nsObserverService* service = mService;
    lonely->mAction = [service, raw] { service->RemoveObserver(raw, "topic"); };
  }
  EXPECT_EQ(mDestroyed, 0);  // the service holds it
  // RemoveObserver drops the registration while Observe is still running, and Observe then touches
  // mCalls. The count of 1 below shows that the object went afterwards, not during the call.
  EXPECT_EQ(Notify(), Log{"lonely"});
  EXPECT_EQ(mDestroyed, 1);  // gone once its call returned
}

TEST_F(ObserverServiceTest, ShutdownDropsEveryObserverAndRefusesNewOnes) {
  auto a = Make("a");
  // An observer that holds the service: a cycle only shut-down breaks.
  a->mAction = [keep = nsCOMPtr<nsObserverService>(mService)] {};
  ASSERT_EQ(mService->AddObserver(a, "one", false), NS_OK);
  ASSERT_EQ(mService->AddObserver(a, "two", false), NS_OK);
  // From here the object is held by its two registrations alone.
  a = nullptr;
  EXPECT_EQ(mDestroyed, 0);
  // Takes no argument, yet it reaches the service this test created itself.
  NS_ShutdownObserverService();
  EXPECT_EQ(mDestroyed, 1);
  // After shut-down, notifying still succeeds and calls no one, while adding is refused.
  EXPECT_EQ(Notify("one"), Log{});
  auto b = Make("b");
  EXPECT_EQ(mService->AddObserver(b, "one", false), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(ObserverServiceTest, OtherThreadsAreRefused) {
  auto a = Make("a");
  ASSERT_EQ(mService->AddObserver(a, "topic", false), NS_OK);
  nsresult notify = NS_OK, add = NS_OK, remove = NS_OK;
  // The results are stored and checked after join, which also makes reading them here free of a
  // race.
  std::thread worker([&] {
    notify = mService->NotifyObservers(nullptr, "topic", nullptr);
    add = mService->AddObserver(a, "other", false);
    remove = mService->RemoveObserver(a, "topic");
  });
  worker.join();
  EXPECT_EQ(notify, NS_ERROR_UNEXPECTED);
  EXPECT_EQ(add, NS_ERROR_UNEXPECTED);
  EXPECT_EQ(remove, NS_ERROR_UNEXPECTED);
  EXPECT_EQ(a->mCalls, 0);
  // The refused removal left a registered, and the refused calls did not disturb the service on
  // its own thread.
  EXPECT_EQ(Notify(), Log{"a"});
}

TEST_F(ObserverServiceTest, ConstructorRefusesAggregation) {
  void* result = nullptr;
  EXPECT_EQ(nsObserverServiceConstructor(mService, NS_GET_IID(nsIObserverService), &result),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(nsObserverServiceConstructor(nullptr, NS_GET_IID(nsIObserverService), &result), NS_OK);
  // The constructor returned a counted reference through a bare pointer, so it has to be released
  // by hand.
  static_cast<nsIObserverService*>(result)->Release();
}

}  // namespace
