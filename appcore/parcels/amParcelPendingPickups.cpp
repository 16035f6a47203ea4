// Pending pickups across restarts: each one's tracker entry in pickups.rdf
// (the tracker vocabulary, in the profile) and its pointer as the slip
// beside its stub in the parcel's folder.

#include <vector>

#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelPickupDownload.h"
#include "appcore/parcels/amParcelPickupFiles.h"
#include "appcore/parcels/amParcelSummaryMetaInfo.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/services/nsIObserverService.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

constexpr char kPickupFileName[] = "pickups.rdf";
#define AM_PICKUPS_LOCATION_URI AM_VOCABULARY_URI("/dovrane/pickups.rdf")

// The stub and slip files of an entry (its URI is the stub's file URL).
nsresult StubAndSlip(amIParcelTrackerEntry* entry, nsCOMPtr<nsIFile>& stub,
                     nsCOMPtr<nsIFile>& slip) {
  // Works because TrackPickedUpParcel sets a picked-up entry's URI from its stub file; an entry
  // whose URI does not turn back into a file fails here. A stub "a.stub" gives the slip "a.slip"
  // in the same folder.
  nsCString uri;
  nsresult rv = entry->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  rv = NS_GetFileFromURLSpec(uri, getter_AddRefs(stub));
  if (NS_FAILED(rv)) return rv;
  return amPickupSlipFile(stub, getter_AddRefs(slip));
}

}  // namespace

nsresult amParcelManager::OpenPickupStore() {
  nsCOMPtr<amIMetaInfo> store;
  nsresult rv = OpenProfileBook(kPickupFileName, AM_PICKUPS_LOCATION_URI, "the pending pickups",
                                "their downloads do not resume", store);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIParcelTrackerMetaInfo> tracker = do_QueryInterface(store);
  if (!tracker) return NS_ERROR_FAILURE;
  mPickupStore = store;
  return NS_OK;
}

void amParcelManager::RestorePendingPickups() {
  if (!mPickupStore) return;
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(mPickupStore->GetEntries(getter_AddRefs(entries))) || !entries) return;
  std::vector<nsCOMPtr<amIParcelTrackerEntry>> found;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // A member that cannot be read is skipped; the walk has moved past it.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) continue;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    if (entry) found.push_back(entry);
  }

  // The book lists the most recent first; the table keeps them in the
  // order they came, as the pickups of this run are added to it.
  std::vector<nsCString> gone;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const nsCOMPtr<amIParcelTrackerEntry>& entry = *it;
    nsCString uri;
    entry->GetURI(uri);
    nsCOMPtr<nsIFile> download;
    nsCOMPtr<nsIFile> folder;
    bool folderExists = false;
    if (NS_SUCCEEDED(GetEntryFile(entry, getter_AddRefs(download))) &&
        NS_SUCCEEDED(download->GetParent(getter_AddRefs(folder))) && folder) {
      folder->Exists(&folderExists);
    }
    nsCOMPtr<amIMetaInfoPointer> pointer;
    nsCOMPtr<nsIFile> stub;
    nsCOMPtr<nsIFile> slip;
    if (folderExists && NS_SUCCEEDED(StubAndSlip(entry, stub, slip)) &&
        NS_FAILED(amReadSlipFile(slip, getter_AddRefs(pointer)))) {
      // Without its slip, the stub beside the download says the same.
      nsCOMPtr<amIMetaInfo> stubStore;
      if (NS_SUCCEEDED(mMetaInfoService->OpenMetaInfo(stub, getter_AddRefs(stubStore)))) {
        stubStore->GetPointer(getter_AddRefs(pointer));
      }
    }
    if (!pointer) {
      AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_WARNING,
                    "parctrack: pending pickup %s cannot be resumed (its folder, slip or stub "
                    "is gone); it is forgotten, its files are left alone",
                    uri.c_str());
      gone.push_back(uri);
      continue;
    }
    mPendingPickups.push_back({entry, pointer});
  }
  for (const nsCString& uri : gone) DropFromBook(mPickupStore, uri);
}

nsresult amParcelManager::PersistPendingPickup(amIParcelTrackerEntry* entry,
                                               amIMetaInfoPointer* pointer) {
  if (!mPickupStore) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> stub;
  nsCOMPtr<nsIFile> slip;
  nsresult rv = StubAndSlip(entry, stub, slip);
  // Made the owner's alone before the slip goes in (the slip keeps the mode
  // of the file it replaces): its pickup address lets others fetch the
  // parcel.
  bool exists = false;
  if (NS_SUCCEEDED(rv)) rv = slip->Exists(&exists);
  if (NS_SUCCEEDED(rv) && !exists) {
    rv = slip->Create(nsIFile::NORMAL_FILE_TYPE, kPickupFilePermissions);
  }
  if (NS_SUCCEEDED(rv)) {
    rv = pointer->SavePickupSlip(slip);
    // An empty file is no slip; someone could mail it.
    if (NS_FAILED(rv) && !exists) slip->Remove(false);
  }
  if (NS_SUCCEEDED(rv)) rv = mPickupStore->PutEntry(entry);
  if (NS_FAILED(rv)) {
    nsCString uri;
    entry->GetURI(uri);
    AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_WARNING,
                  "parctrack: pending pickup %s not saved (%s); it does not resume after a "
                  "restart",
                  uri.c_str(), NS_ErrorName(rv));
  }
  return rv;
}

void amParcelManager::ForgetPersistedPickup(amIParcelTrackerEntry* entry, bool removeSlip) {
  nsCString uri;
  entry->GetURI(uri);
  DropFromBook(mPickupStore, uri);
  if (!removeSlip) return;
  nsCOMPtr<nsIFile> stub;
  nsCOMPtr<nsIFile> slip;
  if (NS_SUCCEEDED(StubAndSlip(entry, stub, slip))) slip->Remove(false);
}

void amParcelManager::EndExpiredPickups(PRTime now) {
  std::vector<nsCOMPtr<amIParcelTrackerEntry>> expired;
  for (const PendingPickup& pending : mPendingPickups) {
    PRTime expires = 0;
    // A slip that cannot be read now is left for a later pass.
    if (NS_FAILED(amPointerExpiry(pending.mPointer, &expires))) continue;
    if (expires > now) continue;
    // One whose download arrived whole is a parcel that was received and
    // is being (or will be) checked and completed; it then expires and
    // goes as every tracked parcel does.
    if (IsTransferComplete(pending.mEntry)) continue;
    expired.push_back(pending.mEntry);
  }
  if (expired.empty()) return;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  for (const nsCOMPtr<amIParcelTrackerEntry>& entry : expired) {
    nsCString uri;
    entry->GetURI(uri);
    // Its sender no longer serves it: its download is stopped and its
    // record forgotten, or the transfers would be restarted and retried
    // for good after every restart.
    amForgetPickupDownload(this, entry);
    CancelPickup(entry);
    if (mSummaryStore) mSummaryStore->RemoveEntry(uri);
    AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_NOTICE,
                  "parctrack: pending pickup %s expired before it finished; it is cancelled",
                  uri.c_str());
    if (observers) {
      observers->NotifyObservers(static_cast<amIParcelManager*>(this),
                                 "urn:parcel:tracker:status:updated", nullptr);
    }
  }
}
