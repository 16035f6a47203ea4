#include "appcore/transfers/amTransfer.h"

#include "appcore/module/amModuleConstants.h"
#include "appcore/transfers/amTransferManager.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsICancelable.h"
#include "platform/net/nsIFileURL.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "siblings/locator/amIServantLocator.h"

namespace {

using Info = amITransferInfo;

// The reports that are rate-limited, in microseconds.
constexpr PRTime kListenerInterval = 500 * PR_USEC_PER_MSEC;
constexpr PRTime kNotificationInterval = 2 * PR_USEC_PER_SEC;

// What the lookup flags say to the locator: a transfer of a parcel.
constexpr PRUint32 kLookupFlags = 0x200;

// The statuses from which the first progress report moves a transfer on to downloading or
// uploading. Paused and failed are left out, so a late progress report does not overwrite them.
bool NotYetMovingData(PRInt32 status) {
  switch (status) {
    case Info::STATUS_NEW:
    case Info::STATUS_RESOLVING:
    case Info::STATUS_STARTED:
    case Info::STATUS_RESTART_PENDING:
    case Info::STATUS_RESTARTING:
    case Info::STATUS_RESTARTED:
      return true;
    default:
      return false;
  }
}

// Failed and not found do not count as final: a later start report may still take such a transfer
// back to started.
bool IsFinal(PRInt32 status) {
  return status == Info::STATUS_COMPLETE || status == Info::STATUS_CANCELED;
}

}  // namespace

nsresult amTransfer::QueryInterface(const nsIID& iid, void** result) {
  return NS_TableQueryInterface<amTransfer, amITransferInfo, amIMetaInfoEntry, amITransfer,
                                nsIDownload, nsITransfer, nsIWebProgressListener2,
                                nsIWebProgressListener, amIServantLookupListener,
                                nsITimerCallback>(this, iid, result);
}

// Several bases declare AddRef and Release; sending them all to amTransferInfo keeps a single
// count for the whole object, whichever interface a caller holds.
nsrefcnt amTransfer::AddRef() { return amTransferInfo::AddRef(); }
nsrefcnt amTransfer::Release() { return amTransferInfo::Release(); }

// The delay is in milliseconds and PRTime in microseconds: 10000 * 1000 puts the first retry time
// 10 s after construction.
amTransfer::amTransfer() : mRetryTime(NS_Now() + kRetryDelay * PR_USEC_PER_MSEC) {}

amTransfer::~amTransfer() {
  if (amTransferManager* manager = Manager()) manager->Untrack(this);
  if (mWatchdog) mWatchdog->Cancel();
  EndLookup();
}

// Leaves the old manager's tracking before joining the new one's. Null is accepted and only
// untracks.
void amTransfer::SetManager(amTransferManager* manager) {
  if (amTransferManager* old = Manager()) old->Untrack(this);
  mManager = do_GetWeakReference(static_cast<amITransferManager*>(manager));
  if (manager) manager->Track(this);
}

amTransferManager* amTransfer::Manager() {
  nsCOMPtr<amITransferManager> manager = do_QueryReferent(mManager);
  // Only the manager sets itself, and it outlives this call: its service
  // entry holds it.
  return static_cast<amTransferManager*>(manager.get());
}

void amTransfer::Announce(const char* word, const char16_t* data) {
  if (amTransferManager* manager = Manager()) manager->Announce(this, word, data);
}

// The store finds the record by URI. Without a manager or a store this does nothing, so callers
// need not check.
void amTransfer::CopyProgress() {
  amTransferManager* manager = Manager();
  if (manager && manager->Store()) manager->Store()->CopyLiveProgress(mURI);
}

void amTransfer::Deactivate() {
  // Held across the call: the tables may hold the last other reference.
  nsCOMPtr<amITransfer> self(this);
  // Also when the manager no longer holds it (a forgotten transfer).
  EndGuards();
  if (amTransferManager* manager = Manager()) manager->DeactivateTransfer(mURI);
}

// The member is emptied before Cancel() runs, so a call that comes back in from there finds no
// lookup and cannot cancel it twice. Calling this with no lookup under way is harmless.
void amTransfer::EndLookup() {
  if (nsCOMPtr<amIServantLookup> lookup = std::move(mLookup)) lookup->Cancel();
}

// The timer is created on first use and then reused; arming it again replaces the earlier delay,
// so one watchdog serves one phase after another.
nsresult amTransfer::ArmWatchdog(PRUint32 delay) {
  nsresult rv = NS_OK;
  if (!mWatchdog) {
    mWatchdog = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!mWatchdog) return NS_ERROR_FAILURE;
  }
  return mWatchdog->InitWithCallback(this, delay, nsITimer::TYPE_ONE_SHOT);
}

