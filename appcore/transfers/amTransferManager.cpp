/*
 * Keeps the stored list of file transfers and runs the live ones. A live transfer sits in a
 * running or a waiting table, keyed by its URI, while its record sits in a store file in the
 * user's profile. AddTransfer, StartAgain and Restart put a transfer into the running table;
 * DeactivateTransfer takes it out and, unless its status is final, parks it for a retry. A
 * repeating timer, set up when the network is reported up, scans the store and starts unfinished
 * downloads again. Init must have opened the store before the other calls are useful.
 */
#include "appcore/transfers/amTransferManager.h"

#include <prthread.h>

#include <limits>
#include <new>
#include <vector>

#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/transfers/amIPersistWriteTap.h"
#include "appcore/transfers/amTransferListenerProxy.h"
#include "appcore/transfers/amTransferPersist.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIFileURL.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/threads/nsClock.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsIProxyObjectManager.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

using Info = amITransferInfo;

constexpr char kStartupComplete[] = "urn:appshell:status:startup:complete";
constexpr char kShutdownStarted[] = "urn:appshell:status:shutdown:started";
constexpr char kNetworkDown[] = "urn:network:status:disconnected";
constexpr char kNetworkUp[] = "urn:network:status:connected";
constexpr char kStoreFileName[] = "transfers.rdf";
// Room reserved in each table at the start. It is no limit: a table grows past 32 entries.
constexpr PRInt32 kTableSize = 32;

// A final status ends a transfer for good: DeactivateTransfer forgets it and MayStart refuses it.
// STATUS_FAILED and STATUS_INTERRUPTED are not final, which is what lets failed and interrupted
// downloads be tried again.
bool IsFinal(PRInt32 status) {
  return status == Info::STATUS_COMPLETE || status == Info::STATUS_CANCELED;
}

// Whether a download in this status was under way when the previous run
// ended.
bool WasUnderWay(PRInt32 status) {
  switch (status) {
    case Info::STATUS_RESOLVING:
    case Info::STATUS_STARTED:
    case Info::STATUS_DOWNLOADING:
    case Info::STATUS_RESTART_PENDING:
    case Info::STATUS_RESTARTING:
    case Info::STATUS_RESTARTED:
      return true;
    // STATUS_NEW lands here and keeps its status. It needs no repair, because the scan starts any
    // download whose status is not final.
    default:
      return false;
  }
}

// Whether a network loss interrupts a live transfer in this status: one
// that has not reached its servant yet.
bool IsInterruptible(PRInt32 status) {
  switch (status) {
    case Info::STATUS_NEW:
    case Info::STATUS_RESOLVING:
    case Info::STATUS_RESTART_PENDING:
    case Info::STATUS_RESTARTING:
    case Info::STATUS_RESTARTED:
      return true;
    // STATUS_STARTED and STATUS_DOWNLOADING land here, so NetworkDown leaves such a transfer in
    // the running table and does not cancel its save.
    default:
      return false;
  }
}

// The byte count a download resumes from, given the one stored and its
// local file: the file's size whenever the file tells it. A larger file
// holds data the store had not counted yet; a shorter one (or none) must
// not be resumed past its end, which would leave a hole. A file whose size
// cannot be learned leaves the count as it is.
PRUint32 ResumeCount(amITransferInfo* record, PRUint32 stored) {
  // With 5000 stored, a file of 8192 bytes gives 8192, a file of 3000 bytes gives 3000 and a
  // missing file gives 0. Each failure to reach or read the file gives 5000 back.
  nsCOMPtr<nsIURL> local;
  if (NS_FAILED(record->GetLocalURL(getter_AddRefs(local))) || !local) return stored;
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(local);
  nsCOMPtr<nsIFile> file;
  if (!fileURL || NS_FAILED(fileURL->GetFile(getter_AddRefs(file))) || !file) return stored;
  bool exists = false;
  if (NS_FAILED(file->Exists(&exists))) return stored;
  if (!exists) return 0;
  PRInt64 size = 0;
  if (NS_FAILED(file->GetFileSize(&size)) || size < 0) return stored;
  // Counts are 32 bits wide in the record while file sizes have 64. A plain cast would wrap,
  // turning a file of 4294967296 bytes into a resume point of 0, so larger sizes are held at
  // 4294967295.
  constexpr PRInt64 kMax = std::numeric_limits<PRUint32>::max();
  return static_cast<PRUint32>(size < kMax ? size : kMax);
}

// A URL object for `uri`: the object itself when it is a URL, else a new
// standard URL of its spec.
nsresult URLOf(nsIURI* uri, nsIURL** url) {
  // When the query succeeds the caller's object is shared, not copied. `uri` must not be null,
  // since GetSpec is called on it otherwise.
  nsCOMPtr<nsIURL> asURL = do_QueryInterface(uri);
  if (asURL) {
    asURL.forget(url);
    return NS_OK;
  }
  nsCString spec;
  nsresult rv = uri->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> made = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!made) return NS_ERROR_FAILURE;
  rv = made->SetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  made.forget(url);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(amTransferManager, amITransferManager, nsISupportsWeakReference, nsIObserver,
                  nsITimerCallback)

