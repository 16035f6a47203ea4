#include "appcore/parcels/amParcelManager.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amIParcelSummaryEntry.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelPickupFiles.h"
#include "appcore/parcels/amParcelSummaryMetaInfo.h"
#include "appcore/parcels/amParcelTrackerDataSource.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "appcore/transfers/amITransferInfo.h"
#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/services/nsIProperties.h"
#include "platform/threads/nsClock.h"
#include "siblings/files/amIFileService.h"

namespace {

constexpr char kStartupCompleteTopic[] = "urn:appshell:status:startup:complete";
constexpr char kShutdownStartedTopic[] = "urn:appshell:status:shutdown:started";
constexpr char kProgressChangeTopic[] = "urn:network:transfer:status:progresschange";
constexpr char kTransferCompleteTopic[] = "urn:network:transfer:status:complete";
constexpr char kTrackerUpdatedTopic[] = "urn:parcel:tracker:status:updated";
// The topics added and removed as one set by RegisterObservers. kTrackerUpdatedTopic is not among
// them because the manager sends that one itself.
constexpr const char* kObservedTopics[] = {kStartupCompleteTopic, kShutdownStartedTopic,
                                           kProgressChangeTopic, kTransferCompleteTopic};
constexpr char kKeepExpiredPref[] = "dovrane.parcel.keep.expired";
constexpr char kTrackerFileName[] = "parctrack.rdf";

constexpr nsIID kAltManagerIID = AM_IPARCELMANAGER_ALT_IID;

}  // namespace

NS_IMPL_ADDREF(amParcelManager)
NS_IMPL_RELEASE(amParcelManager)

nsresult amParcelManager::QueryInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  void* found = nullptr;
  // Both IIDs stand for the same table of methods, so they get the same pointer.
  if (iid.Equals(NS_GET_IID(amIParcelManager)) || iid.Equals(kAltManagerIID)) {
    found = static_cast<amIParcelManager*>(this);
  } else if (iid.Equals(NS_GET_IID(nsIObserver))) {
    // The class has several bases, each with its own method table. The pointer must be cast to the
    // base that was asked for before it becomes a void*, or the caller would call through the
    // wrong table.
    found = static_cast<nsIObserver*>(this);
  } else if (iid.Equals(NS_GET_IID(nsITimerCallback))) {
    found = static_cast<nsITimerCallback*>(this);
  } else if (iid.Equals(NS_GET_IID(nsISupports))) {
    // nsISupports is reachable through more than one base. Going through amIParcelManager makes
    // the cast unambiguous and gives the same address on each call, which COM needs for comparing
    // object identity.
    found = static_cast<nsISupports*>(static_cast<amIParcelManager*>(this));
  } else if (iid.Equals(NS_GET_IID(amParcelManager))) {
    found = this;
  }
  if (!found) {
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  AddRef();
  *result = found;
  return NS_OK;
}

amParcelManager::amParcelManager() = default;

// Callers may still hold the data source through references of their own, so it can outlive the
// manager and has to be told to let go of it.
amParcelManager::~amParcelManager() {
  if (mTimer) mTimer->Cancel();
  ClearPendingPickups();
  if (mTrackerDataSource) mTrackerDataSource->ForgetManager();
}

// --- Start-up -----------------------------------------------------------------

nsresult amParcelManager::Init() {
  // Each service is stored in its member only after it was obtained, and a failure ends start-up
  // at once. The members have to be filled before the stores are opened, since those steps work
  // through them.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIDateTimeFormat> format = do_CreateInstance(NS_DATETIMEFORMAT_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!format) return NS_ERROR_FAILURE;
  mDateTimeFormat = format;
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLESERVICE_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!bundles) return NS_ERROR_FAILURE;
  mBundleService = bundles;

  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!files) return NS_ERROR_FAILURE;
  mFileService = files;

  nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!service) return NS_ERROR_FAILURE;
  mMetaInfoService = service;

  // Needs mMetaInfoService from the step above, and has to come before the timer, whose callback
  // reads the tracker store.
  rv = OpenTrackerStore();
  if (NS_FAILED(rv)) return rv;

  // The summaries have no file: this store begins anew in each run, unlike the tracker store.
  nsCOMPtr<amIMetaInfo> summary;
  rv = mMetaInfoService->CreateMemoryMetaInfo(nsCString(AM_SUMMARY_VOCABULARY_URI), nullptr,
                                              nsCString(), getter_AddRefs(summary));
  if (NS_FAILED(rv)) return rv;
  mSummaryStore = do_QueryInterface(summary, &rv);
  if (!mSummaryStore) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;

  // Pending pickups are a help for resuming, not something start-up needs:
  // a store that cannot be read is reported and left alone.
  OpenPickupStore();
  RestorePendingPickups();

  nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!timer) return NS_ERROR_FAILURE;
  // With the slack type the next period is counted from the end of a callback, so a long expiry
  // pass does not make further ticks pile up.
  rv = timer->InitWithCallback(this, kExpiryPeriodMs, nsITimer::TYPE_REPEATING_SLACK);
  if (NS_FAILED(rv)) return rv;
  mTimer = timer;

  // Comes last, so that no notification reaches a manager whose start-up failed halfway.
  RegisterObservers(true);
  return NS_OK;
}

