/*
 * Checks that calls made on a proxy reach the real object on the main thread, with the right
 * arguments, order and result. The fixture makes a proxy manager and fetches the UI thread's event
 * queue, and its Proxy helper wraps an object for one interface. An asynchronous call only queues
 * an event, so the tests look at the recording objects both before and after running the pending
 * events. A synchronous call from a worker waits for its result, so the main thread has to process
 * events before it joins that worker. The last tests cover an interface with an out argument and a
 * proxy class registered for a limited scope.
 */
#include "platform/threads/nsProxyObjectManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsEventQueueService.h"
#include "platform/threads/nsProxyObject.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"

namespace {

using namespace std::chrono_literals;
// Limits how long the main thread waits for calls coming from a worker.
constexpr auto kDeadline = 10s;

// Records each notification and the thread it arrived on.
class RecordingObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit RecordingObserver(std::atomic<bool>* destroyedOnMain = nullptr)
      : mDestroyedOnMain(destroyedOnMain) {}
  // Each call becomes one "topic|data" string, with a null argument written as "(null)" so that it
  // can be told from an empty text. The lists have no lock: the tests read them on the main
  // thread, which is also where the proxies are expected to run this method.
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override {
    mCalls.push_back(std::string(topic ? topic : "(null)") + "|" +
                     (data ? NS_ConvertUTF16toUTF8(data) : std::string("(null)")));
    // Takes a reference, so the subject stays alive for checks made after the call.
    mSubjects.emplace_back(subject);
    // Overwritten by each call, so it tells only about the latest one.
    mOnMain = NS_IsMainThread();
    return NS_ERROR_ABORT;  // a distinctive result, for the synchronous case
  }
  std::vector<std::string> mCalls;
  std::vector<nsCOMPtr<nsISupports>> mSubjects;
  bool mOnMain = false;

 private:
  ~RecordingObserver() override {
    // Runs on whichever thread drops the last reference, which is what the release test needs to
    // find out.
    if (mDestroyedOnMain) *mDestroyedOnMain = NS_IsMainThread();
  }
  // Borrowed and may be null. The flag has to outlive the observer, since the destructor writes to
  // it, and it is atomic because that may happen on another thread.
  std::atomic<bool>* mDestroyedOnMain;
};

NS_IMPL_ISUPPORTS(RecordingObserver, nsIObserver)

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsProxyObjectManagerConstructor(nullptr, NS_GET_IID(nsIProxyObjectManager),
                                              getter_AddRefs(mManager)),
              NS_OK);
    nsCOMPtr<nsIEventQueueService> service;
    ASSERT_EQ(nsEventQueueServiceConstructor(nullptr, NS_GET_IID(nsIEventQueueService),
                                             getter_AddRefs(service)),
              NS_OK);
    ASSERT_EQ(service->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(mUIQueue)), NS_OK);
  }
  void TearDown() override {
    // Runs what is still queued before the loop is shut down. The restart then gives the next test
    // a working loop.
    ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
    NS_ShutdownEventLoop();
    NS_RestartEventLoop();
  }
  // T gives both the interface id asked for and the type of the returned pointer, so the two
  // cannot differ. On failure the result is null and the test is marked as failed but goes on,
  // which is why several callers assert that the proxy is not null before using it.
  template <typename T>
  nsCOMPtr<T> Proxy(nsISupports* object, std::int32_t flags) {
    nsCOMPtr<T> proxy;
    EXPECT_EQ(
        mManager->GetProxyForObject(mUIQueue, NS_GET_IID(T), object, flags, getter_AddRefs(proxy)),
        NS_OK);
    return proxy;
  }
  nsCOMPtr<nsIProxyObjectManager> mManager;
  nsCOMPtr<nsIEventQueue> mUIQueue;
};