amTransferManager::amTransferManager() = default;

amTransferManager::~amTransferManager() {
  // Every live transfer still alive is held while it is stopped: their
  // lookups, watchdogs and saves would otherwise keep them (and what they
  // hold) alive with nobody left to end them.
  std::vector<nsCOMPtr<amTransfer>> live(mLiveTransfers.begin(), mLiveTransfers.end());
  mLiveTransfers.clear();
  // From here the transfers no longer reach this manager.
  ClearWeakReferences();
  if (mTimer) mTimer->Cancel();
  // The tables drop their references here, yet no transfer dies in the middle of this: `live`
  // still holds each one until its Detach has run.
  mActiveTransfers.clear();
  mWaitingTransfers.clear();
  for (const nsCOMPtr<amTransfer>& transfer : live) transfer->Detach();
}

// --- Start-up ------------------------------------------------------------------

nsresult amTransferManager::Init() {
  mActiveTransfers.reserve(kTableSize);
  mWaitingTransfers.reserve(kTableSize);

  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!queues) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueue> uiQueue;
  // Binding the proxy to the UI thread's queue makes each call on mObserverService a posted event.
  // NotifyObservers therefore returns before any observer has run, and an observer may find that
  // the transfer has moved on since.
  rv = queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(uiQueue));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!observers) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_XPCOMPROXY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!proxies) return NS_ERROR_FAILURE;
  rv = proxies->GetProxyForObject(uiQueue, NS_GET_IID(nsIObserverService), observers,
                                  PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(mObserverService));
  if (NS_FAILED(rv)) return rv;

  // The store is opened and repaired before the topics are subscribed to, so a network report
  // cannot start a scan over records that still carry the statuses of the previous run.
  rv = OpenStore();
  if (NS_FAILED(rv)) return rv;
  ResetAtStartUp();

  for (const char* topic : {kStartupComplete, kShutdownStarted, kNetworkDown, kNetworkUp}) {
    mObserverService->AddObserver(this, topic, false);
  }
  return NS_OK;
}

// Opens the store file in the profile folder, or creates it with the transfer vocabulary when
// there is none. mStore is set only at the end, so after a failure it stays null and the methods
// that check it return NS_ERROR_FAILURE.
nsresult amTransferManager::OpenStore() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!directories) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> file;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  if (!file) return NS_ERROR_FAILURE;
  // Appending changes the object in place: from here `file` is the store file, no longer the
  // folder.
  rv = file->AppendNative(kStoreFileName);
  if (NS_FAILED(rv)) return rv;

  mMetaInfoService = do_GetService(AM_METAINFOSERVICE_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!mMetaInfoService) return NS_ERROR_FAILURE;

  bool exists = false;
  rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfo> store;
  if (exists) {
    rv = mMetaInfoService->OpenMetaInfo(file, getter_AddRefs(store));
  } else {
    nsCOMPtr<nsIURL> location = do_CreateInstance(kAmStandardURLCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!location) return NS_ERROR_FAILURE;
    rv = location->SetSpec(AM_TRANSFER_STORE_LOCATION);
    if (NS_FAILED(rv)) return rv;
    rv = mMetaInfoService->CreateMetaInfo(AM_TRANSFER_VOCABULARY_URI, location, file,
                                          getter_AddRefs(store));
  }
  if (NS_FAILED(rv)) return rv;
  // A file of some other vocabulary is no transfer store, and is left alone.
  mStore = amTransferMetaInfo::FromMetaInfo(store);
  if (!mStore) return NS_ERROR_FILE_CORRUPTED;
  mStore->SetManager(this);
  return NS_OK;
}

// Repairs what a run that ended midway left behind. Downloads that were under way become
// interrupted, with a resume point taken from the file on disk, and the scan picks them up later.
// Uploads under way become failed, because MayStart accepts downloads only and nothing would
// continue them. One batch covers the whole pass, so the file is not written once per record.
void amTransferManager::ResetAtStartUp() {
  mStore->BeginUpdateBatch();
  nsCOMPtr<nsISimpleEnumerator> records;
  if (NS_SUCCEEDED(mStore->GetEntries(getter_AddRefs(records)))) {
    bool more = false;
    while (NS_SUCCEEDED(records->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      if (NS_FAILED(records->GetNext(getter_AddRefs(next)))) continue;
      nsCOMPtr<amITransferInfo> record = do_QueryInterface(next);
      if (!record) continue;
      PRInt32 type = 0;
      PRInt32 status = 0;
      record->GetTransferType(&type);
      record->GetStatus(&status);
      if (type == Info::TYPE_DOWNLOAD && WasUnderWay(status)) {
        PRUint32 transferred = 0;
        record->GetTransferred(&transferred);
        // The count is corrected along with the status: the stored figure may lag behind or run
        // ahead of what really reached the disk.
        record->SetTransferred(ResumeCount(record, transferred));
        record->SetStatus(Info::STATUS_INTERRUPTED);
      } else if (type == Info::TYPE_UPLOAD &&
                 (status == Info::STATUS_STARTED || status == Info::STATUS_UPLOADING)) {
        record->SetStatus(Info::STATUS_FAILED);
      } else {
        // Records that need no repair skip the PutEntry below.
        continue;
      }
      mStore->PutEntry(record);
    }
  }
  mStore->CleanUp();
  mStore->EndUpdateBatch();
}

// --- Listener, timer callback, counts ----------------------------------------------

nsresult amTransferManager::GetListener(amITransferProgressListener** listener) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  // The caller receives its own reference, or null when no listener is set. What comes back is the
  // proxy, not the object that was passed to SetListener.
  nsCOMPtr<amITransferProgressListener>(mListener).forget(listener);
  return NS_OK;
}

