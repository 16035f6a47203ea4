/*
 * Reads and writes tracked parcels as RDF statements, one resource per parcel, and orders them in
 * three sequences: members, active and expired. A change goes first to the in-memory data source
 * and then, outside a batch, to disk: Commit appends the touched parcels and sequence moves to a
 * journal, or has WriteWhole rewrite the store file. UseJournal replays a leftover journal before
 * it lets writes be appended. WriteWhole gives the store a new mark, so that records already
 * folded in are not replayed over it.
 */
#include "appcore/parcels/amParcelTrackerMetaInfo.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelJournalCodec.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelSequences.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// Both statuses share the active sequence. Expired and unset answer false, so callers have to tell
// those two apart themselves.
bool IsActiveStatus(PRUint16 status) {
  return status == amIParcelTrackerEntry::STATUS_ACTIVE ||
         status == amIParcelTrackerEntry::STATUS_LAST_DAY;
}

// Journal records: a version byte, then items.
constexpr std::uint8_t kRecordVersion = 1;
// Laid out as the parcel's URI, a count, then for each statement its arc, a node kind and the
// value. A count of 0 says the parcel has no statements left, which is how a removal is recorded.
constexpr std::uint8_t kItemStatements = 1;  // a parcel's whole set of statements
// Laid out as the sequence number, 1 for to the head or 0 for removed, and the parcel's URI.
constexpr std::uint8_t kItemMove = 2;        // a sequence move
// Node kinds of a statement's target.
constexpr std::uint8_t kNodeResource = 1;
constexpr std::uint8_t kNodeLiteral = 2;  // UTF-16 code units, little-endian
// The signed value travels as its 32-bit pattern: -1 is written as 0xFFFFFFFF and cast back by
// Replay.
constexpr std::uint8_t kNodeInt = 3;
constexpr std::uint8_t kNodeDate = 4;

// A compaction is due once the journal holds a quarter of the store's size
// (so a journal is never replayed for longer than a quarter of the store
// takes to read, and each byte appended costs at most four bytes of whole
// rewrite), and at least this much.
constexpr std::uint64_t kCompactionFloor = 256u << 10;
// It waits this long after the write that made it due, so that a burst of
// writes through the daemon is not held up by it.
constexpr std::uint32_t kCompactionDelayMs = 2000;

// Any failure of stat, an empty path included, counts as size 0; ScheduleCompaction then works
// with its floor alone.
std::uint64_t FileBytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A new store mark: random, so that no other write of this store (nor a
// copy of it) is likely to have had it; never 0, the mark of none.
std::uint64_t NewStoreMark() {
  // Used only by the fallback below. Shifted into the top 16 bits, it keeps two marks taken within
  // one clock tick apart: the first is mixed with 1 << 48, the second with 2 << 48.
  static std::atomic<std::uint64_t> sCounter{0};
  std::uint64_t mark = 0;
  // GRND_NONBLOCK makes the call fail rather than stall the main loop while the system has no
  // randomness ready. A short answer is treated like a failure.
  if (::getrandom(&mark, sizeof mark, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof mark)) {
    mark = static_cast<std::uint64_t>(
               std::chrono::system_clock::now().time_since_epoch().count()) ^
           (++sCounter << 48);
  }
  return mark ? mark : 1;
}

}  // namespace

// The compaction pass on the main loop. It holds the store by a plain
// pointer: the store cancels its timer, which drops this, when it goes.
class amParcelTrackerCompaction final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit amParcelTrackerCompaction(amParcelTrackerMetaInfo* store) : mStore(store) {}
  nsresult Notify(nsITimer* timer) override;

 private:
  ~amParcelTrackerCompaction() = default;
  amParcelTrackerMetaInfo* mStore;  // not held
};

NS_IMPL_ISUPPORTS(amParcelTrackerCompaction, nsITimerCallback)

nsresult amParcelTrackerCompaction::Notify(nsITimer* timer) {
  // A batch may span turns of the loop (the stubs load one by one); its
  // order is not settled until it ends.
  if (mStore->InBatch()) return timer->InitWithCallback(this, kCompactionDelayMs,
                                                        nsITimer::TYPE_ONE_SHOT);
  // Only the local result is used after this call, because WriteWhole cancels the timer through
  // which this object is held.
  const nsresult rv = mStore->WriteWhole();
  if (NS_FAILED(rv)) {
    AM_PARCEL_LOG(gParcelTrackerLog, PR_LOG_WARNING,
                  "parctrack: folding the journal into the store failed: %s", NS_ErrorName(rv));
  }
  return rv;
}