TEST_F(ProxyTest, AsynchronousCallIsPostedWithCopiedArguments) {
  nsCOMPtr<RecordingObserver> real = new RecordingObserver();
  // Both flag sets must behave alike here: although the caller is already on the main thread, an
  // asynchronous call is queued and not run in place.
  for (std::int32_t flags : {PROXY_ASYNC, PROXY_ASYNC | PROXY_ALWAYS}) {
    SCOPED_TRACE(flags);
    real->mCalls.clear();
    nsCOMPtr<nsIObserver> proxy = Proxy<nsIObserver>(real, flags);
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(static_cast<nsIObserver*>(proxy), static_cast<nsIObserver*>(real));
    {
      std::string topic = "urn:test:topic";
      std::u16string data = u"payload";
      nsCOMPtr<nsISupports> subject = new RecordingObserver();
      // NS_OK here means no more than that the call was posted. The observer's own NS_ERROR_ABORT
      // cannot come back, as it has not run yet.
      EXPECT_EQ(proxy->Observe(subject, topic.c_str(), data.c_str()), NS_OK);
      EXPECT_EQ(proxy->Observe(nullptr, "second", nullptr), NS_OK);
      EXPECT_TRUE(real->mCalls.empty()) << "never called inside the caller";
      topic.assign("overwritten");
      data.assign(u"overwritten");
    }  // the caller's texts and subject are gone before the call runs
    ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
    EXPECT_EQ(real->mCalls, (std::vector<std::string>{"urn:test:topic|payload", "second|(null)"}));
    EXPECT_NE(real->mSubjects.at(0), nullptr);
    EXPECT_TRUE(real->mOnMain);
  }
}

TEST_F(ProxyTest, SynchronousCallOnTheMainThreadGoesStraightThrough) {
  nsCOMPtr<RecordingObserver> real = new RecordingObserver();
  // With PROXY_ALWAYS a proxy is used even though the caller is already on the target thread. The
  // call must then run in place, since waiting for an event that this same thread has to process
  // would never end.
  nsCOMPtr<nsIObserver> proxy = Proxy<nsIObserver>(real, PROXY_SYNC | PROXY_ALWAYS);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->Observe(nullptr, "now", u"x"), NS_ERROR_ABORT) << "the object's own result";
  EXPECT_EQ(real->mCalls, std::vector<std::string>{"now|x"});
  EXPECT_FALSE(NS_HasPendingEvents());
}

TEST_F(ProxyTest, CallsFromAWorkerRunOnTheMainThread) {
  nsCOMPtr<RecordingObserver> real = new RecordingObserver();
  nsCOMPtr<nsIObserver> sync = Proxy<nsIObserver>(real, PROXY_SYNC);
  nsCOMPtr<nsIObserver> async = Proxy<nsIObserver>(real, PROXY_ASYNC);
  // Starts as NS_OK so that the NS_ERROR_ABORT checked below must have come back through the
  // synchronous call.
  std::atomic<nsresult> syncResult{NS_OK};
  // The asynchronous call is posted first and the synchronous one then blocks the worker, so the
  // expected order of the two records is fixed.
  std::thread worker([&] {
    EXPECT_EQ(async->Observe(nullptr, "async", nullptr), NS_OK);
    syncResult = sync->Observe(nullptr, "sync", nullptr);
  });
  // Has to come before the join: the worker is held in its synchronous call until this thread runs
  // the event, so joining first would deadlock.
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return real->mCalls.size() == 2; }, kDeadline));
  worker.join();
  EXPECT_EQ(syncResult.load(), NS_ERROR_ABORT);
  EXPECT_EQ(real->mCalls, (std::vector<std::string>{"async|(null)", "sync|(null)"}));
  EXPECT_TRUE(real->mOnMain);
}

TEST_F(ProxyTest, ProxyDroppedOnAWorkerReleasesTheObjectOnTheMainThread) {
  std::atomic<bool> destroyedOnMain{false};
  // No pointer to the observer is kept here, so the proxy holds the only lasting reference and
  // dropping it decides when the observer dies.
  nsCOMPtr<nsIObserver> proxy =
      Proxy<nsIObserver>(new RecordingObserver(&destroyedOnMain), PROXY_ASYNC);
  // The proxy is moved into the lambda, which leaves this thread without a reference. Assigning
  // null then releases it on the worker, and mutable is what allows that assignment.
  std::thread worker([moved = std::move(proxy)]() mutable { moved = nullptr; });
  worker.join();
  // False could mean either still alive or destroyed on the worker. The true seen after the events
  // have run settles it, since the destructor runs once.
  EXPECT_FALSE(destroyedOnMain);
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  EXPECT_TRUE(destroyedOnMain);
}

TEST_F(ProxyTest, ProxyAnswersOnlyItsInterface) {
  nsCOMPtr<nsIObserver> proxy = Proxy<nsIObserver>(new RecordingObserver(), PROXY_SYNC);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(proxy);
  EXPECT_NE(identity, nullptr);
  nsCOMPtr<nsIObserverService> other;
  EXPECT_EQ(proxy->QueryInterface(NS_GET_IID(nsIObserverService), getter_AddRefs(other)),
            NS_NOINTERFACE);
}