// Splits one listener into two roles: progress goes through an asynchronous proxy, while writes
// are observed directly if the listener supports that. TapWrites hands the write observer over
// when a save is set up, so saves already set up are not told of a change made here.
nsresult amTransferManager::SetListener(amITransferProgressListener* listener) {
  // The writes are seen inside the persist's calls, on this thread: the
  // bytes are lent for the call only, so no proxy can carry them.
  mWriteObserver = do_QueryInterface(listener);
  if (!listener) {
    mListener = nullptr;
    return NS_OK;
  }
  nsCOMPtr<amITransferProgressListener> proxy;
  // A listener that cannot be proxied is not kept: it would be called
  // inside the transfers' own calls.
  if (NS_SUCCEEDED(amNewTransferListenerProxy(listener, getter_AddRefs(proxy)))) {
    mListener = proxy;
  }
  return NS_OK;
}

nsresult amTransferManager::GetTimerCallback(nsITimerCallback** callback) {
  if (!callback) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsITimerCallback>(mTimerCallback).forget(callback);
  return NS_OK;
}

nsresult amTransferManager::SetTimerCallback(nsITimerCallback* callback) {
  mTimerCallback = callback;
  return NS_OK;
}

nsresult amTransferManager::GetCanCleanUp(bool* canCleanUp) {
  if (!canCleanUp) return NS_ERROR_NULL_POINTER;
  if (!mStore) return NS_ERROR_FAILURE;
  return mStore->GetCanCleanUp(canCleanUp);
}

// The figure comes from the latest full scan in Notify. A download added or finished since then is
// not reflected until the next pass.
nsresult amTransferManager::GetIncompleteDownloadCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mIncompleteDownloadCount;
  return NS_OK;
}

nsresult amTransferManager::GetActiveTransferCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = static_cast<PRUint32>(mActiveTransfers.size());
  return NS_OK;
}

// Gives a snapshot of the running table; transfers waiting for a retry are left out. Later changes
// to the table do not show in the array.
nsresult amTransferManager::GetActiveTransfers(nsISupportsArray** transfers) {
  if (!transfers) return NS_ERROR_NULL_POINTER;
  *transfers = nullptr;
  nsCOMPtr<nsISupportsArray> array;
  if (NS_FAILED(NS_NewISupportsArray(getter_AddRefs(array))) || !array) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  for (const auto& [uri, transfer] : mActiveTransfers) {
    array->AppendElement(static_cast<amITransfer*>(transfer.get()));
  }
  array.forget(transfers);
  return NS_OK;
}

nsresult amTransferManager::GetTransferStore(amIMetaInfo** store) {
  if (!store) return NS_ERROR_NULL_POINTER;
  // Without an open store the caller gets null together with NS_OK, so the pointer has to be
  // checked as well as the result.
  nsCOMPtr<amIMetaInfo>(mStore.get()).forget(store);
  return NS_OK;
}

// --- Adding and finding transfers -------------------------------------------------