void amTransfer::CancelWatchdog() {
  if (mWatchdog) mWatchdog->Cancel();
}

// Called when a data flow starts, so earlier failures no longer count: the next failure waits 30 s
// (10 s times 3), however long the delay had grown.
void amTransfer::ResetRetry() {
  mRetryDelay = kRetryDelay;
  mRetryTime = NS_Now() + static_cast<PRTime>(mRetryDelay) * PR_USEC_PER_MSEC;
}

// The product is taken in 64 bits so it cannot wrap before the cap is applied. With factor 3 and
// the failure cap, the delays run 30, 90, 270 and 810 s, then stay at 1200 s instead of 2430 s. A
// delay that grew under the larger not-found cap drops to the smaller one at the next failure.
void amTransfer::BackOff(PRUint32 factor, PRUint32 cap) {
  const PRUint64 grown = static_cast<PRUint64>(mRetryDelay) * factor;
  mRetryDelay = grown < cap ? static_cast<PRUint32>(grown) : cap;
  mRetryTime = NS_Now() + static_cast<PRTime>(mRetryDelay) * PR_USEC_PER_MSEC;
}

nsresult amTransfer::CancelSave() { return mPersist ? mPersist->CancelSave() : NS_OK; }

void amTransfer::SetPersist(nsIWebBrowserPersist* persist) {
  nsCOMPtr<nsIWebBrowserPersist> old = std::move(mPersist);
  mPersist = persist;
  if (old && old != persist) {
    nsCOMPtr<nsIWebProgressListener> listener;
    old->GetProgressListener(getter_AddRefs(listener));
    // Two interface pointers to one object can differ, so identity is compared through
    // nsISupports. The old persist's listener is cleared only if it is still this transfer;
    // another listener set since then is left alone.
    nsCOMPtr<nsISupports> heard = do_QueryInterface(listener);
    nsCOMPtr<nsISupports> self = do_QueryInterface(static_cast<amITransfer*>(this));
    if (heard == self) old->SetProgressListener(nullptr);
  }
}

void amTransfer::EndGuards() {
  CancelWatchdog();
  EndLookup();
}

void amTransfer::Detach() {
  CancelWatchdog();
  mWatchdog = nullptr;
  EndLookup();
  // The listener is cleared before the save is cancelled, so the stop which the cancelling may
  // cause is not reported to this transfer.
  if (nsCOMPtr<nsIWebBrowserPersist> persist = std::move(mPersist)) {
    persist->SetProgressListener(nullptr);
    persist->CancelSave();
  }
  mRequest = nullptr;
}

// Does not announce or deactivate; callers do both. The status is set before CancelSave(), so a
// stop reported from inside that call finds the transfer already failed and does not back off a
// second time.
void amTransfer::Fail() {
  mStatus = Info::STATUS_FAILED;
  BackOff(kBackOffFactor, kFailureDelayCap);
  CancelSave();
}

// --- Starting -----------------------------------------------------------------

nsresult amTransfer::Start() {
  if (!mRemoteURL) return NS_ERROR_FAILURE;
  nsCString host;
  nsresult rv = mRemoteURL->GetHost(host);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!locator) return NS_ERROR_FAILURE;
  // A lookup left from an earlier start is ended first, so that its answer is not taken for the
  // new one's.
  EndLookup();
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!queues) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueue> uiQueue;
  // This class is for the main thread only, hence the UI thread's queue for the lookup.
  rv = queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(uiQueue));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIServantLookup> lookup;
  rv = locator->LookupServant(host, kLookupFlags, 0, this, uiQueue, getter_AddRefs(lookup));
  if (NS_FAILED(rv)) return rv;
  mLookup = lookup;
  // A new watchdog each start: an old one's pending firing must not count.
  if (mWatchdog) mWatchdog->Cancel();
  mWatchdog = nullptr;
  // The first delay is short: if no answer has come after 200 ms, Notify() moves the status to
  // resolving or restarting. A quicker answer cancels the watchdog, so "resolving" is not
  // announced, and the data flow's start report moves the status on.
  return ArmWatchdog(kLookupDelay);
}