nsresult amParcelManager::OpenProfileBook(const char* leaf, const char* locationURI,
                                          const char* what, const char* consequence,
                                          nsCOMPtr<amIMetaInfo>& store, bool* inMemory) {
  if (inMemory) *inMemory = false;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!directories) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> file;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  rv = file->AppendNative(leaf);
  if (NS_FAILED(rv)) return rv;

  bool exists = false;
  rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  if (!exists) {
    nsCOMPtr<nsIURL> location = do_CreateInstance(kAmStandardURLCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!location) return NS_ERROR_FAILURE;
    rv = location->SetSpec(nsCString(locationURI));
    if (NS_FAILED(rv)) return rv;
    return mMetaInfoService->CreateMetaInfo(nsCString(AM_PARCTRACK_VOCABULARY_URI), location, file,
                                            getter_AddRefs(store));
  }
  rv = mMetaInfoService->OpenMetaInfo(file, getter_AddRefs(store));
  if (NS_SUCCEEDED(rv)) return rv;
  // A book is never replaced by an empty one: the file stays as it is (its
  // reader has said why on stderr), and this run works on a store in
  // memory, whose writes report failure.
  nsCString path;
  file->GetNativePath(path);
  std::fprintf(stderr, "dovrane: %s %s cannot be read (%s); it is kept as it is and %s\n", what,
               path.c_str(), NS_ErrorName(rv), consequence);
  AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_ERROR, "parctrack: cannot read %s: %s", path.c_str(),
                NS_ErrorName(rv));
  if (inMemory) *inMemory = true;
  return mMetaInfoService->CreateMemoryMetaInfo(nsCString(AM_PARCTRACK_VOCABULARY_URI), nullptr,
                                                nsCString(leaf), getter_AddRefs(store));
}

nsresult amParcelManager::OpenTrackerStore() {
  nsCOMPtr<amIMetaInfo> store;
  nsresult rv = OpenProfileBook(kTrackerFileName, AM_PARCTRACK_LOCATION_URI, "the parcel list",
                                "parcels cannot be tracked in this run", store,
                                &mTrackerInMemory);
  if (NS_FAILED(rv)) return rv;
  mTrackerStore = do_QueryInterface(store, &rv);
  if (!mTrackerStore) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  if (!mTrackerInMemory) OpenTrackerJournal();
  return NS_OK;
}

void amParcelManager::OpenTrackerJournal() {
  // What a daemon wrote through the journal before it stopped (or was
  // killed) is part of the list; the daemon turns appending on for itself.
  const nsresult rv = mTrackerStore->UseJournal(false);
  if (NS_FAILED(rv)) {
    std::fprintf(stderr,
                 "dovrane: the parcel list's journal beside parctrack.rdf cannot be read (%s); it "
                 "is kept as it is\n",
                 NS_ErrorName(rv));
  }
}

// Adds or removes the whole set of topics. mObserving remembers the present state, so a repeated
// call with the same argument does nothing and no topic is registered twice. Without an observer
// service the flag stays as it was.
void amParcelManager::RegisterObservers(bool add) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers) return;
  if (add == mObserving) return;
  for (const char* topic : kObservedTopics) {
    if (add) {
      // The last argument, false, asks for a strong reference: the observer service keeps the
      // manager alive until the topics are removed at shutdown.
      observers->AddObserver(this, topic, false);
    } else {
      observers->RemoveObserver(this, topic);
    }
  }
  mObserving = add;
}

// --- Accessors ------------------------------------------------------------------