nsresult amTransferManager::AddTransfer(nsIURI* source, nsIURI* target, PRInt16 type,
                                        const nsACString& metaInfoName,
                                        const nsAString& displayName, nsISupports* mimeInfo,
                                        nsIWebBrowserPersist* persist, amITransfer** result) {
  if (!source || !target || !result) return NS_ERROR_NULL_POINTER;
  if (type != Info::TYPE_DOWNLOAD && type != Info::TYPE_UPLOAD) return NS_ERROR_FAILURE;
  if (!mStore) return NS_ERROR_FAILURE;

  nsCOMPtr<amTransfer> transfer = new (std::nothrow) amTransfer();
  if (!transfer) return NS_ERROR_OUT_OF_MEMORY;
  nsCString uri;
  // The target's spec is the key for both tables and the store. A download is thus known by its
  // local file and an upload by its remote address.
  nsresult rv = target->GetSpec(uri);
  if (NS_FAILED(rv)) return rv;
  transfer->SetURI(uri);
  transfer->SetManager(this);
  transfer->SetFileName(displayName);
  transfer->SetMetaInfoName(metaInfoName);
  transfer->SetSource(source);
  transfer->SetTarget(target);
  transfer->SetMIMEInfo(mimeInfo);
  transfer->SetStarted(NS_Now());
  transfer->SetCompleted(0);
  *result = nsCOMPtr<amITransfer>(transfer.get()).forget();

  // One transfer per target: whichever one holds the URI, running or
  // waiting for a retry, would otherwise write the same file as this one.
  if (Find(mActiveTransfers, uri) || Find(mWaitingTransfers, uri)) CancelTransfer(uri);
  mStore->CopyLiveProgressOfAll();

  // The roles swap with the direction: a download's target is the local file, an upload's source
  // is. The record needs to know which end is local, since resuming reads the size of that file.
  nsIURI* local = type == Info::TYPE_DOWNLOAD ? target : source;
  nsIURI* remote = type == Info::TYPE_DOWNLOAD ? source : target;
  transfer->SetStatusNumber(Info::STATUS_NEW);
  transfer->SetTransferType(type);
  nsCOMPtr<nsIURL> localURL;
  nsCOMPtr<nsIURL> remoteURL;
  rv = URLOf(local, getter_AddRefs(localURL));
  if (NS_FAILED(rv)) return rv;
  rv = URLOf(remote, getter_AddRefs(remoteURL));
  if (NS_FAILED(rv)) return rv;
  transfer->SetLocalURL(localURL);
  transfer->SetRemoteURL(remoteURL);

  nsCString localSpec;
  rv = local->GetSpec(localSpec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> iconURL = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!iconURL) return NS_ERROR_FAILURE;
  // The icon address wraps the complete local spec, its scheme included, and asks for a size of
  // 32.
  rv = iconURL->SetSpec("moz-icon://" + localSpec + "?size=32");
  if (NS_FAILED(rv)) return rv;
  transfer->SetIconURL(iconURL);

  // The new record replaces whatever an older transfer left under the URI,
  // in one write of the file: a status of 0 is not written, so an old final
  // status (5 or 7) would otherwise stay, and a run that ends before its
  // first start would leave a download that reads as finished and is never
  // resumed.
  mStore->BeginUpdateBatch();
  mStore->RemoveEntry(uri);
  rv = mStore->PutEntry(static_cast<amITransferInfo*>(transfer.get()));
  // A failed put must not leave part of a record behind, as the scan would take it for a stored
  // transfer.
  if (NS_FAILED(rv)) mStore->RemoveEntry(uri);
  // Ending the batch is what writes the file, so a put that succeeded can still fail here. The
  // record is then taken out again, so that a caller who is told of a failure does not find the
  // transfer in the store.
  const nsresult flushed = mStore->EndUpdateBatch();
  if (NS_SUCCEEDED(rv) && NS_FAILED(flushed)) {
    rv = flushed;
    mStore->RemoveEntry(uri);
  }
  if (NS_FAILED(rv)) return rv;

  // A persist is optional. When there is one, it gets the transfer as its progress listener,
  // through which the transfer learns that data flows or has stopped.
  if (persist) {
    transfer->SetPersist(persist);
    TapWrites(persist);
    nsCOMPtr<nsIWebProgressListener> listener =
        do_QueryInterface(static_cast<amITransfer*>(transfer.get()), &rv);
    if (!listener) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
    rv = persist->SetProgressListener(listener);
    if (NS_FAILED(rv)) return rv;
  }

  transfer->Start();
  // With NSPR a wait of zero does not sleep; it just offers the processor to other threads.
  PR_Sleep(PR_INTERVAL_NO_WAIT);
  mActiveTransfers[uri] = transfer;
  return NS_OK;
}

// Returns a borrowed pointer, or null. A caller that goes on to change the tables needs its own
// reference first, because erasing the entry may release the last one.
amTransfer* amTransferManager::Find(const Table& table, const nsACString& uri) const {
  auto found = table.find(uri);
  return found == table.end() ? nullptr : found->second.get();
}

bool amTransferManager::IsRunning(const nsACString& uri) const {
  return Find(mActiveTransfers, uri) != nullptr;
}

nsresult amTransferManager::GetTransfer(const nsACString& uri, amITransfer** transfer) {
  if (!transfer) return NS_ERROR_NULL_POINTER;
  *transfer = nullptr;
  // The running table is asked first, then the waiting one. A transfer that exists only as a
  // stored record is not found, since it has no live object.
  amTransfer* found = Find(mActiveTransfers, uri);
  if (!found) found = Find(mWaitingTransfers, uri);
  if (!found) return NS_ERROR_FAILURE;
  *transfer = nsCOMPtr<amITransfer>(found).forget();
  return NS_OK;
}

// Builds the topic by appending the word to the common prefix and makes the transfer the subject.
// Callers update the tables before announcing, so an observer that asks the manager sees the new
// state.
void amTransferManager::Announce(amTransfer* transfer, const char* word, const char16_t* data) {
  if (!mObserverService) return;
  const std::string topic = std::string(AM_TRANSFER_TOPIC("")) + word;
  mObserverService->NotifyObservers(static_cast<amITransfer*>(transfer), topic.c_str(), data);
}