// The watchdog has two meanings, told apart by the status. In new or restart pending, its firing
// only says that the lookup is under way, and it is armed again for 90 s. In any other status it
// means that the phase ran out of time, and the run ends.
nsresult amTransfer::Notify(nsITimer* timer) {
  if (!timer) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<amITransfer> self(this);
  if (mStatus == Info::STATUS_NEW || mStatus == Info::STATUS_RESTART_PENDING) {
    const bool restart = mStatus == Info::STATUS_RESTART_PENDING;
    mStatus = restart ? Info::STATUS_RESTARTING : Info::STATUS_RESOLVING;
    Announce(restart ? "restarting" : "resolving");
    CopyProgress();
    ArmWatchdog(kPhaseTimeout);
    return NS_OK;
  }
  // The phase the watchdog guarded took too long.
  if (mStatus == Info::STATUS_RESOLVING || mStatus == Info::STATUS_RESTARTING) {
    // No servant was found in time. This backs off up to an hour, where other failures stop at 20
    // minutes.
    EndLookup();
    mStatus = Info::STATUS_NOTFOUND;
    Announce("notfound");
    BackOff(kBackOffFactor, kNotFoundDelayCap);
  } else {
    // Typically the servant was found but no data flow started within 90 s.
    mStatus = Info::STATUS_FAILED;
    Announce("failed");
    BackOff(kBackOffFactor, kFailureDelayCap);
  }
  // Comes after the status change, so a stop reported by the cancelled save does not count as
  // another failure.
  CancelSave();
  Deactivate();
  return NS_OK;
}

nsresult amTransfer::OnServantLookup(amIServantLookup* lookup, nsISupports* servant,
                                     PRUint32 /*flags*/, nsresult /*status*/) {
  // An answer without a servant changes nothing: the lookup and the watchdog keep running, and the
  // watchdog's timeout decides that the servant was not found.
  if (!servant) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<amITransfer> self(this);
  if (lookup) {
    if (mStatus == Info::STATUS_RESOLVING) {
      mStatus = Info::STATUS_STARTED;
      Announce("started");
      CopyProgress();
    } else if (mStatus == Info::STATUS_RESTARTING) {
      mStatus = Info::STATUS_RESTARTED;
      Announce("restarted");
      CopyProgress();
    }
    // Clearing mLookup may drop the last reference to the lookup, so one is held until Cancel()
    // has returned. An answer from an older lookup leaves the current one in place.
    nsCOMPtr<amIServantLookup> ended(lookup);
    if (ended == mLookup) mLookup = nullptr;
    ended->Cancel();
  }
  if (mWatchdog) {
    mWatchdog->Cancel();
    // The data flow gets a fresh 90 s to start, not what was left of the lookup's time. In other
    // statuses the watchdog stays idle.
    if (mStatus == Info::STATUS_STARTED || mStatus == Info::STATUS_RESTARTED) {
      ArmWatchdog(kPhaseTimeout);
    }
  }
  return NS_OK;
}

// --- Progress of the data flow -----------------------------------------------

nsresult amTransfer::OnStateChange(nsIWebProgress* webProgress, nsIRequest* request,
                                   PRUint32 stateFlags, nsresult status) {
  nsCOMPtr<amITransfer> self(this);
  // A finished or cancelled transfer stays so: a start reported by a data
  // flow that is being stopped must not bring it back.
  if ((stateFlags & nsIWebProgressListener::STATE_START) && !IsFinal(mStatus)) {
    mStarted = NS_Now();
    EndLookup();
    if (mStatus == Info::STATUS_RESTARTING) {
      mStatus = Info::STATUS_RESTARTED;
      Announce("restarted");
    } else {
      mStatus = Info::STATUS_STARTED;
      Announce("started");
    }
    // No retry reset here: every run starts so, a failed one too (a servant
    // that refuses the connection), and the back-off would never grow. The
    // first data of the run resets it.
    CopyProgress();
    CancelWatchdog();
  }
  if (stateFlags & nsIWebProgressListener::STATE_STOP) {
    const bool whole = mTransferred != 0 && mTransferred == mFileSize;
    // A run that had moved no data yet and resumed at the file's full size
    // has nothing left to fetch: the servant refuses a range past the end
    // (416), and that failure must not send the run round again for good.
    const bool nothingLeft = NotYetMovingData(mStatus) && whole;
    // A data flow that stopped with a failure before any data came (a
    // servant that refuses the connection, a load that could not even be
    // opened, in a first run or a restart) fails like one that failed
    // midway: the lookup's answer or the flow's start cancelled the
    // watchdog, so nothing else would ever end or retry it.
    const bool failedEarly = NS_FAILED(status) && NotYetMovingData(mStatus);
    if (!nothingLeft && (mStatus == Info::STATUS_NEW || mStatus == Info::STATUS_DOWNLOADING ||
                         mStatus == Info::STATUS_UPLOADING || failedEarly)) {
      if (NS_FAILED(status)) {
        // The total stays unknown: a made-up one would be stored as the
        // file's size, and the next run would ask for that many bytes.
        if (mTotalSize == 0) mTotalSize = mFileSize;
        Fail();
      } else {
        if (mTotalSize == 0) mTotalSize = mFileSize != 0 ? mFileSize : 1;
        mStatus = Info::STATUS_COMPLETE;
        mPercent = 100;
      }
      Deactivate();
    } else if (whole) {
      mStatus = Info::STATUS_COMPLETE;
      mPercent = 100;
      Deactivate();
    }
    Announce(mStatus == Info::STATUS_COMPLETE ? "complete" : "failed");
    if (mPersist) mPersist->SetProgressListener(nullptr);
  }
  if (amTransferManager* manager = Manager()) {
    if (amITransferProgressListener* listener = manager->Listener()) {
      listener->OnStateChange(webProgress, request, stateFlags, status, this);
    }
  }
  return NS_OK;
}