nsresult amParcelManager::GetActiveParcelCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mActiveCount;
  return NS_OK;
}

// Like the active count, this is a running number kept by Count and Uncount; the stores are not
// walked to answer it.
nsresult amParcelManager::GetExpiredParcelCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mExpiredCount;
  return NS_OK;
}

nsresult amParcelManager::GetTrackerStore(amIMetaInfo** store) {
  if (!store) return NS_ERROR_NULL_POINTER;
  // The temporary pointer takes a reference of its own and hands that to the caller, so the member
  // keeps its reference. A null member yields a null store together with NS_OK.
  nsCOMPtr<amIMetaInfo>(mTrackerStore.get()).forget(store);
  return NS_OK;
}

nsresult amParcelManager::GetTrackerInMemory(bool* inMemory) {
  if (!inMemory) return NS_ERROR_NULL_POINTER;
  *inMemory = mTrackerInMemory;
  return NS_OK;
}

nsresult amParcelManager::GetSummaryStore(amIMetaInfo** store) {
  if (!store) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<amIMetaInfo>(static_cast<amIMetaInfo*>(mSummaryStore.get())).forget(store);
  return NS_OK;
}

nsresult amParcelManager::GetTrackerDataSource(nsIRDFDataSource** dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  *dataSource = nullptr;
  if (!mTrackerDataSource) {
    nsCOMPtr<amParcelTrackerDataSource> created = new (std::nothrow) amParcelTrackerDataSource();
    if (!created) return NS_ERROR_OUT_OF_MEMORY;
    // Held before it loads: loading asks for it again through this manager.
    mTrackerDataSource = created;
    // On failure the member is reset, so the next call builds a new data source instead of handing
    // out one that never loaded. The local pointer keeps the object alive for the ForgetManager
    // call after the member has let go.
    nsresult rv = created->Init(this);
    if (NS_FAILED(rv)) {
      mTrackerDataSource = nullptr;
      created->ForgetManager();
      return rv;
    }
  }
  nsCOMPtr<nsIRDFDataSource>(static_cast<nsIRDFDataSource*>(mTrackerDataSource.get()))
      .forget(dataSource);
  return NS_OK;
}

nsresult amParcelManager::GetPendingPickups(nsISimpleEnumerator** entries) {
  if (!entries) return NS_ERROR_NULL_POINTER;
  // The enumerator gets a list of its own, so completing or cancelling a pickup while walking it
  // does not disturb the walk.
  std::vector<nsCOMPtr<nsISupports>> list;
  list.reserve(mPendingPickups.size());
  for (const PendingPickup& pending : mPendingPickups) list.emplace_back(pending.mEntry.get());
  return NS_NewArrayEnumerator(std::move(list), entries);
}

// Compares object identity, not URIs. An entry rebuilt with the same URI is not recognized;
// callers have to pass the very object that the manager holds.
bool amParcelManager::IsPendingPickup(amIParcelTrackerEntry* entry) const {
  for (const PendingPickup& pending : mPendingPickups) {
    if (pending.mEntry == entry) return true;
  }
  return false;
}

// Answers a copy, so a caller can change the pending list while it goes through the entries.
std::vector<nsCOMPtr<amIParcelTrackerEntry>> amParcelManager::PendingPickups() const {
  std::vector<nsCOMPtr<amIParcelTrackerEntry>> entries;
  for (const PendingPickup& pending : mPendingPickups) entries.push_back(pending.mEntry);
  return entries;
}

// --- Notifications ----------------------------------------------------------------

nsresult amParcelManager::Observe(nsISupports* subject, const char* topic,
                                  const char16_t* /*data*/) {
  if (!topic) return NS_ERROR_NULL_POINTER;
  const std::string_view name(topic);
  if (name == kStartupCompleteTopic) {
    nsCOMPtr<nsIRDFDataSource> dataSource;
    GetTrackerDataSource(getter_AddRefs(dataSource));
    return NS_OK;
  }
  if (name == kShutdownStartedTopic) {
    // What the loading of the stubs changed is written before anything is
    // removed, so the removals flush a store that holds it.
    if (mTrackerDataSource) mTrackerDataSource->FinishLoading();
    RunExpiredPurge();
    ClearPendingPickups();
    // Outside a run, parctrack.rdf alone holds the whole list, for whoever
    // reads it.
    if (nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mTrackerStore)) {
      if (!mTrackerInMemory) storage->Flush();
    }
    RegisterObservers(false);
    // An armed timer holds the manager; nothing expires after shut-down.
    if (mTimer) mTimer->Cancel();
    return NS_OK;
  }
  if (name == kProgressChangeTopic || name == kTransferCompleteTopic) {
    nsresult rv = NS_OK;
    nsCOMPtr<amITransferInfo> transfer = do_QueryInterface(subject, &rv);
    if (!transfer) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
    PRInt32 type = 0;
    rv = transfer->GetTransferType(&type);
    if (NS_FAILED(rv)) return rv;
    if (type == amITransferInfo::TYPE_DOWNLOAD) {
      if (name == kProgressChangeTopic) {
        OnTransferProgress(transfer);
      } else {
        OnTransferComplete(transfer);
      }
    }
    return NS_OK;
  }
  return NS_OK;
}