NS_IMPL_ISUPPORTS(amParcelTrackerMetaInfo, amIParcelTrackerMetaInfo, amIMetaInfo,
                  amIMetaInfoStorage, nsISimpleEnumerator)

amParcelTrackerMetaInfo::amParcelTrackerMetaInfo()
    : amMetaInfoBase(AM_PARCTRACK_VOCABULARY_URI, "parctrack") {}

amParcelTrackerMetaInfo::~amParcelTrackerMetaInfo() {
  // The waiting pass has a plain pointer to this store, so it must not be able to fire once the
  // store is gone.
  if (mCompactionTimer) mCompactionTimer->Cancel();
  // The sink interface serves as the test for an XML-backed source. A null data source gives a
  // null sink, so a store that was never bound skips the unregistering.
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource);
  if (sink && mRDF) mRDF->UnregisterDataSource(mDataSource);
}

// --- Binding ----------------------------------------------------------------

nsresult amParcelTrackerMetaInfo::SetUpOwnProperties() {
  // The results are not looked at here; OpenContainer later refuses a null resource, and with it
  // the whole binding.
  GetResource(AM_PARCTRACK_ACTIVE_CONTAINER_URI, mActiveResource);
  GetResource(AM_PARCTRACK_EXPIRED_CONTAINER_URI, mExpiredResource);
  // The order has to match the TrackerProperty enumerators, which index mTracker. Swapping two
  // lines here would file one property's values under another's URI.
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
  // The old sequences go before anything that can fail, so none of them still points into the
  // previous data source after an early return.
  mActive.Attach(nullptr);
  mExpired.Attach(nullptr);
  nsCOMPtr<nsIRDFContainer> active;
  nsCOMPtr<nsIRDFContainer> expired;
  nsresult rv = OpenContainer(mActiveResource, active);
  if (NS_FAILED(rv)) return rv;
  rv = OpenContainer(mExpiredResource, expired);
  if (NS_FAILED(rv)) return rv;
  // Attached only after both containers have opened, so the three become usable together. The
  // numbers 0, 1 and 2 end up in journal records and index the array in Replay; changing them
  // would make existing journals move parcels in the wrong sequence.
  mMembers.Attach(mContainer, this, 0);
  mActive.Attach(active, this, 1);
  mExpired.Attach(expired, this, 2);
  return NS_OK;
}

// Carries on past a failing sequence so that the others still get their order written, and returns
// the first failure.
nsresult amParcelTrackerMetaInfo::SettleSequences() {
  nsresult result = NS_OK;
  for (amParcelSequence* sequence : {&mMembers, &mActive, &mExpired}) {
    const nsresult rv = sequence->Settle();
    if (NS_FAILED(rv) && NS_SUCCEEDED(result)) result = rv;
  }
  return result;
}

// Switches how the sequences write their order. UseJournal turns lazy writing on once moves are
// journaled, and WriteWhole turns it off again when the journal has to be given up.
nsresult amParcelTrackerMetaInfo::SetSequencesLazy(bool lazy) {
  nsresult result = NS_OK;
  for (amParcelSequence* sequence : {&mMembers, &mActive, &mExpired}) {
    const nsresult rv = sequence->SetLazy(lazy);
    if (NS_FAILED(rv) && NS_SUCCEEDED(result)) result = rv;
  }
  return result;
}

nsresult amParcelTrackerMetaInfo::GetEntries(nsISimpleEnumerator** entries) {
  // While journaling, the order in the data source can lag behind the moves made, so it is written
  // out before anyone reads the containers directly. The result is ignored: a failure to settle
  // does not stop the read.
  SettleSequences();
  return amMetaInfoBase::GetEntries(entries);
}

nsresult amParcelTrackerMetaInfo::GetDataSource(nsIRDFDataSource** dataSource) {
  SettleSequences();
  return amMetaInfoBase::GetDataSource(dataSource);
}

nsresult amParcelTrackerMetaInfo::GetContainer(nsIRDFContainer** container) {
  SettleSequences();
  return amMetaInfoBase::GetContainer(container);
}

nsresult amParcelTrackerMetaInfo::FlushTo(const char* uri) {
  // A null URI goes straight to the base, without settling first.
  if (uri) SettleSequences();
  return amMetaInfoBase::FlushTo(uri);
}

// Closes one level of batching. From depth 2 the count only drops to 1 and nothing is written;
// from depth 1 it reaches 0 and the gathered changes are committed as one write.
nsresult amParcelTrackerMetaInfo::EndUpdateBatch() {
  // A journaling store writes its order when it is read or written whole;
  // the journal holds the moves meanwhile.
  if (mBatchDepth.load() == 1 && !mAppending) SettleSequences();
  // This tests for an open journal, not for appending: a journal that was replayed but is not
  // appended to also comes this way, and Commit then folds it into the store.
  if (!mJournal.IsOpen()) return amMetaInfoBase::EndUpdateBatch();
  // The count has to drop before Commit runs, because WriteWhole keeps the pending changes for as
  // long as a batch is open.
  return --mBatchDepth == 0 ? Commit() : NS_OK;
}