nsresult amTransfer::OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                                      PRInt32 curSelfProgress, PRInt32 maxSelfProgress,
                                      PRInt32 curTotalProgress, PRInt32 maxTotalProgress) {
  return OnProgressChange64(webProgress, request, curSelfProgress, maxSelfProgress,
                            curTotalProgress, maxTotalProgress);
}

nsresult amTransfer::OnProgressChange64(nsIWebProgress* webProgress, nsIRequest* request,
                                        PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                                        PRInt64 curTotalProgress, PRInt64 maxTotalProgress) {
  nsCOMPtr<amITransfer> self(this);
  if (!mRequest) mRequest = request;
  // Sizes are kept as 32-bit counts: the low bits.
  mTransferred = static_cast<PRUint32>(static_cast<PRUint64>(curTotalProgress));
  mTotalSize = static_cast<PRUint32>(static_cast<PRUint64>(maxTotalProgress));
  if (mFileSize == 0) mFileSize = mTotalSize;

  amTransferManager* manager = Manager();
  if (NotYetMovingData(mStatus)) {
    mStatus = mTransferType == Info::TYPE_UPLOAD ? Info::STATUS_UPLOADING
                                                 : Info::STATUS_DOWNLOADING;
    // Data arrived: the servant works, and the next failure backs off anew.
    ResetRetry();
    if (manager && manager->IsRunning(mURI) && manager->Store()) {
      manager->Store()->SetStartedNow(mURI);
    }
    Announce("transferring");
  }
  mPercent = maxTotalProgress > 0
                 ? static_cast<PRInt32>(static_cast<double>(curTotalProgress) * 100.0 /
                                            static_cast<double>(maxTotalProgress) +
                                        0.5)
                 : -1;

  const PRTime now = NS_Now();
  if (now - mLastListenerProgress >= kListenerInterval && manager && manager->Listener()) {
    mLastListenerProgress = now;
    manager->Listener()->OnProgressChange(webProgress, request, curSelfProgress,
                                          maxSelfProgress, curTotalProgress, maxTotalProgress,
                                          this);
  }
  if (now - mLastProgressNotification >= kNotificationInterval) {
    mLastProgressNotification = now;
    Announce("progresschange");
  }
  return NS_OK;
}

nsresult amTransfer::OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                                      nsIURI* location) {
  amTransferManager* manager = Manager();
  if (manager && manager->Listener()) {
    manager->Listener()->OnLocationChange(webProgress, request, location, this);
  }
  return NS_OK;
}

nsresult amTransfer::OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                                      PRUint32 state) {
  amTransferManager* manager = Manager();
  if (manager && manager->Listener()) {
    manager->Listener()->OnSecurityChange(webProgress, request, state, this);
  }
  return NS_OK;
}

nsresult amTransfer::OnStatusChange(nsIWebProgress* /*webProgress*/, nsIRequest* /*request*/,
                                    nsresult status, const char16_t* message) {
  // Successful status messages are dropped; a failure code ends the run at once, without waiting
  // for a stop report, and its message goes out with the announcement.
  if (NS_SUCCEEDED(status)) return NS_OK;
  nsCOMPtr<amITransfer> self(this);
  Fail();
  Deactivate();
  Announce("failed", message);
  return NS_OK;
}

// --- Pause and resume ------------------------------------------------------------

void amTransfer::Pause() {
  // The flag pairs each Suspend() with one Resume(), however often pausing is asked for.
  if (!mRequest || mPaused) return;
  mRequest->Suspend();
  mStatus = Info::STATUS_PAUSED;
  mPaused = true;
}