// --- Expiry -------------------------------------------------------------------------

nsresult amParcelManager::Notify(nsITimer* timer) {
  if (!timer) return NS_ERROR_NULL_POINTER;
  if (!mTrackerStore || !mSummaryStore) return NS_ERROR_FAILURE;
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(mTrackerStore);
  if (!storage) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISimpleEnumerator> summaries;
  nsresult rv = mSummaryStore->GetEntries(getter_AddRefs(summaries));
  if (NS_FAILED(rv)) return rv;
  const PRTime now = NS_Now();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);

  // Pending pickups are not in the tracker store; expiring one there would
  // leave a half entry behind. One whose parcel expired is ended below.
  std::vector<nsCString> pendingURIs;
  for (const PendingPickup& pending : mPendingPickups) {
    nsCString uri;
    pending.mEntry->GetURI(uri);
    pendingURIs.push_back(uri);
  }

  storage->BeginUpdateBatch();
  bool more = false;
  while (NS_SUCCEEDED(rv = summaries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = summaries->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) break;
    nsCOMPtr<amIMetaInfoEntry> summary = do_QueryInterface(next);
    if (!summary) continue;
    nsCString key;
    summary->GetURI(key);
    auto found = mActiveExpiry.find(key);
    if (found == mActiveExpiry.end() || found->second == 0 || found->second > now) continue;
    if (std::find(pendingURIs.begin(), pendingURIs.end(), key) != pendingURIs.end()) continue;
    if (NS_FAILED(mTrackerStore->ExpireEntry(key))) continue;
    const PRTime expires = found->second;
    Count(key, true);
    mActiveExpiry.erase(found);
    mExpiredParcels[key] = expires;
    if (observers) {
      observers->NotifyObservers(static_cast<amIParcelManager*>(this), kTrackerUpdatedTopic,
                                 nullptr);
    }
  }
  storage->EndUpdateBatch();
  // A pickup that has not finished by its parcel's expiry never will.
  EndExpiredPickups(now);
  return rv;
}

// --- Removal ------------------------------------------------------------------------

nsresult amParcelManager::RemoveParcel(const nsACString& uri) {
  if (!mTrackerStore || !mSummaryStore) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> found;
  nsresult rv = mTrackerStore->GetEntry(uri, getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found, &rv);
  if (!entry) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsString localPath;
  entry->GetLocalPath(localPath);

  // parctrack.rdf that cannot be written (a full disk, say) keeps the
  // parcel, and the store puts it back where it was: it stays listed, its
  // folder stays, and so must its share, or a parcel that is listed as
  // offered would no longer be served.
  rv = mTrackerStore->RemoveEntry(uri);
  if (NS_FAILED(rv)) return rv;

  nsCString fileURL;
  if (mFileService && NS_SUCCEEDED(GetEntryFileURLSpec(entry, fileURL))) {
    nsCOMPtr<amISharedFile> shared;
    if (NS_SUCCEEDED(mFileService->GetSharedFile(fileURL, getter_AddRefs(shared))) && shared) {
      shared->StopSharing();
    }
  }
  rv = mSummaryStore->RemoveEntry(uri);
  if (NS_FAILED(rv)) return rv;
  Uncount(uri);
  // A removed parcel must not come back: the expiry pass would otherwise
  // write its status into the store again, and a purge remove it twice.
  mActiveExpiry.erase(uri);
  mExpiredParcels.erase(uri);

  if (localPath.empty()) return rv;
  return RemoveParcelFolder(localPath);
}