nsresult amParcelTrackerMetaInfo::OpenContainer(nsIRDFResource* resource,
                                                nsCOMPtr<nsIRDFContainer>& container) {
  // Catches a resource that SetUpOwnProperties could not get.
  if (!resource) return NS_ERROR_FAILURE;
  bool isContainer = false;
  nsresult rv = mContainerUtils->IsContainer(mDataSource, resource, &isContainer);
  if (NS_FAILED(rv)) return rv;
  // A store that lacks this sequence, such as a new one, has it made here; otherwise the existing
  // sequence is opened with its members.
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

// Stores the value as a resource node, not as text. GetEntry reads the parcel URL back with
// amReadResourceURI, so writer and reader have to agree on that kind.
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
  // Any status that is neither active nor expired is refused, the unset one included, which is why
  // PutEntry tests for unset before it calls.
  if (status != amIParcelTrackerEntry::STATUS_EXPIRED) return NS_ERROR_FAILURE;
  // Taken out of the active sequence first: GetEntryState asks that one before the expired one, so
  // a parcel left there would go on reading as active.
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
  // Starts all empty and zero. Apart from the parcel URL, a property that is absent or of another
  // kind simply leaves its field that way.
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
  // The parcel URL is the one property an entry cannot lack. This is also what makes an untracked
  // URI fail, since it has no statements at all.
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
  // Stored counts are signed, so only positive ones are taken over; a stored -1 would otherwise
  // turn into 4294967295 pickups.
  if (amReadInt(target, &number) && number > 0) {
    result->SetPickupCount(static_cast<PRUint32>(number));
  }
  PRTime picked = 0;
  rv = GetTarget(member, mTracker[kLastPickedUp], target);
  if (NS_FAILED(rv)) return rv;
  if (amReadDate(target, &picked)) result->SetLastPickedUp(picked);

  // The entry class reaches nsISupports through two interfaces, so a direct conversion would be
  // ambiguous; going through amIMetaInfoEntry picks one. forget hands the reference on to the
  // caller.
  amIMetaInfoEntry* face = result.forget();
  *entry = face;
  return NS_OK;
}

// Merges the entry into what is stored: a field left unset, zero, null or empty is skipped and
// keeps its stored value, so this call cannot clear a property. The type is the one field that
// must be set.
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
  // Refused before the first write, so an entry without a type leaves the store as it was.
  if (type == amIParcelTrackerEntry::TYPE_UNSET) return NS_ERROR_FAILURE;
  // Marked before the first write, so that a parcel whose later writes fail is still pending and
  // goes out, as it then stands, with the next commit.
  Touch(member);
  rv = WriteInt(member, kEntryType, type);
  if (NS_FAILED(rv)) return rv;

  PRUint16 status = 0;
  rv = tracker->GetEntryStatus(&status);
  if (NS_FAILED(rv)) return rv;
  // An entry without a status leaves both the stored status and the parcel's place in the active
  // or expired sequence alone.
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
      // The store's integers are signed 32-bit, so larger counts stop at the maximum: 3000000000
      // is stored as 2147483647. Unclamped it would turn negative, and GetEntry would drop it.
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

  // Unlike the active and expired sequences, where a parcel keeps its place, the members' sequence
  // moves it to the head on each put, so the latest written parcel comes first.
  rv = mMembers.MoveToHead(member, InBatch());
  if (NS_FAILED(rv)) return rv;
  return CommitUnlessBatched();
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
  std::array<amParcelSequence::Place, 3> places{};
  // Same order as places above; the two arrays are walked with one index.
  const std::array<amParcelSequence*, 3> sequences{&mMembers, &mActive, &mExpired};
  if (!inBatch) {
    // Both the statements and the places have to be read before the removal below, which destroys
    // them.
    rv = StatementsOf(member, statements);
    if (NS_FAILED(rv)) return rv;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      if (*sequences[i]) places[i] = sequences[i]->Locate(member);
    }
  }
  // The parcel is recorded although it is about to lose everything. EncodePending then finds no
  // statements and writes a count of 0, and Replay clears the parcel on reading that.
  Touch(member);
  rv = UnassertAll(member, false);
  if (NS_FAILED(rv)) return rv;
  for (amParcelSequence* sequence : sequences) {
    if (*sequence) sequence->Remove(member, inBatch);
  }
  rv = CommitUnlessBatched();
  // When the append to the journal was what failed, Commit has also set mJournalBroken, so the
  // next write puts down the whole store with the parcel restored here in it. The caller still
  // gets the commit's error.
  if (NS_FAILED(rv) && !inBatch) {
    for (const Statement& statement : statements) {
      mDataSource->Assert(member, statement.mArc, statement.mTarget, true);
    }
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      if (*sequences[i]) sequences[i]->Restore(member, places[i]);
    }
  }
  return rv;
}