// Takes a transfer out of the running table and chooses its next place by its status, so the
// caller must set the new status first. With STATUS_CANCELED it leaves both tables; with
// STATUS_INTERRUPTED it moves to the waiting one. An unknown URI counts as success, which makes a
// second call for the same stop harmless.
nsresult amTransferManager::DeactivateTransfer(const nsACString& uri) {
  nsCOMPtr<amTransfer> transfer = Find(mActiveTransfers, uri);
  if (!transfer) transfer = Find(mWaitingTransfers, uri);
  if (!transfer) return NS_OK;
  // A stopped transfer's watchdog would otherwise fire later and fail it
  // a second time (an interrupted or cancelled one included).
  transfer->EndGuards();
  if (mStore) mStore->SetCompletedNow(uri);
  if (IsFinal(transfer->Status())) {
    mWaitingTransfers.erase(uri);
  } else {
    mWaitingTransfers[uri] = transfer;
  }
  mActiveTransfers.erase(uri);
  return NS_OK;
}

// --- Requests that name a transfer -------------------------------------------------

nsresult amTransferManager::CancelTransfer(const nsACString& uri) {
  nsCOMPtr<amTransfer> transfer = Find(mActiveTransfers, uri);
  if (!transfer) transfer = Find(mWaitingTransfers, uri);
  if (!transfer) return NS_ERROR_FAILURE;
  // A completed transfer has nothing left to cancel: it keeps its status, and no "canceled" is
  // announced.
  if (transfer->Status() == Info::STATUS_COMPLETE) return NS_OK;
  // The status goes first because DeactivateTransfer reads it. Set afterwards, the transfer would
  // be parked for a retry and the scan would start the cancelled download again.
  transfer->SetStatusNumber(Info::STATUS_CANCELED);
  nsresult rv = transfer->CancelSave();
  if (NS_FAILED(rv)) return rv;
  rv = DeactivateTransfer(uri);
  // Both tables have let go of the transfer by now; the local reference keeps it alive for the
  // announcement.
  if (NS_SUCCEEDED(rv)) Announce(transfer, "canceled", nullptr);
  return rv;
}

nsresult amTransferManager::RemoveTransfer(const nsACString& uri) {
  mActiveTransfers.erase(uri);
  if (!mStore) return NS_ERROR_FAILURE;
  return mStore->RemoveEntry(uri);
}

nsresult amTransferManager::PauseTransfer(const nsACString& uri) {
  // Pausing acts on the data flow, so a waiting transfer is refused. A paused one stays in the
  // running table, which also keeps the scan from starting it a second time.
  amTransfer* transfer = Find(mActiveTransfers, uri);
  if (!transfer || !mStore) return NS_ERROR_FAILURE;
  transfer->Pause();
  return mStore->SetPauseStatus(uri, transfer->Type(), true);
}

nsresult amTransferManager::ResumeTransfer(const nsACString& uri) {
  amTransfer* transfer = Find(mActiveTransfers, uri);
  if (!transfer || !mStore) return NS_ERROR_FAILURE;
  transfer->Resume();
  return mStore->SetPauseStatus(uri, transfer->Type(), false);
}

nsresult amTransferManager::RetryTransfer(const nsACString& uri) {
  // A running transfer is refused, as a second run would write the same file.
  if (Find(mActiveTransfers, uri) || !mStore) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> entry;
  if (NS_FAILED(mStore->GetEntry(uri, getter_AddRefs(entry))) || !entry) return NS_ERROR_FAILURE;
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(entry);
  if (!record) return NS_ERROR_FAILURE;
  // A waiting transfer is reused, with its retry delay set back to the start. Its old save is
  // stopped before Restart attaches a new persist, so that two saves do not write one file.
  if (nsCOMPtr<amTransfer> waiting = Find(mWaitingTransfers, uri)) {
    waiting->ResetRetry();
    nsresult rv = waiting->CancelSave();
    if (NS_FAILED(rv)) return rv;
    return Restart(waiting);
  }
  // There is no live object, as for a download left by the previous run, so one is built from the
  // record.
  return StartAgain(record);
}

nsresult amTransferManager::CleanUp() {
  if (!mStore) return NS_ERROR_FAILURE;
  mStore->BeginUpdateBatch();
  nsresult rv = mStore->CleanUp();
  // The batch is closed even when the clean-up failed, otherwise later changes would stay held
  // back. The clean-up's own failure is reported ahead of that of the write.
  nsresult flushed = mStore->EndUpdateBatch();
  return NS_FAILED(rv) ? rv : flushed;
}

nsresult amTransferManager::SaveTransferProgress() {
  if (!mStore) return NS_ERROR_FAILURE;
  mStore->BeginUpdateBatch();
  // Copies the progress of the live transfers into their records; between such copies the stored
  // counts may lag behind the live ones.
  nsresult rv = mStore->CopyLiveProgressOfAll();
  nsresult flushed = mStore->EndUpdateBatch();
  return NS_FAILED(rv) ? rv : flushed;
}