void amParcelManager::DropFromBook(amIMetaInfo* book, const nsACString& uri) {
  if (!book) return;
  // Inside an update batch a removal is not written at once, so it stands;
  // the batch's end writes what it can.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(book);
  if (storage) storage->BeginUpdateBatch();
  book->RemoveEntry(uri);
  if (storage) storage->EndUpdateBatch();
}

nsresult amParcelManager::PurgeExpiredParcels() {
  EndExpiredPickups(NS_Now());
  std::vector<nsCString> keys;
  keys.reserve(mExpiredParcels.size());
  for (const auto& [key, expires] : mExpiredParcels) keys.push_back(key);
  for (const nsCString& key : keys) RemoveParcel(key);
  mExpiredParcels.clear();
  return NS_OK;
}

void amParcelManager::RunExpiredPurge() {
  bool keep = false;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs && NS_SUCCEEDED(prefs->GetBranch(nullptr, getter_AddRefs(branch))) && branch) {
    if (NS_FAILED(branch->GetBoolPref(kKeepExpiredPref, &keep))) keep = false;
  }
  const PRTime now = NS_Now();
  EndExpiredPickups(now);
  std::vector<nsCString> doomed;
  for (const auto& [key, expires] : mExpiredParcels) {
    if (!keep || expires + kKeepExpiredFor <= now) doomed.push_back(key);
  }
  for (const nsCString& key : doomed) RemoveParcel(key);
  mExpiredParcels.clear();
}

void amParcelManager::ClearPendingPickups() {
  // The folders and partial files of pending pickups stay, and so does
  // their record in pickups.rdf: the download resumes after a restart.
  mPendingPickups.clear();
  mPickupRequests.clear();
  // With no expiry times left, a later Notify pass finds nothing to expire.
  mActiveExpiry.clear();
}

// --- Counters -----------------------------------------------------------------------

void amParcelManager::Count(const nsCString& uri, bool expired) {
  // try_emplace leaves an existing element untouched, so counted->second still holds the earlier
  // status when added is false.
  auto [counted, added] = mCounted.try_emplace(uri, expired);
  if (!added) {
    if (counted->second == expired) return;
    Decrement(counted->second ? mExpiredCount : mActiveCount);
    counted->second = expired;
  }
  ++(expired ? mExpiredCount : mActiveCount);
}

// Lowers the counter that Count last chose for this URI. A URI that was never counted changes
// nothing, so RemoveParcel can call this without checking.
void amParcelManager::Uncount(const nsCString& uri) {
  auto counted = mCounted.find(uri);
  if (counted == mCounted.end()) return;
  Decrement(counted->second ? mExpiredCount : mActiveCount);
  mCounted.erase(counted);
}

// --- Queries ------------------------------------------------------------------------

nsresult amParcelManager::IsTracked(const nsACString& uri, bool* tracked) {
  if (!tracked) return NS_ERROR_NULL_POINTER;
  *tracked = false;
  // Without the stores no parcel can be tracked, so the answer is false and not an error.
  if (!mTrackerStore || !mSummaryStore) return NS_OK;
  nsCOMPtr<nsISupports> trackerEntry;
  nsresult rv = mTrackerStore->GetEntry(uri, getter_AddRefs(trackerEntry));
  // The store answers NS_ERROR_FAILURE for a parcel it does not hold: that
  // parcel is not tracked, which is no error.
  if (rv == NS_ERROR_FAILURE) return NS_OK;
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISupports> summaryEntry;
  rv = mSummaryStore->GetEntry(uri, getter_AddRefs(summaryEntry));
  if (NS_FAILED(rv)) return rv;
  *tracked = trackerEntry && summaryEntry;
  return NS_OK;
}

nsresult amParcelManager::IsParcelExpired(amIMetaInfoPointer* pointer, bool* expired) {
  if (!pointer || !expired) return NS_ERROR_NULL_POINTER;
  PRTime expires = 0;
  nsresult rv = amPointerExpiry(pointer, &expires);
  if (NS_FAILED(rv)) return rv;
  *expired = NS_Now() > expires;
  return NS_OK;
}