// Gathers the arcs and targets into a list, so that they can be put back or encoded after the walk
// over the store has ended. New items are added behind those already in the vector.
nsresult amParcelTrackerMetaInfo::StatementsOf(nsIRDFResource* member,
                                               std::vector<Statement>& statements) {
  return ForEachStatementOut(member, [&statements](nsIRDFResource* arc, nsIRDFNode* node) {
    statements.push_back({arc, node});
    return NS_OK;
  });
}

// Answers from the sequences, not from the stored status. A parcel that was only ever put with an
// unset status is in the members' sequence alone and so reads as STATE_UNTRACKED.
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

// Leaves the parcel's place in the members' sequence as it is; only a put moves it there. The URI
// should be that of a tracked parcel: an unknown one would gain a status and a place among the
// expired, but none among the members.
nsresult amParcelTrackerMetaInfo::ExpireEntry(const nsACString& uri) {
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  Touch(member);
  mActive.Remove(member, InBatch());
  rv = WriteInt(member, kEntryStatus, amIParcelTrackerEntry::STATUS_EXPIRED);
  if (NS_FAILED(rv)) return rv;
  rv = PlaceInContainer(member, amIParcelTrackerEntry::STATUS_EXPIRED);
  if (NS_FAILED(rv)) return rv;
  return CommitUnlessBatched();
}