void amTransfer::Resume() {
  if (!mRequest || !mPaused) return;
  mRequest->Resume();
  mPaused = false;
  // Goes straight back to the moving status, since progress reports do not change a paused one.
  mStatus = mTransferType == Info::TYPE_UPLOAD ? Info::STATUS_UPLOADING
                                               : Info::STATUS_DOWNLOADING;
}

// --- The download as the platform reads it ---------------------------------------

nsresult amTransfer::Init(nsIURI*, nsIURI*, const nsAString&, nsISupports*, PRTime,
                          nsILocalFile*, nsICancelable*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

nsresult amTransfer::GetTargetFile(nsILocalFile** targetFile) {
  if (!targetFile) return NS_ERROR_NULL_POINTER;
  *targetFile = nullptr;
  nsresult rv = NS_OK;
  // Only a target whose URL stands for a file can answer; for others, such as a remote upload
  // target, the failed query's code is returned.
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(mTarget, &rv);
  if (!fileURL) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> file;
  rv = fileURL->GetFile(getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(file, &rv);
  if (!local) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  local.forget(targetFile);
  return NS_OK;
}

nsresult amTransfer::GetPercentComplete(PRInt32* percentComplete) {
  if (!percentComplete) return NS_ERROR_NULL_POINTER;
  *percentComplete = mPercent;
  return NS_OK;
}

nsresult amTransfer::GetAmountTransferred(PRInt64* amountTransferred) {
  if (!amountTransferred) return NS_ERROR_NULL_POINTER;
  *amountTransferred = mTransferred;
  return NS_OK;
}

// The recorded size, which stays once it is set; GetTotalSize() instead follows the latest total
// reported by the data flow.
nsresult amTransfer::GetSize(PRInt64* size) {
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mFileSize;
  return NS_OK;
}

nsresult amTransfer::GetSource(nsIURI** source) {
  if (!source) return NS_ERROR_NULL_POINTER;
  // The temporary takes its own reference and passes it to the caller, so the member stays set.
  nsCOMPtr<nsIURI>(mSource).forget(source);
  return NS_OK;
}

nsresult amTransfer::GetTarget(nsIURI** target) {
  if (!target) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURI>(mTarget).forget(target);
  return NS_OK;
}

nsresult amTransfer::GetCancelable(nsICancelable** cancelable) {
  if (!cancelable) return NS_ERROR_NULL_POINTER;
  *cancelable = nullptr;
  if (!mPersist) return NS_ERROR_FAILURE;
  // The persist itself is what can be cancelled, so there is no answer without one, and the
  // query's result is returned as it is.
  return mPersist->QueryInterface(NS_GET_IID(nsICancelable), reinterpret_cast<void**>(cancelable));
}

nsresult amTransfer::GetDisplayName(nsAString& displayName) {
  displayName = mFileName;
  return NS_OK;
}

// The time of the latest start report, in microseconds; a restarted data flow sets it again.
nsresult amTransfer::GetStartTime(PRInt64* startTime) {
  if (!startTime) return NS_ERROR_NULL_POINTER;
  *startTime = mStarted;
  return NS_OK;
}

nsresult amTransfer::GetMIMEInfo(nsISupports** mimeInfo) {
  if (!mimeInfo) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports>(mMIMEInfo).forget(mimeInfo);
  return NS_OK;
}

// The 16-bit form of the status for amITransfer; the record's own getter of the same name takes a
// 32-bit pointer. The status numbers, 0 to 13, fit in both.
nsresult amTransfer::GetStatus(PRInt16* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = static_cast<PRInt16>(mStatus);
  return NS_OK;
}

nsresult amTransfer::GetTransferType(PRInt16* type) {
  if (!type) return NS_ERROR_NULL_POINTER;
  *type = static_cast<PRInt16>(mTransferType);
  return NS_OK;
}

nsresult amTransfer::GetResumeOffset(PRInt64* offset) {
  if (!offset) return NS_ERROR_NULL_POINTER;
  *offset = mResumeOffset;
  return NS_OK;
}

nsresult amTransfer::GetTotalSize(PRInt64* size) {
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mTotalSize;
  return NS_OK;
}

// A point in time in microseconds, not a remaining delay; compare it with NS_Now().
nsresult amTransfer::GetRetryTime(PRTime* time) {
  if (!time) return NS_ERROR_NULL_POINTER;
  *time = mRetryTime;
  return NS_OK;
}

nsresult amTransfer::GetPersist(nsIWebBrowserPersist** persist) {
  if (!persist) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWebBrowserPersist>(mPersist).forget(persist);
  return NS_OK;
}

nsresult amTransfer::InitTransfer(nsIURI*, nsIURI*, const nsACString&, const nsAString&,
                                  nsISupports*, nsIWebBrowserPersist*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