// --- Starting stored downloads again -----------------------------------------------

bool amTransferManager::ParcelHasExpired(const nsACString& metaInfoName) {
  // Doubt counts as expired: when the parcel's state cannot be learned, the answer is true and the
  // download is not started. Two cases answer false without an entry to read: no parcel manager,
  // and a parcel that is not tracked.
  nsresult rv = NS_OK;
  nsCOMPtr<amIParcelManager> parcels = do_GetService(AM_PARCELMANAGER_CID, &rv);
  // Without a parcel manager in this build there are no parcels to expire.
  if (rv == NS_ERROR_FACTORY_NOT_REGISTERED || rv == NS_ERROR_NOT_IMPLEMENTED) return false;
  if (NS_FAILED(rv) || !parcels) return true;
  nsCOMPtr<amIMetaInfo> tracker;
  if (NS_FAILED(parcels->GetTrackerStore(getter_AddRefs(tracker))) || !tracker) return true;
  nsCOMPtr<nsISupports> found;
  rv = tracker->GetEntry(metaInfoName, getter_AddRefs(found));
  if (NS_FAILED(rv)) {
    // The tracker store fails for a parcel it does not hold, such as one
    // still being picked up: no entry, so nothing has expired.
    bool tracked = true;
    // `tracked` starts as true, so a parcel counts as untracked only if IsTracked succeeds and
    // says so. A parcel that is tracked but whose entry could not be read is treated as expired.
    return NS_FAILED(parcels->IsTracked(metaInfoName, &tracked)) || tracked;
  }
  if (!found) return false;
  nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
  if (!entry) return true;
  PRUint16 status = 0;
  if (NS_FAILED(entry->GetEntryStatus(&status))) return true;
  return status == amIParcelTrackerEntry::STATUS_EXPIRED;
}

// The gate for StartAgain and Restart: downloads only, not yet final, and with a parcel that has
// not expired. The cheap checks come first, so the parcel manager is not asked about records that
// cannot start anyway.
bool amTransferManager::MayStart(amITransferInfo* record) {
  PRInt32 type = 0;
  PRInt32 status = 0;
  record->GetTransferType(&type);
  record->GetStatus(&status);
  if (type != Info::TYPE_DOWNLOAD || IsFinal(status)) return false;
  nsCString metaInfoName;
  record->GetMetaInfoName(metaInfoName);
  return !ParcelHasExpired(metaInfoName);
}

// Builds a new live transfer from a stored record and launches it. For a transfer that still has
// its live object Restart is used instead, because a new object would begin with a fresh retry
// delay and lose the back-off reached so far.
nsresult amTransferManager::StartAgain(amITransferInfo* record) {
  if (!mStore || !MayStart(record)) return NS_ERROR_FAILURE;
  nsCOMPtr<amTransfer> transfer = new (std::nothrow) amTransfer();
  if (!transfer) return NS_ERROR_OUT_OF_MEMORY;
  nsCString uri;
  nsCString metaInfoName;
  nsString fileName;
  nsCOMPtr<nsIURL> localURL;
  nsCOMPtr<nsIURL> remoteURL;
  nsCOMPtr<nsIURL> iconURL;
  PRUint32 fileSize = 0;
  PRUint32 transferred = 0;
  PRInt32 type = 0;
  PRTime started = 0;
  record->GetURI(uri);
  record->GetLocalURL(getter_AddRefs(localURL));
  record->GetRemoteURL(getter_AddRefs(remoteURL));
  record->GetIconURL(getter_AddRefs(iconURL));
  record->GetFileName(fileName);
  record->GetMetaInfoName(metaInfoName);
  record->GetFileSize(&fileSize);
  record->GetTransferred(&transferred);
  record->GetTransferType(&type);
  record->GetStarted(&started);

  transfer->SetURI(uri);
  transfer->SetManager(this);
  // The local URL doubles as the target and the remote one as the source. That holds because
  // MayStart has let only downloads through.
  if (localURL) {
    transfer->SetLocalURL(localURL);
    transfer->SetTarget(localURL);
  }
  if (remoteURL) {
    transfer->SetRemoteURL(remoteURL);
    transfer->SetSource(remoteURL);
  }
  if (iconURL) transfer->SetIconURL(iconURL);
  transfer->SetFileName(fileName);
  transfer->SetMetaInfoName(metaInfoName);
  transfer->SetFileSize(fileSize);
  transfer->SetTransferType(type);
  transfer->SetStarted(started);
  transfer->SetCompleted(0);

  // Both the record and the live transfer get the pending status. Should the program end now,
  // ResetAtStartUp recognises this status as under way and repairs the record.
  record->SetStatus(Info::STATUS_RESTART_PENDING);
  transfer->SetStatusNumber(Info::STATUS_RESTART_PENDING);
  // The count and the resume offset must agree. With 8192 bytes on disk both become 8192, so the
  // new run continues exactly where the file ends.
  transferred = ResumeCount(record, transferred);
  record->SetTransferred(transferred);
  transfer->SetTransferred(transferred);
  transfer->SetResumeOffset(transferred);

  nsresult rv = mStore->PutEntry(static_cast<amITransferInfo*>(transfer.get()));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amTransferPersist> persist = new (std::nothrow) amTransferPersist();
  if (!persist) return NS_ERROR_OUT_OF_MEMORY;
  transfer->SetPersist(persist);
  TapWrites(static_cast<nsIWebBrowserPersist*>(persist.get()));
  // The listener is attached before Launch starts the save; otherwise the first reports would
  // reach nobody.
  rv = persist->SetProgressListener(transfer);
  if (NS_FAILED(rv)) return rv;
  return Launch(transfer, persist);
}

