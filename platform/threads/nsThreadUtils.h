#ifndef NS_THREAD_UTILS_H
#define NS_THREAD_UTILS_H

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/threads/nsIEventTarget.h"
#include "platform/threads/nsIRunnable.h"
#include "platform/xpcom/nsCOMPtr.h"

// The main thread and its event loop.
//
// One thread of the process is the main thread: by default the thread that
// loaded the platform (the program's initial thread); the platform's boot
// claims the thread it runs on with NS_SetMainThread. The main thread runs the
// loop: posted events in the order posted, and the timers of nsITimer. Any
// thread may post; only the main thread pumps. A post from another thread
// wakes a main thread that is waiting for work.
//
// Functions that pump (NS_ProcessNextEvent, NS_ProcessPendingEvents,
// NS_RunMainLoop, NS_ProcessEventsUntil) do nothing off the main thread
// (false / NS_ERROR_UNEXPECTED). They may be nested: an event may pump the
// loop again.

// Whether the calling thread is the main thread.
bool NS_IsMainThread();
// Makes the calling thread the main thread (the platform's boot calls it).
void NS_SetMainThread();

// The main loop as an event target (a new reference each call is not
// needed: the object lives as long as the process).
nsIEventTarget* NS_GetMainThreadEventTarget();

// Posts `event` to the main loop; see nsIEventTarget::Dispatch for flags and
// results. DISPATCH_SYNC from another thread blocks until the main thread has
// run the event, and answers NS_ERROR_NOT_AVAILABLE when the loop shuts down
// before running it.
nsresult NS_DispatchToMainThread(nsIRunnable* event,
                                 std::uint32_t flags = nsIEventTarget::DISPATCH_NORMAL);

// Runs one piece of work: the next posted event or the earliest due timer
// (taking turns when both are ready, so neither starves the other). With
// `mayWait` and nothing ready it waits for a post, a clock change, the next
// timer's due time or a quit request. Answers whether something ran.
bool NS_ProcessNextEvent(bool mayWait = false);

// Runs what is pending at the time of the call: the events posted so far and
// the timers due now (work these create runs on a later pass).
// NS_ERROR_UNEXPECTED off the main thread.
nsresult NS_ProcessPendingEvents();

// Whether an event is waiting or a timer is due now.
bool NS_HasPendingEvents();
// Whether the loop has any work at all: waiting events, armed timers (due or
// not) or holds (NS_HoldMainLoop).
bool NS_HasPendingWork();

// Runs the loop on the main thread until
//   - `stopWhen` (checked before each piece of work) answers true, or
//   - NS_QuitMainLoop is called, or
//   - without `stopWhen`: no work is left (NS_HasPendingWork is false).
// With `stopWhen` the loop keeps waiting while idle, since a worker thread may
// still post what the predicate waits for. A quit request is consumed by the
// run it stops; one made while no run is active stops the next run at once.
// NS_OK when stopped; NS_ERROR_UNEXPECTED off the main thread.
nsresult NS_RunMainLoop(const std::function<bool()>& stopWhen = {});

// Asks the innermost NS_RunMainLoop to return after the work it is doing.
// Any thread (not from a signal handler).
void NS_QuitMainLoop();

// Keeps NS_RunMainLoop (without predicate) running while work happens
// elsewhere, e.g. a worker thread that will post its result. Each hold is
// ended by one NS_ReleaseMainLoop. Any thread.
void NS_HoldMainLoop();
void NS_ReleaseMainLoop();

// Pumps the main loop until `done` answers true or `timeout` of real time
// has passed, whichever comes first; the tests' and tools' way to wait for
// asynchronous work. Answers the last value of `done` (false off the main
// thread). The timeout is measured on a monotonic clock, not on NS_Now.
bool NS_ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Platform shut-down: the loop stops accepting work (posts and timer arming
// answer NS_ERROR_NOT_AVAILABLE), cancels every armed timer, drops the
// events not run, and releases the threads waiting on a synchronous post.
// NS_RestartEventLoop opens it again (for tests that boot the platform
// more than once).
void NS_ShutdownEventLoop();
void NS_RestartEventLoop();

// An nsIRunnable around a function, for posting lambdas:
//   NS_DispatchToMainThread(NS_NewRunnableFunction([=] { ... }));
// The function runs once per Run and is destroyed with the runnable.
nsCOMPtr<nsIRunnable> NS_NewRunnableFunction(std::function<void()> function);

// Releases `object` on the main thread: at once when called there,
// otherwise by posting the release (so the object's destructor runs on the
// thread it belongs to). Takes over the caller's reference.
void NS_ReleaseOnMainThread(nsISupports* object);

#endif
