#include "appcore/parcels/amParcelTrackerMetaInfo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelSequences.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/net/nsIURL.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

bool IsActiveStatus(PRUint16 status) {
  return status == amIParcelTrackerEntry::STATUS_ACTIVE ||
         status == amIParcelTrackerEntry::STATUS_LAST_DAY;
}

}  // namespace

NS_IMPL_ISUPPORTS(amParcelTrackerMetaInfo, amIParcelTrackerMetaInfo, amIMetaInfo,
                  amIMetaInfoStorage, nsISimpleEnumerator)

amParcelTrackerMetaInfo::amParcelTrackerMetaInfo()
    : amMetaInfoBase(AM_PARCTRACK_VOCABULARY_URI, "parctrack") {}

amParcelTrackerMetaInfo::~amParcelTrackerMetaInfo() {
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource);
  if (sink && mRDF) mRDF->UnregisterDataSource(mDataSource);
}

// --- Binding ----------------------------------------------------------------

nsresult amParcelTrackerMetaInfo::SetUpOwnProperties() {
  GetResource(AM_PARCTRACK_ACTIVE_CONTAINER_URI, mActiveResource);
  GetResource(AM_PARCTRACK_EXPIRED_CONTAINER_URI, mExpiredResource);
  static constexpr const char* kProperties[kTrackerCount] = {
      AM_PARCTRACK_ENTRYTYPE_URI, AM_PARCTRACK_ENTRYSTATUS_URI, AM_PARCTRACK_ACTIVITYDATE_URI,
      AM_PARCTRACK_ACTIVITYTARGET_URI, AM_PARCTRACK_LOCALPATH_URI, AM_PARCTRACK_PICKUPCOUNT_URI,
      AM_PARCTRACK_LASTPICKEDUP_URI};
  for (int i = 0; i < kTrackerCount; ++i) GetResource(kProperties[i], mTracker[i]);
  return NS_OK;
}

void amParcelTrackerMetaInfo::AnnounceStore() {
  if (nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource)) {
    sink->AddNameSpace("deliveries",
                       NS_ConvertUTF8toUTF16(AM_PARCTRACK_DELIVERIES_VOCABULARY_URI "#"));
  }
  amMetaInfoBase::AnnounceStore();
}

nsresult amParcelTrackerMetaInfo::FinishBind() {
  // A new Bind replaces the sequences; a failure leaves them closed.
  mMembers.Attach(nullptr);
  mActive.Attach(nullptr);
  mExpired.Attach(nullptr);
  nsCOMPtr<nsIRDFContainer> active;
  nsCOMPtr<nsIRDFContainer> expired;
  nsresult rv = OpenContainer(mActiveResource, active);
  if (NS_FAILED(rv)) return rv;
  rv = OpenContainer(mExpiredResource, expired);
  if (NS_FAILED(rv)) return rv;
  mMembers.Attach(mContainer);
  mActive.Attach(active);
  mExpired.Attach(expired);
  return NS_OK;
}

nsresult amParcelTrackerMetaInfo::SettleSequences() {
  nsresult result = NS_OK;
  for (amParcelSequence* sequence : {&mMembers, &mActive, &mExpired}) {
    const nsresult rv = sequence->Settle();
    if (NS_FAILED(rv) && NS_SUCCEEDED(result)) result = rv;
  }
  return result;
}

nsresult amParcelTrackerMetaInfo::EndUpdateBatch() {
  if (mBatchDepth.load() == 1) SettleSequences();
  return amMetaInfoBase::EndUpdateBatch();
}

nsresult amParcelTrackerMetaInfo::OpenContainer(nsIRDFResource* resource,
                                                nsCOMPtr<nsIRDFContainer>& container) {
  if (!resource) return NS_ERROR_FAILURE;
  bool isContainer = false;
  nsresult rv = mContainerUtils->IsContainer(mDataSource, resource, &isContainer);
  if (NS_FAILED(rv)) return rv;
  if (!isContainer) {
    return mContainerUtils->MakeSeq(mDataSource, resource, getter_AddRefs(container));
  }
  container = do_CreateInstance(NS_RDF_CONTAINER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!container) return NS_ERROR_FAILURE;
  return container->Init(mDataSource, resource);
}

// --- Properties -------------------------------------------------------------

nsresult amParcelTrackerMetaInfo::WriteInt(nsIRDFResource* member, TrackerProperty property,
                                           PRInt32 value) {
  nsCOMPtr<nsIRDFInt> number;
  nsresult rv = mRDF->GetIntLiteral(value, getter_AddRefs(number));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mTracker[property], number);
}

nsresult amParcelTrackerMetaInfo::WriteDate(nsIRDFResource* member, TrackerProperty property,
                                            PRTime value) {
  nsCOMPtr<nsIRDFDate> date;
  nsresult rv = mRDF->GetDateLiteral(value, getter_AddRefs(date));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mTracker[property], date);
}