// Runs a waiting transfer again with the same object but a new persist. The retry delay is left
// alone, so repeated failures keep lengthening the wait. If MayStart refuses or the record cannot
// be put, the transfer stays in the waiting table.
nsresult amTransferManager::Restart(amTransfer* transfer) {
  // The waiting table may hold the last other reference, and Launch erases that entry.
  nsCOMPtr<amTransfer> held(transfer);
  if (!mStore || !MayStart(transfer)) return NS_ERROR_FAILURE;
  transfer->SetStatusNumber(Info::STATUS_RESTART_PENDING);
  const PRUint32 transferred = ResumeCount(transfer, transfer->Transferred());
  transfer->SetTransferred(transferred);
  transfer->SetResumeOffset(transferred);
  nsresult rv = mStore->PutEntry(static_cast<amITransferInfo*>(transfer));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amTransferPersist> persist = new (std::nothrow) amTransferPersist();
  if (!persist) return NS_ERROR_OUT_OF_MEMORY;
  transfer->SetPersist(persist);
  TapWrites(static_cast<nsIWebBrowserPersist*>(persist.get()));
  rv = persist->SetProgressListener(transfer);
  if (NS_FAILED(rv)) return rv;
  return Launch(transfer, persist);
}

// Lets the write observer see the bytes a persist writes. A persist that does not offer the tap
// interface is simply left unobserved.
void amTransferManager::TapWrites(nsISupports* persist) {
  nsCOMPtr<amIPersistWriteTap> tap = do_QueryInterface(persist);
  if (tap) tap->SetWriteObserver(mWriteObserver);
}

// Moves the transfer from the waiting table to the running one and starts its save. It must be in
// the running table before StartTransfer, because a stop reported during that call has to find it
// there to be deactivated.
nsresult amTransferManager::Launch(amTransfer* transfer, amTransferPersist* persist) {
  nsCOMPtr<amTransfer> held(transfer);
  const nsCString uri = transfer->URI();
  mWaitingTransfers.erase(uri);
  transfer->Start();
  PR_Sleep(PR_INTERVAL_NO_WAIT);
  mActiveTransfers[uri] = held;
  const nsresult rv = persist->StartTransfer(transfer);
  if (NS_FAILED(rv)) {
    // This run's save never got under way, so nothing will ever report on
    // it, and the locator's answer has stopped its watchdog: it ends now as
    // a load that failed before any data, and waits for its retry.
    transfer->OnStateChange(nullptr, nullptr,
                            nsIWebProgressListener::STATE_STOP |
                                nsIWebProgressListener::STATE_IS_REQUEST |
                                nsIWebProgressListener::STATE_IS_NETWORK,
                            rv);
  }
  // The failure is still returned, although the transfer itself has already been told of the stop.
  return rv;
}

// --- Network, shut-down and the periodic scan --------------------------------------

nsresult amTransferManager::Observe(nsISupports* /*subject*/, const char* topic,
                                    const char16_t* /*data*/) {
  if (!topic) return NS_ERROR_NULL_POINTER;
  // The topic is compared by its text; comparing the bare pointers would miss an equal topic held
  // elsewhere.
  const std::string_view what(topic);
  if (what == kNetworkUp) {
    nsresult rv = NS_OK;
    NetworkUp(&rv);
    return rv;
  }
  if (what == kNetworkDown) {
    NetworkDown();
  } else if (what == kShutdownStarted) {
    ShutDown();
  }
  return NS_OK;
}

void amTransferManager::NetworkUp(nsresult* result) {
  mConnected = true;
  // One timer serves the whole session online. A repeated report of the network being up neither
  // restarts it nor moves the scan deadline.
  if (mTimer) return;
  nsresult rv = NS_OK;
  nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !timer) {
    *result = NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    return;
  }
  mTimer = timer;
  // Until this moment Notify passes ticks on without scanning, which holds back the first restarts
  // after the network comes up. With the slack type the next period begins after the callback has
  // returned, so a slow scan does not make ticks pile up.
  mScanDeadline = NS_Now() + kScanDelay;
  *result = mTimer->InitWithCallback(this, kScanPeriod, nsITimer::TYPE_REPEATING_SLACK);
}

