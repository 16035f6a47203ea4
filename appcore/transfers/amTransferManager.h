#ifndef AM_TRANSFER_MANAGER_H
#define AM_TRANSFER_MANAGER_H

#include <prtime.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "appcore/transfers/amIPersistWriteObserver.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amITransferProgressListener.h"
#include "appcore/transfers/amTransfer.h"
#include "appcore/transfers/amTransferMetaInfo.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

class amIMetaInfoService;
class nsILocalFile;

// The transfer manager service (/runtime/transfer-manager;1): owns the
// store transfers.rdf and every live transfer, in the running table
// (running and paused transfers) or the waiting table (stopped without
// finishing, to be retried). Started with the application; restarts
// unfinished downloads while the network is up, interrupts the ones still
// looking for their servant when it goes down, and announces every change
// as "urn:network:transfer:status:..." through an asynchronous proxy of the
// observer service. See amITransferManager.h for the operations. Main
// thread only.
class amTransferManager final : public amITransferManager,
                                public nsSupportsWeakReference,
                                public nsIObserver,
                                public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS

  // The periodic scan's period and the pause before its first restarts.
  static constexpr PRUint32 kScanPeriod = 1000;  // ms
  static constexpr PRTime kScanDelay = 5000 * PR_USEC_PER_MSEC;

  amTransferManager();

  // Run once by the component's constructor: the tables, the observer
  // service proxy, transfers.rdf opened or created, the start-up reset and
  // the observers. A failure ends the creation with its code.
  nsresult Init();

  // amITransferManager
  nsresult GetListener(amITransferProgressListener** listener) override;
  nsresult SetListener(amITransferProgressListener* listener) override;
  nsresult GetTimerCallback(nsITimerCallback** callback) override;
  nsresult SetTimerCallback(nsITimerCallback* callback) override;
  nsresult GetCanCleanUp(bool* canCleanUp) override;
  nsresult GetIncompleteDownloadCount(PRUint32* count) override;
  nsresult GetActiveTransferCount(PRUint32* count) override;
  nsresult GetActiveTransfers(nsISupportsArray** transfers) override;
  nsresult GetTransferStore(amIMetaInfo** store) override;
  nsresult AddTransfer(nsIURI* source, nsIURI* target, PRInt16 type,
                       const nsACString& metaInfoName, const nsAString& displayName,
                       nsISupports* mimeInfo, nsIWebBrowserPersist* persist,
                       amITransfer** transfer) override;
  nsresult GetTransfer(const nsACString& uri, amITransfer** transfer) override;
  nsresult CancelTransfer(const nsACString& uri) override;
  nsresult RemoveTransfer(const nsACString& uri) override;
  nsresult PauseTransfer(const nsACString& uri) override;
  nsresult ResumeTransfer(const nsACString& uri) override;
  nsresult RetryTransfer(const nsACString& uri) override;
  nsresult CleanUp() override;
  nsresult SaveTransferProgress() override;

  // nsIObserver
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override;
  // nsITimerCallback: the periodic scan.
  nsresult Notify(nsITimer* timer) override;

  // --- What the live transfers and the store call --------------------------

  amTransferMetaInfo* Store() const { return mStore; }
  // The listener proxy, or null.
  amITransferProgressListener* Listener() const { return mListener; }
  // Sends "urn:network:transfer:status:" + word with the transfer as subject.
  void Announce(amTransfer* transfer, const char* word, const char16_t* data);
  // A live transfer stopped: it leaves the running table, and waits for a
  // retry unless it finished (5) or was cancelled (7). NS_OK also when the
  // manager does not hold it.
  nsresult DeactivateTransfer(const nsACString& uri);
  // Whether the running table holds the URI.
  bool IsRunning(const nsACString& uri) const;
  // Every live transfer this manager made, in a table or not (a forgotten
  // one still runs), is known to it until it is destroyed, so that the
  // manager's end can stop them all.
  void Track(amTransfer* transfer) { mLiveTransfers.insert(transfer); }
  void Untrack(amTransfer* transfer) { mLiveTransfers.erase(transfer); }

 private:
  ~amTransferManager() override;

  using Table = std::unordered_map<std::string, nsCOMPtr<amTransfer>>;

  nsresult OpenStore();
  // Unfinished transfers of the previous run become interrupted (downloads)
  // or failed (uploads); then the finished ones are cleaned up.
  void ResetAtStartUp();
  // Whether a stored download may run: a download, neither finished nor
  // cancelled, whose parcel has not expired.
  bool MayStart(amITransferInfo* record);
  bool ParcelHasExpired(const nsACString& metaInfoName);
  // Starts a stored download that has no live transfer.
  nsresult StartAgain(amITransferInfo* record);
  // Restarts a live transfer of the waiting table with a new persist.
  nsresult Restart(amTransfer* transfer);
  // The shared end of both: out of the waiting table, lookup started, into
  // the running table, the persist started.
  nsresult Launch(amTransfer* transfer, class amTransferPersist* persist);
  void NetworkUp(nsresult* result);
  void NetworkDown();
  void ShutDown();
  void TickCallback(nsITimer* timer);
  amTransfer* Find(const Table& table, const nsACString& uri) const;
  // Lets the listener's write observer (if it offers one) see what the
  // persist writes.
  void TapWrites(nsISupports* persist);

  nsCOMPtr<nsITimer> mTimer;                          // the scan's timer, once the network was up
  nsCOMPtr<nsITimerCallback> mTimerCallback;          // hears every tick
  nsCOMPtr<amITransferProgressListener> mListener;    // asynchronous proxy, or null
  nsCOMPtr<amIPersistWriteObserver> mWriteObserver;   // the listener's own, called directly, or null
  nsCOMPtr<nsIObserverService> mObserverService;      // asynchronous proxy on the UI queue
  nsCOMPtr<amIMetaInfoService> mMetaInfoService;      // opens and creates the store
  nsCOMPtr<amTransferMetaInfo> mStore;                // transfers.rdf
  Table mActiveTransfers;                             // running and paused, by URI
  Table mWaitingTransfers;                            // stopped, to be retried, by URI
  std::unordered_set<amTransfer*> mLiveTransfers;     // every live transfer made, not owned
  PRTime mScanDeadline = 0;                           // no scan before this
  PRUint32 mIncompleteDownloadCount = 0;              // as the last scan counted
  bool mConnected = false;                            // the last network state reported
};

#endif
