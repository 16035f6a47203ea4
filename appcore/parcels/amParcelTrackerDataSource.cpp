#include "appcore/parcels/amParcelTrackerDataSource.h"

#include <initializer_list>
#include <new>
#include <string_view>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelManager.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr char kDataSourceName[] = "rdf:parctrack";
constexpr nsCID kStandardURLCID = NS_STANDARDURL_CID;

// NS_OK guarantees a non-null dataSource: a store that answers success but hands out no data
// source is reported as NS_ERROR_FAILURE, so callers need to test only the result.
nsresult DataSourceOf(amIMetaInfo* metaInfo, nsCOMPtr<nsIRDFDataSource>& dataSource) {
  nsresult rv = NS_OK;
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(metaInfo, &rv);
  if (!storage) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
  rv = storage->GetDataSource(getter_AddRefs(dataSource));
  if (NS_FAILED(rv)) return rv;
  return dataSource ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace

NS_IMPL_ISUPPORTS(amParcelTrackerDataSource, nsIRDFDataSource, amIMetaInfoListener,
                  nsISupportsWeakReference)

amParcelTrackerDataSource::amParcelTrackerDataSource() = default;

amParcelTrackerDataSource::~amParcelTrackerDataSource() {
  // Weak references are cut first, so they no longer lead to this object while the batches are
  // closed and the registration is withdrawn.
  ClearWeakReferences();
  FinishLoading();
  // Unregistering depends on mRegistered because the RDF service may hold another data source
  // under the same URI when our own registration was refused.
  if (mRegistered && mRDF) mRDF->UnregisterDataSource(this);
}

// --- Start-up -------------------------------------------------------------------

nsresult amParcelTrackerDataSource::Init(amParcelManager* owner) {
  nsresult rv = NS_OK;
  mMetaInfoService = do_GetService(AM_METAINFOSERVICE_CID, &rv);
  // A null service with a success code still has to end as a failure, since the code after Init
  // uses these pointers without testing them again. The same pattern guards the other lookups
  // here.
  if (!mMetaInfoService) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  mRDF = do_GetService(NS_RDF_SERVICE_CID, &rv);
  if (!mRDF) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = mRDF->GetResource(nsCString(AM_METAINF_RESOURCES_CONTAINER_URI),
                         getter_AddRefs(mResourcesContainer));
  if (NS_FAILED(rv)) return rv;
  mComposite = do_CreateInstance(NS_RDF_COMPOSITEDATASOURCE_CONTRACTID, &rv);
  if (!mComposite) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  // Tells the composite that its stores hold no negated statements, so it need not search the
  // other stores for a negation of what one of them answers.
  mComposite->SetAllowNegativeAssertions(false);
  mTrackedParcels.reserve(16);

  if (owner) {
    // Only a plain pointer is kept, as a counted one would form a cycle with the manager that owns
    // this object. The manager therefore has to call ForgetManager before it goes away.
    mManager = owner;
  } else {
    nsCOMPtr<amIParcelManager> service = do_GetService(AM_PARCELMANAGER_CID, &rv);
    if (!service) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    nsCOMPtr<amParcelManager> manager = do_QueryInterface(service, &rv);
    if (!manager) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    // mManager is a plain pointer in this branch too; this reference to the service is what keeps
    // it valid for the life of a private instance.
    mManagerHold = service.get();
    mManager = manager;
  }

  nsCOMPtr<amIMetaInfo> summary;
  rv = mManager->GetSummaryStore(getter_AddRefs(summary));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFDataSource> summaryData;
  rv = DataSourceOf(summary, summaryData);
  if (NS_FAILED(rv)) return rv;
  rv = mComposite->AddDataSource(summaryData);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amIMetaInfo> tracker;
  rv = mManager->GetTrackerStore(getter_AddRefs(tracker));
  if (NS_FAILED(rv)) return rv;
  // The tracker's data source is kept apart from the composite as well, because GetTargets asks it
  // directly for the members' sequence.
  rv = DataSourceOf(tracker, mTrackerDataSource);
  if (NS_FAILED(rv)) return rv;
  mComposite->AddDataSource(mTrackerDataSource);

  // Loading starts only now because an arriving stub needs the composite, the manager and the
  // meta-info service in place.
  rv = LoadTrackedEntries(tracker);
  if (NS_FAILED(rv)) return rv;

  // Registration comes last, so an Init that failed earlier leaves nothing in the RDF service.
  // Passing false asks the service not to replace a data source already registered under this URI.
  // A refusal is only remembered in mRegistered, and Init still succeeds.
  mRegistered = NS_SUCCEEDED(mRDF->RegisterDataSource(this, false));
  return NS_OK;
}

// The map compares keys by address, so mKey holds a reference: were the object freed, a new one
// could get the same address and be taken for this parcel. Adding a key a second time replaces its
// entry.
nsresult amParcelTrackerDataSource::AddKey(nsISupports* key, amIParcelTrackerEntry* entry) {
  if (!key || !entry) return NS_ERROR_FAILURE;
  Tracked& tracked = mTrackedParcels[key];
  tracked.mKey = key;
  tracked.mEntry = entry;
  return NS_OK;
}

// Gives null for an unknown key. The pointer is borrowed from the map, so a caller that goes on to
// call other code should hold its own reference, as AddLoadedStub and SaveParcelStub do.
amIParcelTrackerEntry* amParcelTrackerDataSource::Find(nsISupports* key) const {
  auto found = mTrackedParcels.find(key);
  return found == mTrackedParcels.end() ? nullptr : found->second.mEntry.get();
}

nsresult amParcelTrackerDataSource::LoadTrackedEntries(amIMetaInfo* store) {
  if (!store) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = store->GetEntries(getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;
  // The writes that loading makes (each parcel's status, its texts) are one
  // batch of each store: the tracker file is written once, and the moves in
  // the stores' sequences are settled once, when the last stub has answered.
  mLoadingBatch = do_QueryInterface(store);
  // Both batches have to be open before the first stub is requested, and each is kept in a member
  // because it is closed much later, from FinishLoading. A store without amIMetaInfoStorage is
  // simply loaded without a batch.
  if (mLoadingBatch) mLoadingBatch->BeginUpdateBatch();
  if (mManager) {
    nsCOMPtr<amIMetaInfo> summary;
    mManager->GetSummaryStore(getter_AddRefs(summary));
    mLoadingSummaryBatch = do_QueryInterface(summary);
    if (mLoadingSummaryBatch) mLoadingSummaryBatch->BeginUpdateBatch();
  }

  bool more = false;
  // A failing HasMoreElements ends the walk and becomes the method's result, but the pending
  // pickups below are still loaded first.
  while (NS_SUCCEEDED(rv = entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // One member that cannot be read (no parcel URL, say) costs that parcel
    // only; the walk has moved past it.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) continue;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    // The result is dropped on purpose of the loop: a parcel whose stub cannot be requested does
    // not stop the parcels after it.
    if (entry) LoadTrackedEntry(entry);
  }
  // Pending pickups are shown with their texts too, though they are not in
  // the tracker store.
  if (mManager) {
    for (const nsCOMPtr<amIParcelTrackerEntry>& pending : mManager->PendingPickups()) {
      LoadTrackedEntry(pending);
    }
  }
  // With no request under way, no answer will come to close the batches, so they are closed here.
  // With three tracked parcels and one pending pickup accepted, the count is 4 instead, and the
  // fourth answer closes them.
  if (mPendingLoads == 0) FinishLoading();
  return rv;
}

// Needs two addresses from the entry: its URI says where the stub is opened, while its activity
// target object serves as the map key and travels with the request as its context.
nsresult amParcelTrackerDataSource::LoadTrackedEntry(amIParcelTrackerEntry* entry) {
  PRUint16 type = 0;
  nsresult rv = entry->GetEntryType(&type);
  if (NS_FAILED(rv)) return rv;
  nsCString uri;
  rv = entry->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> key;
  rv = entry->GetActivityTarget(getter_AddRefs(key));
  if (NS_FAILED(rv)) return rv;
  if (!key) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIURL> url = do_CreateInstance(kStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!url) return NS_ERROR_FAILURE;
  rv = url->SetSpec(uri);
  if (NS_FAILED(rv)) return rv;
  // The key is stored before the request is made, so that the answer, which carries only this
  // context object, can find its entry.
  rv = AddKey(key, entry);
  if (NS_FAILED(rv)) return rv;
  rv = mMetaInfoService->OpenMetaInfoAsync(url, this, key);
  // Only an accepted request is counted, and the count relies on its answer arriving after
  // OpenMetaInfoAsync has returned.
  if (NS_SUCCEEDED(rv)) ++mPendingLoads;
  return rv;
}

// The test for zero keeps an uncounted answer from wrapping the unsigned count round to its
// largest value, after which it would not reach zero again.
void amParcelTrackerDataSource::NoteLoadAnswered() {
  if (mPendingLoads == 0) return;
  if (--mPendingLoads == 0) FinishLoading();
}

// Each batch is moved out of its member before it is ended, so a repeated call, or one made from
// inside EndUpdateBatch, finds nothing left to end. mPendingLoads stays as it is: answers that
// come after an early finish still count down and then end here without effect.
void amParcelTrackerDataSource::FinishLoading() {
  nsCOMPtr<amIMetaInfoStorage> summary = std::move(mLoadingSummaryBatch);
  mLoadingSummaryBatch = nullptr;
  if (summary) summary->EndUpdateBatch();
  nsCOMPtr<amIMetaInfoStorage> batch = std::move(mLoadingBatch);
  mLoadingBatch = nullptr;
  if (batch) batch->EndUpdateBatch();
}

// --- Stubs arriving ----------------------------------------------------------------

nsresult amParcelTrackerDataSource::OnMetaInfoLoaded(amIMetaInfo* metaInfo, nsISupports* context) {
  // The answer is counted even when the stub could not be added; otherwise one bad stub would hold
  // both batches open. Counting comes second, so that the writes AddLoadedStub makes for the last
  // stub still fall inside the batches.
  nsresult rv = AddLoadedStub(metaInfo, context);
  NoteLoadAnswered();
  return rv;
}

nsresult amParcelTrackerDataSource::OnMetaInfoError(nsISupports* context, nsIURI* url,
                                                    nsresult status) {
  if (!context) return NS_ERROR_NULL_POINTER;
  nsCString spec;
  // The URL may be null, in which case the log line shows an empty address.
  if (url) url->GetSpec(spec);
  // The store's reader has said on stderr which file it could not read.
  AM_PARCEL_LOG(gParcelTrackerLog, PR_LOG_WARNING, "parctrack: the stub %s is not shown: %s",
                spec.c_str(), NS_ErrorName(status));
  NoteLoadAnswered();
  return NS_OK;
}

nsresult amParcelTrackerDataSource::AddToComposite(amIMetaInfo* metaInfo) {
  nsCOMPtr<nsIRDFDataSource> dataSource;
  nsresult rv = DataSourceOf(metaInfo, dataSource);
  if (NS_FAILED(rv)) return rv;
  if (!mComposite) return NS_ERROR_FAILURE;
  return mComposite->AddDataSource(dataSource);
}

// Shared by the start-up answers and TrackParcel. A context without a tracked entry skips the
// texts and the status, but its stub still joins the composite.
nsresult amParcelTrackerDataSource::AddLoadedStub(amIMetaInfo* metaInfo, nsISupports* context) {
  if (!metaInfo || !context) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRDFDataSource> dataSource;
  nsresult rv = DataSourceOf(metaInfo, dataSource);
  if (NS_FAILED(rv)) return rv;
  // Asking for nsIURL again matters for the lookup: the key was stored from an nsIURL pointer, and
  // one object can have different addresses for its different interfaces.
  nsCOMPtr<nsIURL> key = do_QueryInterface(context, &rv);
  if (!key) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;

  nsCOMPtr<amIParcelTrackerEntry> entry = Find(key);
  if (entry && mManager) {
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(metaInfo, &rv);
    if (!stub) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
    // The manager's Update calls below may change the entry's status, so it is read before and
    // after them, and a store is written only when the two differ.
    PRUint16 before = 0;
    entry->GetEntryStatus(&before);
    mManager->UpdateParcelSummary(entry, stub);
    mManager->UpdateActivitySummary(entry);
    mManager->UpdateExpirySummary(entry, stub);
    PRUint16 after = 0;
    entry->GetEntryStatus(&after);

    // Only the status can have changed; it is written without moving the
    // parcel in the list, as loading is no new activity. A pending pickup
    // is not in the tracker store: its own store keeps its status.
    nsCOMPtr<amIMetaInfo> store;
    // The status goes to exactly one store: the pickup store while the parcel is a pending pickup,
    // otherwise the tracker store.
    if (mManager->IsPendingPickup(entry)) {
      store = mManager->PickupStore();
    } else {
      rv = mManager->GetTrackerStore(getter_AddRefs(store));
      if (NS_FAILED(rv)) return rv;
    }
    nsCOMPtr<amIParcelTrackerMetaInfo> tracker = do_QueryInterface(store);
    // A status that became STATUS_UNSET is not written, so the stored one remains. The result of
    // the write is not checked, so a failed write does not keep the stub out of the composite.
    if (tracker && after != before && after != amIParcelTrackerEntry::STATUS_UNSET) {
      nsCString uri;
      entry->GetURI(uri);
      tracker->UpdateEntryStatus(uri, after);
    }
  }
  if (!mComposite) return NS_ERROR_FAILURE;
  return mComposite->AddDataSource(dataSource);
}

// The entry is filed under its activity target, the same kind of key that start-up uses, so
// AddLoadedStub can find it at once.
nsresult amParcelTrackerDataSource::TrackParcel(amIParcelTrackerEntry* entry,
                                                nsISupports* metaInfo) {
  if (!entry || !metaInfo) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURL> key;
  nsresult rv = entry->GetActivityTarget(getter_AddRefs(key));
  if (NS_FAILED(rv)) return rv;
  rv = AddKey(key, entry);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfo> store = do_QueryInterface(metaInfo, &rv);
  if (!store) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
  // Called directly instead of through OnMetaInfoLoaded, because this stub was never counted in
  // mPendingLoads and would otherwise use up the answer of one still loading.
  return AddLoadedStub(store, key);
}

nsresult amParcelTrackerDataSource::TrackParcelAndSaveStub(amIParcelTrackerEntry* entry,
                                                           amIMetaInfoPointer* pointer) {
  if (!entry || !pointer) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURL> target;
  nsresult rv = entry->GetActivityTarget(getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  // Here the pointer object is the key instead of the activity target, and it has to be stored
  // first because SaveParcelStub looks the entry up by it. The map then keeps the pointer alive.
  rv = AddKey(pointer, entry);
  if (NS_FAILED(rv)) return rv;
  return SaveParcelStub(entry, pointer);
}

// Two addresses are involved: the entry's URI must be a file URL and names the stub file to
// create, while the pointer's location is recorded as where the parcel comes from.
nsresult amParcelTrackerDataSource::SaveParcelStub(amIParcelTrackerEntry* entry,
                                                   amIMetaInfoPointer* pointer) {
  nsCString uri;
  nsresult rv = entry->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> location;
  rv = pointer->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  if (!location) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> file;
  rv = NS_GetFileFromURLSpec(uri, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfo> created;
  rv = mMetaInfoService->CreateMetaInfo(nsCString(kTrackerStubVocabularyURI), location, file,
                                        getter_AddRefs(created));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(created, &rv);
  if (!stub) return NS_FAILED(rv) ? rv : NS_NOINTERFACE;
  // The files are copied before the texts are computed, since UpdateExpirySummary is handed this
  // stub. If copying fails, the stub is not added to the composite.
  rv = CopyPointerEntries(pointer, stub);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amIParcelTrackerEntry> tracked = Find(pointer);
  if (tracked && mManager) {
    // The content text comes from the pointer here, where AddLoadedStub takes it from the stub.
    mManager->UpdatePointerSummary(tracked, pointer);
    mManager->UpdateActivitySummary(tracked);
    mManager->UpdateExpirySummary(tracked, stub);
  }
  return AddToComposite(stub);
}

nsresult amParcelTrackerDataSource::CopyPointerEntries(amIMetaInfoPointer* pointer,
                                                       amIStubMetaInfo* target) {
  if (!pointer || !target) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURI> location;
  nsresult rv = pointer->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  if (!location) return NS_ERROR_FAILURE;
  nsCString spec;
  rv = location->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = pointer->GetEntries(getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;

  // A stub bound to its file writes itself out after every AddFile: one
  // batch over the whole copy writes it once, where a slip of n entries
  // would otherwise write a growing file n times. The flush at the batch's
  // end is ignored as each AddFile's result is.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(target);
  struct Batch {
    amIMetaInfoStorage* storage;
    explicit Batch(amIMetaInfoStorage* held) : storage(held) {
      if (storage) storage->BeginUpdateBatch();
    }
    ~Batch() {
      if (storage) storage->EndUpdateBatch();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  } batch(storage);

  nsCOMPtr<nsIURI> fileURL;
  bool more = false;
  while (entries && NS_SUCCEEDED(rv = entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = entries->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    if (!next) continue;
    nsCOMPtr<amIMetaInfoPointerEntry> file = do_QueryInterface(next);
    if (!file) return NS_ERROR_FAILURE;
    nsCString name;
    PRUint32 size = 0;
    PRUint32 count = 0;
    PRTime modified = 0;
    PRTime expires = 0;
    if (NS_FAILED(rv = file->GetFilename(name))) return rv;
    if (NS_FAILED(rv = file->GetFilesize(&size))) return rv;
    if (NS_FAILED(rv = file->GetFilecount(&count))) return rv;
    if (NS_FAILED(rv = file->GetModified(&modified))) return rv;
    if (NS_FAILED(rv = file->GetExpires(&expires))) return rv;
    if (!fileURL) {
      nsCOMPtr<nsIURL> parcelURL;
      if (mManager &&
          NS_SUCCEEDED(mManager->MakeParcelURL(spec, name, getter_AddRefs(parcelURL)))) {
        fileURL = parcelURL.get();
      } else {
        fileURL = location;
      }
    }
    // The archive's digest, when the slip carries one, so the download can
    // be checked against it; a record that does not hold together is none.
    nsCString fingerprint;
    nsCOMPtr<amIByteStreamBuffer> extra;
    amParcelDigest digest{};
    if (NS_SUCCEEDED(file->GetExtraData(getter_AddRefs(extra))) &&
        amDecodeParcelDigestRecords(extra, digest) == amParcelDigestFound::kDigest) {
      fingerprint = amFormatParcelFingerprint(digest);
    }
    target->AddFile(NS_ConvertUTF8toUTF16(name), fileURL, static_cast<PRInt32>(size), modified,
                    expires, fingerprint, static_cast<PRInt32>(count));
  }
  return NS_OK;
}

// --- nsIRDFDataSource ---------------------------------------------------------------

#define AM_REQUIRE(...)                                                            \
  do {                                                                             \
    for (const void* argument : std::initializer_list<const void*>{__VA_ARGS__}) { \
      if (!argument) return NS_ERROR_NULL_POINTER;                                 \
    }                                                                              \
  } while (false)

#define AM_COMPOSITE(call)                    \
  do {                                        \
    if (!mComposite) return NS_ERROR_FAILURE; \
    return mComposite->call;                  \
  } while (false)

// Needs no composite, so it also works before Init. The caller receives its own copy of the string
// and has to free it.
nsresult amParcelTrackerDataSource::GetURI(char** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  *uri = NS_strdup(kDataSourceName);
  return *uri ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult amParcelTrackerDataSource::GetSource(nsIRDFResource* property, nsIRDFNode* target,
                                              bool truth, nsIRDFResource** source) {
  // AM_REQUIRE leaves the method with NS_ERROR_NULL_POINTER at the first null among the listed
  // arguments, before the composite is touched.
  AM_REQUIRE(property, target, source);
  AM_COMPOSITE(GetSource(property, target, truth, source));
}

nsresult amParcelTrackerDataSource::GetSources(nsIRDFResource* property, nsIRDFNode* target,
                                               bool truth, nsISimpleEnumerator** sources) {
  AM_REQUIRE(property, target);
  AM_COMPOSITE(GetSources(property, target, truth, sources));
}

nsresult amParcelTrackerDataSource::GetTarget(nsIRDFResource* source, nsIRDFResource* property,
                                              bool truth, nsIRDFNode** target) {
  AM_REQUIRE(source, property, target);
  AM_COMPOSITE(GetTarget(source, property, truth, target));
}

nsresult amParcelTrackerDataSource::GetTargets(nsIRDFResource* source, nsIRDFResource* property,
                                               bool truth, nsISimpleEnumerator** targets) {
  AM_REQUIRE(source, property, targets);
  const char* uri = nullptr;
  if (mTrackerDataSource && NS_SUCCEEDED(source->GetValueConst(&uri)) && uri &&
      std::string_view(uri) == AM_METAINF_RESOURCES_CONTAINER_URI) {
    // Every store of the composite has a members' sequence of that name;
    // the list is the tracker's, in its order: a journaling tracker writes
    // that order when its sequence is asked for.
    if (mManager) {
      nsCOMPtr<amIMetaInfo> store;
      mManager->GetTrackerStore(getter_AddRefs(store));
      nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
      nsCOMPtr<nsIRDFContainer> members;
      if (storage) storage->GetContainer(getter_AddRefs(members));
    }
    return mTrackerDataSource->GetTargets(source, property, truth, targets);
  }
  AM_COMPOSITE(GetTargets(source, property, truth, targets));
}

// The composite decides which of its stores takes the statement.
nsresult amParcelTrackerDataSource::Assert(nsIRDFResource* source, nsIRDFResource* property,
                                           nsIRDFNode* target, bool truth) {
  AM_REQUIRE(source, property, target);
  AM_COMPOSITE(Assert(source, property, target, truth));
}

nsresult amParcelTrackerDataSource::Unassert(nsIRDFResource* source, nsIRDFResource* property,
                                             nsIRDFNode* target) {
  AM_REQUIRE(source, property, target);
  AM_COMPOSITE(Unassert(source, property, target));
}

// Both targets are required, so a null newTarget is no way to remove a statement; Unassert does
// that.
nsresult amParcelTrackerDataSource::Change(nsIRDFResource* source, nsIRDFResource* property,
                                           nsIRDFNode* oldTarget, nsIRDFNode* newTarget) {
  AM_REQUIRE(source, property, oldTarget, newTarget);
  AM_COMPOSITE(Change(source, property, oldTarget, newTarget));
}

nsresult amParcelTrackerDataSource::Move(nsIRDFResource* oldSource, nsIRDFResource* newSource,
                                         nsIRDFResource* property, nsIRDFNode* target) {
  AM_REQUIRE(oldSource, newSource, property, target);
  AM_COMPOSITE(Move(oldSource, newSource, property, target));
}

nsresult amParcelTrackerDataSource::HasAssertion(nsIRDFResource* source, nsIRDFResource* property,
                                                 nsIRDFNode* target, bool truth, bool* result) {
  AM_REQUIRE(source, property, target);
  AM_COMPOSITE(HasAssertion(source, property, target, truth, result));
}

// The composite keeps the observers, and no list is held here, so RemoveObserver has to reach the
// same composite.
nsresult amParcelTrackerDataSource::AddObserver(nsIRDFObserver* observer) {
  AM_REQUIRE(observer);
  AM_COMPOSITE(AddObserver(observer));
}

nsresult amParcelTrackerDataSource::RemoveObserver(nsIRDFObserver* observer) {
  AM_REQUIRE(observer);
  AM_COMPOSITE(RemoveObserver(observer));
}

nsresult amParcelTrackerDataSource::ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) {
  AM_REQUIRE(node, labels);
  AM_COMPOSITE(ArcLabelsIn(node, labels));
}

nsresult amParcelTrackerDataSource::ArcLabelsOut(nsIRDFResource* source,
                                                 nsISimpleEnumerator** labels) {
  AM_REQUIRE(source, labels);
  AM_COMPOSITE(ArcLabelsOut(source, labels));
}

nsresult amParcelTrackerDataSource::GetAllResources(nsISimpleEnumerator** resources) {
  AM_REQUIRE(resources);
  AM_COMPOSITE(GetAllResources(resources));
}

nsresult amParcelTrackerDataSource::GetAllCmds(nsIRDFResource* source,
                                               nsISimpleEnumerator** commands) {
  AM_REQUIRE(source, commands);
  AM_COMPOSITE(GetAllCmds(source, commands));
}

nsresult amParcelTrackerDataSource::IsCommandEnabled(nsISupportsArray* sources,
                                                     nsIRDFResource* command,
                                                     nsISupportsArray* arguments, bool* result) {
  AM_REQUIRE(sources, command, arguments, result);
  AM_COMPOSITE(IsCommandEnabled(sources, command, arguments, result));
}

nsresult amParcelTrackerDataSource::DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                                              nsISupportsArray* arguments) {
  AM_REQUIRE(sources, command, arguments);
  AM_COMPOSITE(DoCommand(sources, command, arguments));
}

nsresult amParcelTrackerDataSource::hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) {
  AM_REQUIRE(node, arc);
  AM_COMPOSITE(hasArcIn(node, arc, result));
}

nsresult amParcelTrackerDataSource::hasArcOut(nsIRDFResource* source, nsIRDFResource* arc,
                                              bool* result) {
  AM_REQUIRE(source, arc);
  AM_COMPOSITE(hasArcOut(source, arc, result));
}

// This batch is the composite's own and separate from the store batches that loading opens, so
// FinishLoading does not end it; the caller has to pair it with endUpdateBatch.
nsresult amParcelTrackerDataSource::beginUpdateBatch() { AM_COMPOSITE(beginUpdateBatch()); }

nsresult amParcelTrackerDataSource::endUpdateBatch() { AM_COMPOSITE(endUpdateBatch()); }

#undef AM_REQUIRE
#undef AM_COMPOSITE

// --- The shared data-source component ------------------------------------------------

nsresult amParcelTrackerDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsresult rv = NS_OK;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!manager) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFDataSource> shared;
  // Only the pointer is tested: whenever the manager has no data source to give, for whatever
  // reason, a private instance is made below.
  manager->GetTrackerDataSource(getter_AddRefs(shared));
  if (shared) return shared->QueryInterface(iid, result);

  // The reference is taken before Init runs, because Init passes this object to other code, whose
  // AddRef and Release would otherwise bring the count back to zero and destroy it. If Init or
  // QueryInterface fails, the reference is dropped on return.
  nsCOMPtr<amParcelTrackerDataSource> instance = new (std::nothrow) amParcelTrackerDataSource();
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  // The null owner makes the instance hold the manager service itself, as the manager does not own
  // it.
  rv = instance->Init(nullptr);
  if (NS_SUCCEEDED(rv)) rv = instance->QueryInterface(iid, result);
  return rv;
}