// Interrupts the live downloads that have not got past the lookup or restart stage, then runs the
// timer callback directly so that the counts are refreshed at once. mConnected is cleared first,
// so that this scan starts nothing.
void amTransferManager::NetworkDown() {
  mConnected = false;
  if (mStore) {
    mStore->BeginUpdateBatch();
    nsCOMPtr<nsISimpleEnumerator> records;
    if (NS_SUCCEEDED(mStore->GetEntries(getter_AddRefs(records)))) {
      bool more = false;
      while (NS_SUCCEEDED(records->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> next;
        if (NS_FAILED(records->GetNext(getter_AddRefs(next)))) continue;
        nsCOMPtr<amITransferInfo> record = do_QueryInterface(next);
        if (!record) continue;
        nsCString uri;
        record->GetURI(uri);
        // The decision rests on the live transfer's status, not the record's, since the stored one
        // may be older. Records without a live transfer are passed over.
        nsCOMPtr<amTransfer> transfer = Find(mActiveTransfers, uri);
        if (!transfer) transfer = Find(mWaitingTransfers, uri);
        if (!transfer || transfer->Type() != Info::TYPE_DOWNLOAD ||
            !IsInterruptible(transfer->Status())) {
          continue;
        }
        // STATUS_INTERRUPTED is not final, so DeactivateTransfer parks the transfer in the waiting
        // table, from where the scan can restart it.
        transfer->SetStatusNumber(Info::STATUS_INTERRUPTED);
        transfer->CancelSave();
        if (NS_SUCCEEDED(DeactivateTransfer(uri))) Announce(transfer, "interrupted", nullptr);
        transfer->ResetRetry();
      }
    }
    mStore->EndUpdateBatch();
  }
  Notify(mTimer);
}

void amTransferManager::ShutDown() {
  if (mObserverService) {
    mObserverService->RemoveObserver(this, kStartupComplete);
    mObserverService->RemoveObserver(this, kShutdownStarted);
  }
  // Stops the scans. Live transfers are not ended here; a download whose record still says it was
  // under way is repaired by ResetAtStartUp in the next run.
  if (mTimer) mTimer->Cancel();
  mTimer = nullptr;
}

void amTransferManager::TickCallback(nsITimer* timer) {
  // The local reference keeps the callback alive even if it replaces itself through
  // SetTimerCallback while it runs.
  if (nsCOMPtr<nsITimerCallback> callback = mTimerCallback) callback->Notify(timer);
}

nsresult amTransferManager::Notify(nsITimer* timer) {
  if (!mStore) return NS_ERROR_FAILURE;
  // The callback at the end may release the last outside reference to the manager; this one keeps
  // it alive until the method returns.
  nsCOMPtr<amTransferManager> self(this);
  const PRTime now = NS_Now();
  if (now < mScanDeadline) {
    TickCallback(timer);
    return NS_OK;
  }
  // Counted afresh in each pass, so finished or removed downloads drop out without any bookkeeping
  // elsewhere.
  mIncompleteDownloadCount = 0;
  mStore->BeginUpdateBatch();
  // Every second over every stored transfer: the pass reads a few
  // properties of each, and only a transfer that is started again is read
  // whole.
  nsresult rv = mStore->ForEachMember([&](const amTransferMetaInfo::Member& member) {
    if (member.mType == Info::TYPE_DOWNLOAD && !IsFinal(member.mStatus)) {
      ++mIncompleteDownloadCount;
    }
    if (nsCOMPtr<amTransfer> waiting = Find(mWaitingTransfers, member.mURI)) {
      // Offline, each pass pushes the retry time 10 s ahead of the present, so the test below does
      // not hold and nothing restarts. After the network returns, the wait left is at most about
      // those 10 s, however long the back-off had grown.
      if (!mConnected) waiting->ResetRetry();
      if (waiting->RetryTime() <= now) {
        // The previous save is told to stop before Restart measures the file and attaches a new
        // persist.
        waiting->CancelSave();
        Restart(waiting);
      }
      return;
    }
    // A record with no live object is started when the network is up. One already running is left
    // alone, or the same file would be written twice.
    if (!mConnected || Find(mActiveTransfers, member.mURI)) return;
    // Only an unfinished download can start again; the rest need no record.
    if (member.mType != Info::TYPE_DOWNLOAD || IsFinal(member.mStatus)) return;
    nsCOMPtr<nsISupports> entry;
    if (NS_FAILED(mStore->GetEntry(member.mURI, getter_AddRefs(entry)))) return;
    nsCOMPtr<amITransferInfo> record = do_QueryInterface(entry);
    if (record) StartAgain(record);
  });
  // The batch ends before the callback is called, so a callback that reads the store file finds
  // this pass written.
  mStore->EndUpdateBatch();
  if (NS_FAILED(rv)) return rv;
  TickCallback(timer);
  return NS_OK;
}

nsresult amTransferManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amInitConstructor<amTransferManager>(outer, iid, result);
}
