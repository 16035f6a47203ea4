#ifndef AM_TRANSFER_H
#define AM_TRANSFER_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/transfers/amIServantLookupListener.h"
#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amTransferInfo.h"
#include "platform/net/nsIRequest.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIWebBrowserPersist.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsIWeakReference.h"

class amIServantLookup;
class amTransferManager;

// A live transfer: one transfer while it runs or waits for a retry. It is
// its own record (amTransferInfo), so the store writes it directly, and the
// progress listener of whatever moves its data (the persist, for a
// download). It looks up the remote servant, guards each phase with a
// one-shot watchdog, keeps the retry back-off, moves through the status
// numbers, announces every change through the transfer manager and hands
// the progress on to the manager's listener.
//
// Made only by the transfer manager, which holds it in its running or
// waiting table; the persist, the watchdog and the servant lookup hold it
// while they call it back. It holds the manager weakly: the manager owns
// it. Main thread.
class amTransfer final : public amTransferInfo,
                         public amITransfer,
                         public amIServantLookupListener,
                         public nsITimerCallback {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override;
  nsrefcnt Release() override;

  // Retry delays, in milliseconds.
  static constexpr PRUint32 kRetryDelay = 10000;           // the start value
  static constexpr PRUint32 kFailureDelayCap = 1200000;    // after failures
  static constexpr PRUint32 kNotFoundDelayCap = 3600000;   // after lookups that found nothing
  static constexpr PRUint32 kBackOffFactor = 3;
  // Watchdog delays, in milliseconds.
  static constexpr PRUint32 kLookupDelay = 200;    // before the lookup counts as under way
  static constexpr PRUint32 kPhaseTimeout = 90000; // for the lookup and the start of the data

  amTransfer();

  // amITransferInfo's GetStatus and GetTransferType beside amITransfer's.
  using amTransferInfo::GetStatus;
  using amTransferInfo::GetTransferType;

  // nsIWebProgressListener
  nsresult OnStateChange(nsIWebProgress* webProgress, nsIRequest* request, PRUint32 stateFlags,
                         nsresult status) override;
  nsresult OnProgressChange(nsIWebProgress* webProgress, nsIRequest* request,
                            PRInt32 curSelfProgress, PRInt32 maxSelfProgress,
                            PRInt32 curTotalProgress, PRInt32 maxTotalProgress) override;
  nsresult OnLocationChange(nsIWebProgress* webProgress, nsIRequest* request,
                            nsIURI* location) override;
  nsresult OnStatusChange(nsIWebProgress* webProgress, nsIRequest* request, nsresult status,
                          const char16_t* message) override;
  nsresult OnSecurityChange(nsIWebProgress* webProgress, nsIRequest* request,
                            PRUint32 state) override;
  // nsIWebProgressListener2
  nsresult OnProgressChange64(nsIWebProgress* webProgress, nsIRequest* request,
                              PRInt64 curSelfProgress, PRInt64 maxSelfProgress,
                              PRInt64 curTotalProgress, PRInt64 maxTotalProgress) override;
  // nsITransfer: NS_ERROR_NOT_IMPLEMENTED (the manager makes live transfers).
  nsresult Init(nsIURI* source, nsIURI* target, const nsAString& displayName,
                nsISupports* mimeInfo, PRTime startTime, nsILocalFile* tempFile,
                nsICancelable* cancelable) override;
  // nsIDownload
  nsresult GetTargetFile(nsILocalFile** targetFile) override;
  nsresult GetPercentComplete(PRInt32* percentComplete) override;
  nsresult GetAmountTransferred(PRInt64* amountTransferred) override;
  nsresult GetSize(PRInt64* size) override;
  nsresult GetSource(nsIURI** source) override;
  nsresult GetTarget(nsIURI** target) override;
  nsresult GetCancelable(nsICancelable** cancelable) override;
  nsresult GetDisplayName(nsAString& displayName) override;
  nsresult GetStartTime(PRInt64* startTime) override;
  nsresult GetMIMEInfo(nsISupports** mimeInfo) override;
  // amITransfer
  nsresult GetStatus(PRInt16* status) override;
  nsresult GetTransferType(PRInt16* type) override;
  nsresult GetResumeOffset(PRInt64* offset) override;
  nsresult GetTotalSize(PRInt64* size) override;
  nsresult GetRetryTime(PRTime* time) override;
  nsresult GetPersist(nsIWebBrowserPersist** persist) override;
  nsresult InitTransfer(nsIURI* source, nsIURI* target, const nsACString& metaInfoName,
                        const nsAString& displayName, nsISupports* mimeInfo,
                        nsIWebBrowserPersist* persist) override;
  // amIServantLookupListener
  nsresult OnServantLookup(amIServantLookup* lookup, nsISupports* servant, PRUint32 flags,
                           nsresult status) override;
  // nsITimerCallback: the watchdog.
  nsresult Notify(nsITimer* timer) override;

  // --- What the transfer manager does with it -----------------------------

  void SetManager(amTransferManager* manager);
  void SetSource(nsIURI* source) { mSource = source; }
  void SetTarget(nsIURI* target) { mTarget = target; }
  void SetMIMEInfo(nsISupports* mimeInfo) { mMIMEInfo = mimeInfo; }
  // Replaces what moves the data (null drops it). A replaced persist stops
  // reporting to this transfer: the late stop of an old save must not be
  // taken for the end of the new one.
  void SetPersist(nsIWebBrowserPersist* persist);
  void SetResumeOffset(PRUint32 offset) { mResumeOffset = offset; }

  // Looks up the servant of the remote URL's host and arms the watchdog.
  //   NS_ERROR_FAILURE  no remote URL (nothing started)
  //   the failures of the servant locator, the event-queue service and the timer
  nsresult Start();
  // Suspends / resumes the data flow, once a request is known.
  void Pause();
  void Resume();
  // The retry delay back to its start, the retry time 10 s from now.
  void ResetRetry();
  // The retry delay times `factor`, at most `cap`; the retry time that far
  // from now.
  void BackOff(PRUint32 factor, PRUint32 cap);
  // Tells the persist, if any, to stop the save.
  nsresult CancelSave();
  // The transfer has stopped: its watchdog and servant lookup, which guard
  // a run, are ended.
  void EndGuards();
  // The manager is going: the watchdog, the lookup and the save are ended
  // and dropped, so nothing calls this transfer back any more.
  void Detach();

  PRInt32 Status() const { return mStatus; }
  void SetStatusNumber(PRInt32 status) { mStatus = status; }
  PRInt32 Type() const { return mTransferType; }
  PRUint32 RetryDelay() const { return mRetryDelay; }
  PRTime RetryTime() const { return mRetryTime; }
  PRInt32 Percent() const { return mPercent; }
  PRUint32 TotalSize() const { return mTotalSize; }
  PRUint32 Transferred() const { return mTransferred; }
  const nsCString& URI() const { return mURI; }
  nsIWebBrowserPersist* Persist() const { return mPersist; }

 private:
  ~amTransfer() override;

  // The manager, while it lives.
  amTransferManager* Manager();
  // Sends "urn:network:transfer:status:" + word about this transfer.
  void Announce(const char* word, const char16_t* data = nullptr);
  // The store copies this transfer's live progress.
  void CopyProgress();
  // Leaves the manager's running table (Part of every stop).
  void Deactivate();
  // Ends the running lookup, if any.
  void EndLookup();
  // (Re)arms the watchdog, one-shot.
  nsresult ArmWatchdog(PRUint32 delay);
  void CancelWatchdog();
  // The failure path shared by stops and status reports: status 6,
  // back-off, the save stopped.
  void Fail();

  nsCOMPtr<nsIURI> mSource;                 // where the data comes from
  nsCOMPtr<nsIURI> mTarget;                 // where it goes
  nsCOMPtr<nsIWeakReference> mManager;      // the transfer manager
  nsCOMPtr<nsIWebBrowserPersist> mPersist;  // what moves the data, or null
  nsCOMPtr<nsISupports> mMIMEInfo;          // handed back as the download's MIME info
  nsCOMPtr<nsIRequest> mRequest;            // the data flow's request, from its first report
  nsCOMPtr<amIServantLookup> mLookup;       // the servant lookup under way, or null
  nsCOMPtr<nsITimer> mWatchdog;             // guards the lookup and the start
  bool mPaused = false;
  PRInt32 mPercent = 0;                     // last percentage; -1 while the total is unknown
  PRUint32 mResumeOffset = 0;               // the byte count the current run resumed from
  PRUint32 mTotalSize = 0;                  // the total the data flow reported
  PRUint32 mRetryDelay = kRetryDelay;       // ms
  PRTime mRetryTime = 0;                    // when a waiting transfer may restart
  PRTime mLastListenerProgress = 0;         // progress last handed to the listener
  PRTime mLastProgressNotification = 0;     // "progresschange" last sent
};

#endif