nsresult amParcelTrackerMetaInfo::UpdateEntryStatus(const nsACString& uri, PRUint16 status) {
  if (!ContainersOpen()) return NS_ERROR_FAILURE;
  // Checked before anything is touched, so an unset or unknown status changes nothing.
  if (!IsActiveStatus(status) && status != amIParcelTrackerEntry::STATUS_EXPIRED) {
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = GetResource(uri, member);
  if (NS_FAILED(rv)) return rv;
  Touch(member);
  rv = WriteInt(member, kEntryStatus, status);
  if (NS_FAILED(rv)) return rv;
  rv = PlaceInContainer(member, status);
  if (NS_FAILED(rv)) return rv;
  return CommitUnlessBatched();
}

// --- The journal ----------------------------------------------------------------

void amParcelTrackerMetaInfo::SequenceChanged(std::uint8_t sequence, nsIRDFNode* member,
                                              bool toHead) {
  // Without appending, the whole write carries the order, so moves need no record. During replay
  // the moves come out of the journal and must not be recorded a second time.
  if (!mAppending || mReplaying) return;
  // Kept in the order they happened, because replay repeats them one after another: to the head
  // and then removed ends differently from the reverse.
  mMoves.push_back({sequence, member, toHead});
}

void amParcelTrackerMetaInfo::Touch(nsIRDFResource* member) {
  if (!mAppending || mReplaying || !member) return;
  // The set drops repeats while the vector holds the references and the order of first touch. A
  // parcel written five times in one batch gives a single item with its final statements.
  if (mTouchedSet.insert(member).second) mTouched.emplace_back(member);
}

// All three go together. A parcel left in the set with the vector emptied would be taken as
// already noted, and its next change would never reach the journal.
void amParcelTrackerMetaInfo::ForgetPending() {
  mTouched.clear();
  mTouchedSet.clear();
  mMoves.clear();
}

// Encodes the touched parcels as they stand at commit time, not the steps that led there, followed
// by the moves. False means something has no encoding; Commit then writes the whole store instead
// of an incomplete record.
bool amParcelTrackerMetaInfo::EncodePending(std::string* record) {
  amJournalWriter out;
  out.PutByte(kRecordVersion);
  for (const nsCOMPtr<nsIRDFResource>& member : mTouched) {
    const char* uri = nullptr;
    if (NS_FAILED(member->GetValueConst(&uri)) || !uri) return false;
    std::vector<Statement> statements;
    if (NS_FAILED(StatementsOf(member, statements))) return false;
    out.PutByte(kItemStatements);
    out.PutBytes(uri);
    out.PutU32(static_cast<std::uint32_t>(statements.size()));
    for (const Statement& statement : statements) {
      const char* arc = nullptr;
      if (NS_FAILED(statement.mArc->GetValueConst(&arc)) || !arc) return false;
      out.PutBytes(arc);
      nsCString target;
      std::int32_t number = 0;
      PRTime date = 0;
      nsString text;
      // The node is tried as each known kind in turn, and the first reader that accepts it decides
      // the kind byte. A new kind needs a branch both here and in Replay.
      if (amReadResourceURI(statement.mTarget, target)) {
        out.PutByte(kNodeResource);
        out.PutBytes(target);
      } else if (amReadInt(statement.mTarget, &number)) {
        out.PutByte(kNodeInt);
        out.PutU32(static_cast<std::uint32_t>(number));
      } else if (amReadDate(statement.mTarget, &date)) {
        out.PutByte(kNodeDate);
        out.PutU64(static_cast<std::uint64_t>(date));
      } else if (amReadLiteral(statement.mTarget, text)) {
        std::string units;
        units.reserve(text.size() * 2);
        for (char16_t unit : text) {
          // Low byte first, whatever the machine's own order: the code unit 0x20AC becomes the
          // bytes AC 20. Replay puts the pairs together again.
          units.push_back(static_cast<char>(unit & 0xff));
          units.push_back(static_cast<char>(unit >> 8));
        }
        out.PutByte(kNodeLiteral);
        out.PutBytes(units);
      } else {
        return false;
      }
    }
  }
  // Replay applies items in record order, so each parcel's statements are in place before the
  // moves that mention it.
  for (const PendingMove& move : mMoves) {
    const char* uri = nullptr;
    nsCOMPtr<nsIRDFResource> member = do_QueryInterface(move.mMember);
    if (!member || NS_FAILED(member->GetValueConst(&uri)) || !uri) return false;
    out.PutByte(kItemMove);
    out.PutByte(move.mSequence);
    out.PutByte(move.mToHead ? 1 : 0);
    out.PutBytes(uri);
  }
  *record = out.Bytes();
  return true;
}

bool amParcelTrackerMetaInfo::IsParcelResource(nsIRDFResource* resource) {
  // Only parcels are written through the journal; a record naming a
  // sequence or the header, in its statements or in a move, would take the
  // store's structure apart (a sequence that holds itself, for good).
  nsCOMPtr<nsIRDFResource> members;
  mContainer->GetResource(getter_AddRefs(members));
  // Comparing pointers is enough, because the RDF service hands out one resource object for each
  // URI. Null is not a parcel either.
  return resource && resource != members && resource != mActiveResource &&
         resource != mExpiredResource && resource != mHeader;
}

// Applies one record to the data source and the sequences, or answers false when it does not
// decode. OpenJournal calls it with mReplaying set and the batch depth raised, so that nothing
// done here is journaled or committed again.
bool amParcelTrackerMetaInfo::Replay(std::string_view record) {
  amJournalReader in(record);
  std::uint8_t version = 0;
  if (!in.GetByte(&version) || version != kRecordVersion) return false;
  amParcelSequence* const sequences[] = {&mMembers, &mActive, &mExpired};
  while (!in.AtEnd()) {
    std::uint8_t kind = 0;
    std::string_view uri;
    if (!in.GetByte(&kind)) return false;
    if (kind == kItemMove) {
      std::uint8_t sequence = 0;
      std::uint8_t toHead = 0;
      if (!in.GetByte(&sequence) || !in.GetByte(&toHead) || !in.GetBytes(&uri)) return false;
      // The byte comes from the file and indexes the three-element array, so it is bounded first.
      if (sequence > 2) return false;
      nsCOMPtr<nsIRDFResource> member;
      if (NS_FAILED(GetResource(uri, member)) || !IsParcelResource(member)) return false;
      if (toHead) {
        // Passing true makes the move as inside a batch; OpenJournal writes the resulting order
        // once, after the last record.
        sequences[sequence]->MoveToHead(member, true);
      } else {
        sequences[sequence]->Remove(member, true);
      }
      continue;
    }
    if (kind != kItemStatements || !in.GetBytes(&uri)) return false;
    nsCOMPtr<nsIRDFResource> member;
    if (NS_FAILED(GetResource(uri, member)) || !IsParcelResource(member)) return false;
    std::uint32_t count = 0;
    if (!in.GetU32(&count)) return false;
    // The record holds the parcel's whole set, so the old one goes first. That makes replay
    // repeatable: the same item applied twice leaves the same statements as once.
    UnassertAll(member, false);
    // The count is not used to reserve memory, and each round has to read its own data, so a count
    // larger than the record ends at the first read that fails.
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view arcURI;
      std::uint8_t nodeKind = 0;
      if (!in.GetBytes(&arcURI) || !in.GetByte(&nodeKind)) return false;
      nsCOMPtr<nsIRDFResource> arc;
      if (NS_FAILED(GetResource(arcURI, arc))) return false;
      nsCOMPtr<nsIRDFNode> node;
      if (nodeKind == kNodeResource) {
        std::string_view target;
        nsCOMPtr<nsIRDFResource> resource;
        if (!in.GetBytes(&target) || NS_FAILED(GetResource(target, resource))) return false;
        node = resource.get();
      } else if (nodeKind == kNodeInt) {
        std::uint32_t number = 0;
        nsCOMPtr<nsIRDFInt> literal;
        if (!in.GetU32(&number) ||
            NS_FAILED(mRDF->GetIntLiteral(static_cast<std::int32_t>(number),
                                          getter_AddRefs(literal)))) {
          return false;
        }
        node = literal.get();
      } else if (nodeKind == kNodeDate) {
        std::uint64_t date = 0;
        nsCOMPtr<nsIRDFDate> literal;
        if (!in.GetU64(&date) ||
            NS_FAILED(mRDF->GetDateLiteral(static_cast<PRTime>(date), getter_AddRefs(literal)))) {
          return false;
        }
        node = literal.get();
      } else if (nodeKind == kNodeLiteral) {
        std::string_view units;
        // Each code unit takes two bytes, so an odd length cannot be text.
        if (!in.GetBytes(&units) || units.size() % 2 != 0) return false;
        nsString text;
        text.reserve(units.size() / 2);
        for (std::size_t at = 0; at < units.size(); at += 2) {
          // Both bytes go through an unsigned type because char may be signed: E9 00 has to give
          // 0x00E9, and a sign-extended E9 would give 0xFFE9.
          text.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(units[at]) |
                                               (static_cast<std::uint8_t>(units[at + 1]) << 8)));
        }
        nsCOMPtr<nsIRDFLiteral> literal;
        if (NS_FAILED(mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal)))) return false;
        node = literal.get();
      } else {
        return false;
      }
      if (!node) return false;
      mDataSource->Assert(member, arc, node, true);
    }
  }
  return true;
}