nsresult amParcelTrackerMetaInfo::WriteResource(nsIRDFResource* member, TrackerProperty property,
                                                const nsACString& uri) {
  nsCOMPtr<nsIRDFResource> target;
  nsresult rv = GetResource(uri, target);
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mTracker[property], target);
}

nsresult amParcelTrackerMetaInfo::WriteLiteral(nsIRDFResource* member, TrackerProperty property,
                                               const nsAString& text) {
  nsCOMPtr<nsIRDFLiteral> literal;
  nsresult rv = mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mTracker[property], literal);
}

// --- Sequences ----------------------------------------------------------------

nsresult amParcelTrackerMetaInfo::PlaceInContainer(nsIRDFResource* member, PRUint16 status) {
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  // A parcel already in its sequence keeps its place there.
  if (IsActiveStatus(status)) return mActive.PutAtHeadIfAbsent(member, InBatch());
  if (status != amIParcelTrackerEntry::STATUS_EXPIRED) return NS_ERROR_FAILURE;
  mActive.Remove(member, InBatch());
  return mExpired.PutAtHeadIfAbsent(member, InBatch());
}

// --- Entries ------------------------------------------------------------------

nsresult amParcelTrackerMetaInfo::GetEntry(const nsACString& uri, nsISupports** entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  *entry = nullptr;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amParcelTrackerEntry> result = new (std::nothrow) amParcelTrackerEntry();
  if (!result) return NS_ERROR_OUT_OF_MEMORY;
  result->SetURI(uri);

  nsCOMPtr<nsIRDFNode> target;
  std::int32_t number = 0;
  rv = GetTarget(member, mTracker[kEntryType], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadInt(target, &number)) result->SetEntryType(static_cast<PRUint16>(number));
  number = 0;
  rv = GetTarget(member, mTracker[kEntryStatus], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadInt(target, &number)) result->SetEntryStatus(static_cast<PRUint16>(number));
  PRTime date = 0;
  rv = GetTarget(member, mTracker[kActivityDate], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadDate(target, &date)) result->SetActivityDate(date);

  nsCOMPtr<nsIURL> url = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!url) return NS_ERROR_FAILURE;
  nsCString spec;
  rv = GetTarget(member, mTracker[kActivityTarget], target);
  if (NS_FAILED(rv) || !amReadResourceURI(target, spec) || spec.empty()) {
    return NS_ERROR_FAILURE;
  }
  // A parcel URL the URL class cannot take stays readable as an entry; its
  // text is what the store holds.
  url->SetSpec(spec);
  result->SetActivityTarget(url);

  nsString path;
  rv = GetTarget(member, mTracker[kLocalPath], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadLiteral(target, path)) result->SetLocalPath(path);

  number = 0;
  rv = GetTarget(member, mTracker[kPickupCount], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadInt(target, &number) && number > 0) {
    result->SetPickupCount(static_cast<PRUint32>(number));
  }
  PRTime picked = 0;
  rv = GetTarget(member, mTracker[kLastPickedUp], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadDate(target, &picked)) result->SetLastPickedUp(picked);

  amIMetaInfoEntry* face = result.forget();
  *entry = face;
  return NS_OK;
}