TEST_F(ProxyTest, RefusesWhatItCannotProxy) {
  nsCOMPtr<nsIObserver> real = new RecordingObserver();
  struct Case {
    const char* what;
    nsIEventQueue* queue;
    nsIID iid;
    nsISupports* object;
    std::int32_t flags;
    nsresult expected;
  };
  // The first five rows fail on the arguments alone. In the last two, the observer implements
  // neither interface, yet the errors differ: nsIObserverService has a proxy class, so the object
  // is asked and gives NS_NOINTERFACE, while nsISimpleEnumerator has none and gives
  // NS_ERROR_NOT_IMPLEMENTED. The missing class is thus reported ahead of the missing interface.
  const Case cases[] = {
      {"null queue", nullptr, NS_GET_IID(nsIObserver), real, PROXY_SYNC, NS_ERROR_NULL_POINTER},
      {"null object", mUIQueue, NS_GET_IID(nsIObserver), nullptr, PROXY_SYNC,
       NS_ERROR_NULL_POINTER},
      {"no mode", mUIQueue, NS_GET_IID(nsIObserver), real, PROXY_ALWAYS, NS_ERROR_INVALID_ARG},
      {"both modes", mUIQueue, NS_GET_IID(nsIObserver), real, PROXY_SYNC | PROXY_ASYNC,
       NS_ERROR_INVALID_ARG},
      {"unknown bit", mUIQueue, NS_GET_IID(nsIObserver), real, PROXY_SYNC | 8,
       NS_ERROR_INVALID_ARG},
      {"object lacks the interface", mUIQueue, NS_GET_IID(nsIObserverService), real, PROXY_SYNC,
       NS_NOINTERFACE},
      {"no proxy class", mUIQueue, NS_GET_IID(nsISimpleEnumerator), real, PROXY_SYNC,
       NS_ERROR_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as its own address, a handy non-null value, so the null check below proves that the
    // manager clears the result on failure.
    void* result = &result;
    EXPECT_EQ(mManager->GetProxyForObject(c.queue, c.iid, c.object, c.flags, &result), c.expected);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(
      mManager->GetProxyForObject(mUIQueue, NS_GET_IID(nsIObserver), real, PROXY_SYNC, nullptr),
      NS_ERROR_NULL_POINTER);
}

// A stand-in observer service that records the calls reaching it.
class RecordingService final : public nsIObserverService {
 public:
  NS_DECL_ISUPPORTS
  nsresult AddObserver(nsIObserver* observer, const char* topic, bool) override {
    mLog.push_back(std::string("add ") + topic);
    // One slot serves all topics: a second add replaces the first observer, and a remove empties
    // the slot whatever observer or topic it names.
    mObserver = observer;
    return NS_OK;
  }
  nsresult RemoveObserver(nsIObserver*, const char* topic) override {
    mLog.push_back(std::string("remove ") + topic);
    mObserver = nullptr;
    return NS_OK;
  }
  // Passes the call to the stored observer at once, so a notification gets through only between an
  // add and a remove.
  nsresult NotifyObservers(nsISupports* subject, const char* topic, const char16_t* data) override {
    mLog.push_back(std::string("notify ") + topic);
    return mObserver ? mObserver->Observe(subject, topic, data) : NS_OK;
  }
  nsresult EnumerateObservers(const char*, nsISimpleEnumerator** result) override {
    *result = nullptr;
    mLog.push_back("enumerate");
    return NS_OK;
  }
  std::vector<std::string> mLog;
  nsCOMPtr<nsIObserver> mObserver;

 private:
  ~RecordingService() override = default;
};

NS_IMPL_ISUPPORTS(RecordingService, nsIObserverService)

TEST_F(ProxyTest, ObserverServiceProxy) {
  nsCOMPtr<RecordingService> real = new RecordingService();
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  nsCOMPtr<nsIObserverService> async = Proxy<nsIObserverService>(real, PROXY_ASYNC | PROXY_ALWAYS);
  ASSERT_NE(async, nullptr);
  // Three calls are queued here and run later in the same order. The notification has to fall
  // between the add and the remove for the observer to record "urn:a|d".
  EXPECT_EQ(async->AddObserver(observer, "urn:a", false), NS_OK);
  EXPECT_EQ(async->NotifyObservers(nullptr, "urn:a", u"d"), NS_OK);
  EXPECT_EQ(async->RemoveObserver(observer, "urn:a"), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> observers;
  EXPECT_EQ(async->EnumerateObservers("urn:a", getter_AddRefs(observers)), NS_ERROR_UNEXPECTED)
      << "an out argument cannot come back from a posted call";
  EXPECT_TRUE(real->mLog.empty());
  ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
  // Has no "enumerate" entry, so the refused call was not posted either.
  EXPECT_EQ(real->mLog, (std::vector<std::string>{"add urn:a", "notify urn:a", "remove urn:a"}));
  EXPECT_EQ(observer->mCalls, std::vector<std::string>{"urn:a|d"});

  nsCOMPtr<nsIObserverService> sync = Proxy<nsIObserverService>(real, PROXY_SYNC);
  // The same call works through a synchronous proxy, because the caller's pointer is still valid
  // while the object fills it in.
  EXPECT_EQ(sync->EnumerateObservers("urn:a", getter_AddRefs(observers)), NS_OK);
  EXPECT_EQ(real->mLog.back(), "enumerate");
}

// A proxy class made in a few lines with the machinery, as other
// subsystems add theirs.
#define TEST_ICOUNTER_IID                                                          \
  {                                                                                \
    0x2b9e33c1, 0x6f0a, 0x4d27, { 0x8c, 0x51, 0x0e, 0x7a, 0x93, 0x44, 0xd2, 0x10 } \
  }

class ICounter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_ICOUNTER_IID)
  virtual nsresult Add(int amount) = 0;
  virtual nsresult Get(int* value) = 0;
};

class Counter final : public ICounter {
 public:
  NS_DECL_ISUPPORTS
  nsresult Add(int amount) override {
    mValue += amount;
    return NS_OK;
  }
  nsresult Get(int* value) override {
    *value = mValue;
    return NS_OK;
  }
  // A plain int is enough because the proxied calls change and read it on the main thread.
  int mValue = 0;

 private:
  ~Counter() override = default;
};

NS_IMPL_ISUPPORTS(Counter, ICounter)

class CounterProxy final : public nsProxyObject<ICounter> {
 public:
  using nsProxyObject::nsProxyObject;
  nsresult Add(int amount) override {
    // The amount is captured by value because a posted call runs after Add has returned and its
    // parameter is gone.
    return Call([amount](ICounter* real) { return real->Add(amount); });
  }
  nsresult Get(int* value) override {
    // Captures the caller's pointer itself, which is sound only while the caller waits; hence
    // CallSync and not Call.
    return CallSync([value](ICounter* real) { return real->Get(value); });
  }
};

TEST_F(ProxyTest, RegisteringAProxyClass) {
  nsCOMPtr<Counter> real = new Counter();
  void* result = nullptr;
  // Nothing is registered for ICounter yet, so the manager has no class to build a proxy from.
  EXPECT_EQ(mManager->GetProxyForObject(mUIQueue, NS_GET_IID(ICounter), real, PROXY_ASYNC, &result),
            NS_ERROR_NOT_IMPLEMENTED);
  {
    // The class is known for as long as this object lives, so the proxies have to be requested
    // inside this block.
    nsProxyClassRegistration registration(NS_GET_IID(ICounter), NS_ProxyBuilder<CounterProxy>);
    nsCOMPtr<ICounter> async = Proxy<ICounter>(real, PROXY_ASYNC);
    ASSERT_NE(async, nullptr);
    EXPECT_EQ(async->Add(5), NS_OK);
    EXPECT_EQ(real->mValue, 0);
    ASSERT_EQ(NS_ProcessPendingEvents(), NS_OK);
    EXPECT_EQ(real->mValue, 5);

    nsCOMPtr<ICounter> sync = Proxy<ICounter>(real, PROXY_SYNC);
    int value = 0;
    std::thread worker([&] { EXPECT_EQ(sync->Get(&value), NS_OK); });
    // Get writes value in an event on this thread, the same one that reads it here, so the plain
    // int needs no lock. The wait ends once the 5 added above has arrived.
    EXPECT_TRUE(NS_ProcessEventsUntil([&] { return value == 5; }, kDeadline));
    worker.join();
  }
  EXPECT_EQ(NS_FindProxyClass(NS_GET_IID(ICounter)), nullptr) << "gone with its registration";
}

}  // namespace