// Works in two steps. The first call finds and replays a journal left beside the store; with
// appendWrites, that call or a later one creates the journal if needed and starts recording. A
// journal that was only replayed is folded in and removed by the next whole write.
nsresult amParcelTrackerMetaInfo::UseJournal(bool appendWrites) {
  // Replay raises and lowers the batch depth itself and settles the sequences, which must not
  // happen in the middle of someone else's batch.
  if (!ContainersOpen() || InBatch()) return NS_ERROR_FAILURE;
  if (mJournalPath.empty()) {
    const std::string store = StorePath();
    if (store.empty()) return NS_ERROR_FAILURE;
    const std::size_t dot = store.rfind('.');
    const std::size_t slash = store.rfind('/');
    // Only a dot in the file's own name counts as an extension: /a/parctrack.rdf gives
    // /a/parctrack.journal, while /a.b/store keeps its full path and gives /a.b/store.journal.
    mJournalPath = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                       ? store.substr(0, dot)
                       : store;
    mJournalPath += ".journal";
    nsresult rv = OpenJournal(false);
    // No journal is the ordinary case. The path then stays set, so that later calls do not look
    // for a leftover again.
    if (NS_FAILED(rv) && rv != NS_ERROR_FILE_NOT_FOUND) {
      // Cleared so that the next call tries the replay again, rather than taking it as done.
      mJournalPath.clear();
      return rv;
    }
  }
  if (!appendWrites || mAppending) return NS_OK;
  if (!mJournal.IsOpen()) {
    const nsresult rv = OpenJournal(true);
    if (NS_FAILED(rv)) return rv;
  }
  // Set only once a journal is open and replayed, since from here on Commit appends to it and
  // changes start to be recorded.
  mAppending = true;
  SetSequencesLazy(true);
  // A replayed journal may already be large enough to fold in.
  ScheduleCompaction();
  return NS_OK;
}

// Reads the mark kept on the store's header as 16 lower-case hexadecimal digits. Anything else, a
// missing mark or an upper-case digit included, gives 0, which matches only a journal without a
// mark of its own or one opened for a store that had none.
std::uint64_t amParcelTrackerMetaInfo::StoreMark() {
  nsCOMPtr<nsIRDFResource> property;
  nsCOMPtr<nsIRDFNode> target;
  nsString text;
  if (NS_FAILED(GetResource(AM_PARCTRACK_JOURNALMARK_URI, property)) ||
      NS_FAILED(GetTarget(mHeader, property, target)) || !target ||
      !amReadLiteral(target, text) || text.size() != 16) {
    return 0;
  }
  std::uint64_t mark = 0;
  for (char16_t unit : text) {
    int digit = -1;
    if (unit >= u'0' && unit <= u'9') digit = unit - u'0';
    if (unit >= u'a' && unit <= u'f') digit = unit - u'a' + 10;
    if (digit < 0) return 0;
    // Each digit shifts the earlier ones up by four bits, so a text of fourteen zeros and "ff"
    // gives 255.
    mark = (mark << 4) | static_cast<std::uint64_t>(digit);
  }
  return mark;
}