// Builds an entry that belongs to the caller and is put into no store. The type follows from the
// URI scheme: "file" and "http" have types of their own, and other schemes leave it unset.
nsresult amParcelManager::CreateTrackerEntry(nsIURI* uri, amIParcelTrackerEntry** entry) {
  if (!uri || !entry) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<amParcelTrackerEntry> created = new (std::nothrow) amParcelTrackerEntry();
  if (!created) return NS_ERROR_OUT_OF_MEMORY;
  nsCString spec;
  uri->GetSpec(spec);
  created->SetURI(spec);
  created->SetActivityDate(NS_Now());
  nsCString scheme;
  nsresult rv = uri->GetScheme(scheme);
  PRUint16 type = amIParcelTrackerEntry::TYPE_UNSET;
  if (NS_SUCCEEDED(rv)) {
    if (scheme == "file") type = amIParcelTrackerEntry::TYPE_FILE;
    if (scheme == "http") type = amIParcelTrackerEntry::TYPE_HTTP;
  }
  created->SetEntryType(type);
  // Passes the only reference to the caller. The entry is handed out even when the scheme could
  // not be read, in which case the method answers that failure code as well.
  amIParcelTrackerEntry* face = created.forget();
  *entry = face;
  return rv;
}

// Makes a file object from the stored path without looking at the disk, so success does not mean
// that the file exists.
nsresult amParcelManager::GetEntryFile(amIParcelTrackerEntry* entry, nsIFile** file) {
  if (!entry || !file) return NS_ERROR_NULL_POINTER;
  *file = nullptr;
  nsString path;
  nsresult rv = entry->GetLocalPath(path);
  if (NS_FAILED(rv)) return rv;
  if (path.empty()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsILocalFile> local;
  rv = NS_NewLocalFile(path, getter_AddRefs(local));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile>(local.get()).forget(file);
  return NS_OK;
}

nsresult amParcelManager::GetEntryFileURLSpec(amIParcelTrackerEntry* entry, nsACString& spec) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = GetEntryFile(entry, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return NS_GetURLSpecFromFile(file, spec);
}

// --- The end of a pickup ---------------------------------------------------------------

nsresult amParcelManager::CompletePickup(amIParcelTrackerEntry* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!IsPendingPickup(entry)) return NS_ERROR_FAILURE;
  if (!mTrackerStore) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> file;
  nsresult rv = GetEntryFile(entry, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  bool exists = false;
  rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  if (!exists) {
    // The recipient's files are the owner's alone, as the sender's are.
    rv = file->Create(nsIFile::NORMAL_FILE_TYPE, kPickupFilePermissions);
    if (NS_FAILED(rv)) return rv;
  }
  nsCString uri;
  entry->GetURI(uri);
  nsCOMPtr<amIParcelTrackerEntry> hold(entry);
  // The pickup leaves the pending books only once the tracker holds it: a
  // write that fails (a full disk) keeps it pending, in this run and after
  // a restart, so it can be completed again and its download never lies
  // on disk untracked.
  rv = mTrackerStore->PutEntry(entry);
  if (NS_FAILED(rv)) {
    // The store took it in memory before its file refused it; this run
    // must not list it as tracked and pending at once.
    DropFromBook(mTrackerStore, uri);
    return rv;
  }
  // From now on the parcel counts like every tracked one; one that expired
  // while it downloaded counts as expired.
  PRUint16 status = 0;
  entry->GetEntryStatus(&status);
  Count(uri, status == amIParcelTrackerEntry::STATUS_EXPIRED);
  std::erase_if(mPendingPickups,
                [entry](const PendingPickup& pending) { return pending.mEntry == entry; });
  ForgetPersistedPickup(entry, true);
  return NS_OK;
}

nsresult amParcelManager::CancelPickup(amIParcelTrackerEntry* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!IsPendingPickup(entry)) return NS_ERROR_FAILURE;
  nsString path;
  nsresult rv = entry->GetLocalPath(path);
  if (NS_FAILED(rv)) return rv;
  if (path.empty()) return NS_ERROR_FAILURE;
  // The result is not passed on: the pickup ends even if its folder could not be deleted.
  RemoveParcelFolder(path);

  // Keeps the entry alive after the erase, as its URI is still read below.
  nsCOMPtr<amIParcelTrackerEntry> hold(entry);
  std::erase_if(mPendingPickups,
                [entry](const PendingPickup& pending) { return pending.mEntry == entry; });
  ForgetPersistedPickup(entry, false);
  nsCString uri;
  entry->GetURI(uri);
  // Drops the expiry times too, so neither a timer tick nor a purge takes up the cancelled parcel.
  mActiveExpiry.erase(uri);
  mExpiredParcels.erase(uri);
  return NS_OK;
}

nsresult amParcelManagerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amInitConstructor<amParcelManager>(outer, iid, result);
}
