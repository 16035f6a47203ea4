/*
 * Stores the summary texts of parcels as RDF literals, one property for each text, with the
 * parcels as members of a sequence. GetEntry and PutEntry run over kTexts, which pairs each
 * property with the accessors of amParcelSummaryEntry, and so copy a row out of the store or into
 * it. mMembers keeps the order, with the parcel put last at the head. It needs FinishBind before
 * its first use and a Settle when the outermost batch ends.
 */
#include "appcore/parcels/amParcelSummaryMetaInfo.h"

#include <new>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelSequences.h"
#include "appcore/parcels/amParcelSummaryEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"

namespace {

using Getter = nsresult (amIParcelSummaryEntry::*)(nsAString&);
using Setter = nsresult (amIParcelSummaryEntry::*)(const nsAString&);

// A row's index in kTexts is also its index in mSummary, so a new text needs its row and its
// SummaryProperty value at the same position.
struct SummaryText {
  const char* mURI;
  Getter mGet;
  Setter mSet;
};

// In the order of the entry's attributes (and of SummaryProperty).
constexpr SummaryText kTexts[] = {
    {AM_SUMMARY_ACTIVITYDAY_URI, &amIParcelSummaryEntry::GetActivityDay,
     &amIParcelSummaryEntry::SetActivityDay},
    {AM_SUMMARY_ACTIVITYTIME_URI, &amIParcelSummaryEntry::GetActivityTime,
     &amIParcelSummaryEntry::SetActivityTime},
    {AM_SUMMARY_ACTIVITYSUMMARY_URI, &amIParcelSummaryEntry::GetActivitySummary,
     &amIParcelSummaryEntry::SetActivitySummary},
    {AM_SUMMARY_CONTENTSUMMARY_URI, &amIParcelSummaryEntry::GetContentSummary,
     &amIParcelSummaryEntry::SetContentSummary},
    {AM_SUMMARY_PROGRESSSUMMARY_URI, &amIParcelSummaryEntry::GetProgressSummary,
     &amIParcelSummaryEntry::SetProgressSummary},
    {AM_SUMMARY_EXPIRYSUMMARY_URI, &amIParcelSummaryEntry::GetExpirySummary,
     &amIParcelSummaryEntry::SetExpirySummary},
    {AM_SUMMARY_CREATED_URI, &amIParcelSummaryEntry::GetCreated,
     &amIParcelSummaryEntry::SetCreated},
    {AM_SUMMARY_EXPIRES_URI, &amIParcelSummaryEntry::GetExpires,
     &amIParcelSummaryEntry::SetExpires},
    {AM_SUMMARY_EXPIRESSHORT_URI, &amIParcelSummaryEntry::GetExpiresShort,
     &amIParcelSummaryEntry::SetExpiresShort},
};

}  // namespace

// The class names itself as well, so that a holder of one of its interfaces can query for the
// concrete type.
NS_IMPL_ISUPPORTS(amParcelSummaryMetaInfo, amIMetaInfo, amIMetaInfoStorage, nsISimpleEnumerator,
                  amParcelSummaryMetaInfo)

amParcelSummaryMetaInfo::amParcelSummaryMetaInfo()
    : amMetaInfoBase(AM_SUMMARY_VOCABULARY_URI, "parcinfo") {}

// Only a data source that is an nsIRDFXMLSink is unregistered, and only while the RDF service is
// held.
amParcelSummaryMetaInfo::~amParcelSummaryMetaInfo() {
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource);
  if (sink && mRDF) mRDF->UnregisterDataSource(mDataSource);
}

// The container is known only now; until it is attached the moves of mMembers fail.
nsresult amParcelSummaryMetaInfo::FinishBind() {
  mMembers.Attach(mContainer);
  return NS_OK;
}

nsresult amParcelSummaryMetaInfo::EndUpdateBatch() {
  // A depth of 1, read before the base class ends the batch, marks the outermost one. Inner
  // batches leave the order pending, so it is written once.
  if (mBatchDepth.load() == 1) mMembers.Settle();
  return amMetaInfoBase::EndUpdateBatch();
}

nsresult amParcelSummaryMetaInfo::SetUpOwnProperties() {
  for (int i = 0; i < kSummaryCount; ++i) GetResource(kTexts[i].mURI, mSummary[i]);
  return NS_OK;
}

nsresult amParcelSummaryMetaInfo::WriteText(nsIRDFResource* member, SummaryProperty property,
                                            const nsAString& text) {
  nsCOMPtr<nsIRDFLiteral> literal;
  nsresult rv = mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mSummary[property], literal);
}

// Returns a detached copy: changing it changes nothing in the store until it goes through
// PutEntry. Whether `uri` is a member of the sequence is not asked.
nsresult amParcelSummaryMetaInfo::GetEntry(const nsACString& uri, nsISupports** entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  *entry = nullptr;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amParcelSummaryEntry> result = new (std::nothrow) amParcelSummaryEntry();
  if (!result) return NS_ERROR_OUT_OF_MEMORY;
  result->SetURI(uri);
  for (int i = 0; i < kSummaryCount; ++i) {
    nsCOMPtr<nsIRDFNode> target;
    rv = GetTarget(member, mSummary[i], target);
    if (NS_FAILED(rv)) return rv;
    nsString text;
    amReadLiteral(target, text);
    // One step at a time: GCC's bounds sanitizer misreads the index in
    // (object->*table[i].member)(...).
    const Setter set = kTexts[i].mSet;
    (result.get()->*set)(text);
  }
  // The reference held by `result` passes to the caller, who must release it.
  amIMetaInfoEntry* face = result.forget();
  *entry = face;
  return NS_OK;
}

// Merges the entry into the row of its URI. The texts are written before the move, so a parcel
// whose texts fail to be written is not moved.
nsresult amParcelSummaryMetaInfo::PutEntry(nsISupports* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<amIParcelSummaryEntry> summary = do_QueryInterface(entry);
  if (!summary) return NS_ERROR_FAILURE;

  nsCString uri;
  nsresult rv = summary->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFResource> member;
  rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  for (int i = 0; i < kSummaryCount; ++i) {
    nsString text;
    const Getter get = kTexts[i].mGet;
    rv = (summary.get()->*get)(text);
    if (NS_FAILED(rv)) return rv;
    // An entry with just an expiry text therefore leaves the other eight as they are. It also
    // means that a text cannot be cleared this way.
    if (text.empty()) continue;
    rv = WriteText(member, static_cast<SummaryProperty>(i), text);
    if (NS_FAILED(rv)) return rv;
  }

  // The move is made even if no text was written.
  rv = mMembers.MoveToHead(member, InBatch());
  if (NS_FAILED(rv)) return rv;
  return FlushUnlessBatched();
}

nsresult amParcelSummaryMetaInfo::RemoveEntry(const nsACString& uri) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  // The texts go first and the place in the sequence after, so a failure here leaves the parcel a
  // member.
  rv = UnassertAll(member, false);
  if (NS_FAILED(rv)) return rv;
  mMembers.Remove(member, InBatch());
  return FlushUnlessBatched();
}

// Unlike PutEntry this writes an empty text too, leaves the member at its place and asks for no
// flush.
nsresult amParcelSummaryMetaInfo::SetProgressSummary(const nsACString& uri, const nsAString& text) {
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  if (!mDataSource) return NS_ERROR_FAILURE;
  return WriteText(member, kProgressSummary, text);
}

nsresult amParcelSummaryMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amParcelSummaryMetaInfo>(outer, iid, result);
}