nsresult amParcelTrackerMetaInfo::SetStoreMark(std::uint64_t mark) {
  nsCOMPtr<nsIRDFResource> property;
  nsresult rv = GetResource(AM_PARCTRACK_JOURNALMARK_URI, property);
  if (NS_FAILED(rv)) return rv;
  // Sixteen digits and the terminating zero. The leading zeros matter: StoreMark refuses any other
  // length, so 255 has to be written as 00000000000000ff.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(mark));
  nsCOMPtr<nsIRDFLiteral> literal;
  rv = mRDF->GetLiteral(NS_ConvertUTF8toUTF16(digits).c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(mHeader, property, literal);
}

nsresult amParcelTrackerMetaInfo::OpenJournal(bool create) {
  std::uint64_t damaged = 0;
  std::uint64_t records = 0;
  // The depth is raised by hand instead of opening a real batch, because ending one would commit,
  // and so write the store in the middle of loading it.
  ++mBatchDepth;
  mReplaying = true;
  const nsresult rv = mJournal.Open(
      mJournalPath, create, StoreMark(), [this, &damaged, &records](std::string_view record) {
        ++records;
        // A record that does not decode is counted and the replay goes on with the next, so one
        // bad record does not cost those after it.
        if (!Replay(record)) ++damaged;
      });
  mReplaying = false;
  // The replayed moves were made as in a batch; their order is written now.
  SettleSequences();
  --mBatchDepth;
  // Looked at only now, so that the replay flag and the batch depth are back to normal on failure
  // too.
  if (NS_FAILED(rv)) return rv;
  if (mJournal.StaleBytes() != 0) {
    AM_PARCEL_LOG(gParcelTrackerLog, PR_LOG_WARNING,
                  "parctrack: dropped %llu bytes of the journal %s, older than the store",
                  static_cast<unsigned long long>(mJournal.StaleBytes()), mJournalPath.c_str());
  }
  if (mJournal.DroppedBytes() != 0) {
    AM_PARCEL_LOG(gParcelTrackerLog, PR_LOG_WARNING,
                  "parctrack: dropped the torn last %llu bytes of the journal %s",
                  static_cast<unsigned long long>(mJournal.DroppedBytes()), mJournalPath.c_str());
  }
  if (damaged != 0) {
    std::fprintf(stderr,
                 "dovrane: %llu of %llu records of the parcel list's journal %s do not decode; "
                 "they are skipped\n",
                 static_cast<unsigned long long>(damaged),
                 static_cast<unsigned long long>(records), mJournalPath.c_str());
  }
  return NS_OK;
}

// Gives the native path of the store's file, or an empty string when the source has no URI or the
// URI does not lead to a file.
std::string amParcelTrackerMetaInfo::StorePath() {
  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(mDataSource);
  char* uri = nullptr;
  if (!remote || NS_FAILED(mDataSource->GetURI(&uri)) || !uri) return {};
  nsCOMPtr<nsIFile> file;
  nsCString path;
  if (NS_FAILED(NS_GetFileFromURLSpec(nsCString(uri), getter_AddRefs(file))) ||
      NS_FAILED(file->GetNativePath(path))) {
    path.clear();
  }
  // GetURI allocates the string for its caller; the failures above only clear the path, so that
  // they too pass through this release.
  NS_Free(uri);
  return path;
}

// Puts the pending changes on disk by the cheapest way open. Without appending, or after a failed
// append, that is a whole write; otherwise it is one journal record.
nsresult amParcelTrackerMetaInfo::Commit() {
  if (!mAppending || mJournalBroken) return WriteWhole();
  // A batch that changed nothing must not append: a record with no items would only make the
  // journal grow.
  if (mTouched.empty() && mMoves.empty()) return NS_OK;
  std::string record;
  bool encoded = false;
  try {
    encoded = EncodePending(&record);
  } catch (const std::bad_alloc&) {
    // The pending list may be dropped because the changes themselves are still in the data source;
    // the broken flag makes the next commit write them out with the whole store.
    ForgetPending();
    mJournalBroken = true;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Open takes a longer record for damage and cuts the journal there, so a change over 16 MiB goes
  // into the store file directly.
  if (!encoded || record.size() > amParcelTrackerJournal::kMaxRecord) return WriteWhole();
  const nsresult rv = mJournal.Append(record);
  // Cleared on both outcomes: after success the record holds the changes, and after failure the
  // whole write that follows takes them from the data source.
  ForgetPending();
  if (NS_FAILED(rv)) {
    // What this write changed is in no file now; the next write puts the
    // whole store down, which holds it.
    mJournalBroken = true;
    return rv;
  }
  ScheduleCompaction();
  return NS_OK;
}

// Rewrites the store file and then empties the journal, in that order. With the store at mark A
// and the journal at A, a crash before the new file is in place leaves a matching pair that is
// replayed. A crash after it leaves store B beside journal A, and Open drops those records as
// stale.
nsresult amParcelTrackerMetaInfo::WriteWhole() {
  nsresult rv = SettleSequences();
  if (NS_FAILED(rv)) return rv;
  // With a journal beside it, the store takes a new mark: once the rename
  // is durable, the journal's records (all in the store now) no longer
  // apply to it, whether or not the journal is emptied after.
  const std::uint64_t mark = mJournal.IsOpen() ? NewStoreMark() : 0;
  // The mark is a statement in the store itself, so it has to be set before the flush to reach the
  // disk in the same write as the data it vouches for.
  rv = mark ? SetStoreMark(mark) : NS_OK;
  if (NS_FAILED(rv)) return rv;
  // Named with its class on purpose: a plain Flush would come back to this method through the
  // override below.
  rv = amMetaInfoBase::Flush();
  if (NS_FAILED(rv)) return rv;
  // The store holds what every record said (and whatever a failed append
  // left out); a batch still open records on.
  if (!InBatch()) ForgetPending();
  // A waiting compaction has nothing left to do once the store is whole.
  if (mCompactionTimer) mCompactionTimer->Cancel();
  if (!mJournal.IsOpen()) return NS_OK;
  if (!mAppending) {
    // Its records are in the store now. The store's mark already keeps a
    // replay from undoing later writes; what is left is tidying.
    rv = mJournal.Discard(mJournalPath);
    if (NS_FAILED(rv)) {
      AM_PARCEL_LOG(gParcelTrackerLog, PR_LOG_WARNING, "parctrack: cannot remove %s: %s",
                    mJournalPath.c_str(), NS_ErrorName(rv));
    }
    return NS_OK;
  }
  if (NS_FAILED(mJournal.Reset(mark))) {
    // Its mark is the old store's, so it will not be replayed; without a
    // way to write it, it goes and the store is written whole from now on.
    mJournal.Discard(mJournalPath);
    // Appending has to end here, since Discard has closed the journal and Commit would otherwise
    // try to append to it.
    mAppending = false;
    SetSequencesLazy(false);
    return NS_OK;
  }
  // Cleared only now, when the file holds everything a failed append left out and the journal is
  // bound to the new mark.
  mJournalBroken = false;
  return NS_OK;
}

// Sends an explicit flush through the same steps, so that it too renews the mark and empties the
// journal.
nsresult amParcelTrackerMetaInfo::Flush() { return WriteWhole(); }

void amParcelTrackerMetaInfo::ScheduleCompaction() {
  if (!mAppending || !mJournal.IsOpen() || mJournal.RecordBytes() == 0) return;
  const std::uint64_t storeBytes = FileBytes(StorePath());
  // A 4 MiB store is due at 1 MiB of records. For a 400 KiB store a quarter would be 100 KiB, so
  // the floor of 256 KiB decides.
  const std::uint64_t due = std::max<std::uint64_t>(kCompactionFloor, storeBytes / 4);
  if (mJournal.RecordBytes() < due) return;
  if (!mCompactionTimer) {
    nsresult rv = NS_OK;
    mCompactionTimer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
    // Without a timer the journal just goes on growing, and the next append asks again; no data
    // depends on the compaction.
    if (!mCompactionTimer) return;
  }
  nsCOMPtr<nsITimerCallback> callback;
  // A callback still set stands for a pass already waiting. Setting the timer again with each
  // write would let a steady run of writes put the compaction off without end.
  if (NS_SUCCEEDED(mCompactionTimer->GetCallback(getter_AddRefs(callback))) && callback) return;
  nsCOMPtr<nsITimerCallback> pass = new (std::nothrow) amParcelTrackerCompaction(this);
  if (pass) mCompactionTimer->InitWithCallback(pass, kCompactionDelayMs, nsITimer::TYPE_ONE_SHOT);
}

nsresult amParcelTrackerMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amParcelTrackerMetaInfo>(outer, iid, result);
}