nsresult amParcelTrackerMetaInfo::PutEntry(nsISupports* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<amIParcelTrackerEntry> tracker = do_QueryInterface(entry);
  if (!tracker) return NS_ERROR_FAILURE;

  nsCString uri;
  nsresult rv = tracker->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFResource> member;
  rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;

  PRUint16 type = 0;
  rv = tracker->GetEntryType(&type);
  if (NS_FAILED(rv)) return rv;
  if (type == amIParcelTrackerEntry::TYPE_UNSET) return NS_ERROR_FAILURE;
  rv = WriteInt(member, kEntryType, type);
  if (NS_FAILED(rv)) return rv;

  PRUint16 status = 0;
  rv = tracker->GetEntryStatus(&status);
  if (NS_FAILED(rv)) return rv;
  if (status != amIParcelTrackerEntry::STATUS_UNSET) {
    rv = WriteInt(member, kEntryStatus, status);
    if (NS_FAILED(rv)) return rv;
    rv = PlaceInContainer(member, status);
    if (NS_FAILED(rv)) return rv;
  }

  PRTime date = 0;
  rv = tracker->GetActivityDate(&date);
  if (NS_FAILED(rv)) return rv;
  if (date != 0) {
    rv = WriteDate(member, kActivityDate, date);
    if (NS_FAILED(rv)) return rv;
  }

  nsCOMPtr<nsIURL> target;
  rv = tracker->GetActivityTarget(getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  if (target) {
    nsCString spec;
    rv = target->GetSpec(spec);
    if (NS_FAILED(rv)) return rv;
    rv = WriteResource(member, kActivityTarget, spec);
    if (NS_FAILED(rv)) return rv;
  }

  nsString path;
  rv = tracker->GetLocalPath(path);
  if (NS_FAILED(rv)) return rv;
  if (!path.empty()) {
    rv = WriteLiteral(member, kLocalPath, path);
    if (NS_FAILED(rv)) return rv;
  }

  // An entry of another kind, or one that counted none, keeps the count.
  if (nsCOMPtr<amIParcelPickupRecord> pickups = do_QueryInterface(entry)) {
    PRUint32 count = 0;
    PRTime picked = 0;
    rv = pickups->GetPickupCount(&count);
    if (NS_FAILED(rv)) return rv;
    if (count != 0) {
      rv = WriteInt(member, kPickupCount, static_cast<PRInt32>(std::min<PRUint32>(count, INT32_MAX)));
      if (NS_FAILED(rv)) return rv;
    }
    rv = pickups->GetLastPickedUp(&picked);
    if (NS_FAILED(rv)) return rv;
    if (picked != 0) {
      rv = WriteDate(member, kLastPickedUp, picked);
      if (NS_FAILED(rv)) return rv;
    }
  }

  rv = mMembers.MoveToHead(member, InBatch());
  if (NS_FAILED(rv)) return rv;
  return FlushUnlessBatched();
}

nsresult amParcelTrackerMetaInfo::RemoveEntry(const nsACString& uri) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  // What the removal takes away, so that a flush that fails (a full disk)
  // leaves the store as parctrack.rdf still holds it: the parcel stays
  // tracked, in its old places, and a later write does not drop it silently.
  // Inside a batch nothing is flushed here, so nothing is kept.
  const bool inBatch = InBatch();
  std::vector<Statement> statements;
  std::array<std::int32_t, 3> places{-1, -1, -1};
  const std::array<amParcelSequence*, 3> sequences{&mMembers, &mActive, &mExpired};
  if (!inBatch) {
    rv = StatementsOf(member, statements);
    if (NS_FAILED(rv)) return rv;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      if (*sequences[i]) sequences[i]->Container()->IndexOf(member, &places[i]);
    }
  }
  rv = UnassertAll(member, false);
  if (NS_FAILED(rv)) return rv;
  for (amParcelSequence* sequence : sequences) {
    if (*sequence) sequence->Remove(member, inBatch);
  }
  rv = FlushUnlessBatched();
  if (NS_FAILED(rv) && !inBatch) {
    for (const Statement& statement : statements) {
      mDataSource->Assert(member, statement.mArc, statement.mTarget, true);
    }
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      if (*sequences[i] && places[i] > 0) {
        sequences[i]->Container()->InsertElementAt(member, places[i], true);
      }
    }
  }
  return rv;
}

nsresult amParcelTrackerMetaInfo::StatementsOf(nsIRDFResource* member,
                                               std::vector<Statement>& statements) {
  return ForEachStatementOut(member, [&statements](nsIRDFResource* arc, nsIRDFNode* node) {
    statements.push_back({arc, node});
    return NS_OK;
  });
}

nsresult amParcelTrackerMetaInfo::GetEntryState(const nsACString& uri, PRUint32* state) {
  if (!state) return NS_ERROR_NULL_POINTER;
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  *state = STATE_UNTRACKED;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  bool contains = false;
  rv = mActive.Contains(member, &contains);
  if (NS_SUCCEEDED(rv) && contains) {
    *state = STATE_ACTIVE;
    return rv;
  }
  rv = mExpired.Contains(member, &contains);
  if (NS_SUCCEEDED(rv) && contains) *state = STATE_EXPIRED;
  return rv;
}

nsresult amParcelTrackerMetaInfo::ExpireEntry(const nsACString& uri) {
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  mActive.Remove(member, InBatch());
  rv = WriteInt(member, kEntryStatus, amIParcelTrackerEntry::STATUS_EXPIRED);
  if (NS_FAILED(rv)) return rv;
  rv = PlaceInContainer(member, amIParcelTrackerEntry::STATUS_EXPIRED);
  if (NS_FAILED(rv)) return rv;
  return FlushUnlessBatched();
}

nsresult amParcelTrackerMetaInfo::UpdateEntryStatus(const nsACString& uri, PRUint16 status) {
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  if (!IsActiveStatus(status) && status != amIParcelTrackerEntry::STATUS_EXPIRED) {
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  rv = WriteInt(member, kEntryStatus, status);
  if (NS_FAILED(rv)) return rv;
  rv = PlaceInContainer(member, status);
  if (NS_FAILED(rv)) return rv;
  return FlushUnlessBatched();
}

nsresult amParcelTrackerMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amParcelTrackerMetaInfo>(outer, iid, result);
}
