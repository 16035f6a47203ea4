#ifndef AM_PARCEL_TRACKER_META_INFO_H
#define AM_PARCEL_TRACKER_META_INFO_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "appcore/metainf/amMetaInfoBase.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelSequences.h"
#include "appcore/parcels/amParcelTrackerJournal.h"
#include "platform/threads/nsITimer.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The meta-info class of the parcel tracker vocabulary (component
// /apps/parctrack/metainf;1, vocabulary /parctrack?version=1, prefix
// "parctrack"): parctrack.rdf, one resource per tracked parcel named by its
// tracker entry's URI, with its type, status, activity date, parcel URL and
// local path. The members' sequence lists every parcel, the most recently
// written first; the active and expired sequences
// (/parctrack/container?type=active, ?type=expired, made by Bind when
// missing) sort them by status: 256 and 512 active, 1024 expired.
//
// With a journal to append to (UseJournal), a write outside a batch, or a
// batch's end,
// appends one record to it: the whole set of statements of each parcel the
// write touched, and the sequence moves it made, so that replaying the
// journal over the store, or over a store that already took some of it in,
// ends in the same store. Flush and the compaction pass write the whole
// store and then empty the journal.
//
// Every entry operation answers NS_ERROR_FAILURE before Bind. Flush answers
// NS_ERROR_FAILURE when the bound data source is no remote (file-backed)
// one. Main thread only, except reference counting and the batch depth.
class amParcelTrackerMetaInfo final : public amMetaInfoBase<amIParcelTrackerMetaInfo>,
                                      private amParcelSequenceRecorder {
 public:
  NS_DECL_ISUPPORTS

  amParcelTrackerMetaInfo();

  // amIMetaInfo
  // The parcel's entry. NS_ERROR_FAILURE when the store holds no parcel URL
  // (activity target) for it, which is so for a URI it does not track.
  nsresult GetEntry(const nsACString& uri, nsISupports** entry) override;
  // Writes the entry: its type always (0 is refused with NS_ERROR_FAILURE
  // before anything is written), its status with its place in the active or
  // expired sequence when not 0, its date, parcel URL and local path when
  // set; then moves it to the head of the members' sequence. A status other
  // than 0, 256, 512 or 1024 is stored and then answered with
  // NS_ERROR_FAILURE, without a move or a flush.
  nsresult PutEntry(nsISupports* entry) override;
  // Takes the parcel out of the store and its three sequences. When the
  // flush fails, the parcel is put back as it was, in its old places, and
  // the flush's failure is returned. Inside an update batch nothing is
  // flushed, so the removal stands; the batch's end reports the flush.
  nsresult RemoveEntry(const nsACString& uri) override;

  // amIParcelTrackerMetaInfo
  nsresult GetEntryState(const nsACString& uri, PRUint32* state) override;
  nsresult ExpireEntry(const nsACString& uri) override;
  nsresult UpdateEntryStatus(const nsACString& uri, PRUint16 status) override;
  nsresult UseJournal(bool appendWrites) override;

  // While the store journals, its three sequences write their order only
  // when it is read (these three) or the store is written whole: a move
  // costs its own change, not a renumbering of the sequence.
  nsresult GetEntries(nsISimpleEnumerator** entries) override;
  nsresult GetDataSource(nsIRDFDataSource** dataSource) override;
  nsresult GetContainer(nsIRDFContainer** container) override;
  nsresult FlushTo(const char* uri) override;

  // amIMetaInfoStorage: the end of the outermost batch also writes the
  // order the batch's moves left in the three sequences, before the flush
  // (a journaling store keeps it pending, as above).
  nsresult EndUpdateBatch() override;
  // With a journal: the whole store, then the journal emptied.
  nsresult Flush() override;

 protected:
  nsresult SetUpOwnProperties() override;
  nsresult FinishBind() override;
  void AnnounceStore() override;

 private:
  ~amParcelTrackerMetaInfo() override;

  enum TrackerProperty {
    kEntryType,
    kEntryStatus,
    kActivityDate,
    kActivityTarget,
    kLocalPath,
    kPickupCount,
    kLastPickedUp,
    kTrackerCount
  };

  // One statement out of a parcel's resource.
  struct Statement {
    nsCOMPtr<nsIRDFResource> mArc;   // the property
    nsCOMPtr<nsIRDFNode> mTarget;    // its value
  };
  // Every statement out of `member`, in the data source's order.
  nsresult StatementsOf(nsIRDFResource* member, std::vector<Statement>& statements);
  // The sequence held for `resource`, made when the data source has none.
  nsresult OpenContainer(nsIRDFResource* resource, nsCOMPtr<nsIRDFContainer>& container);
  nsresult SettleSequences();
  nsresult SetSequencesLazy(bool lazy);
  // Puts the parcel into the sequence of `status` (a parcel already there
  // keeps its place; an expired one leaves the active sequence).
  nsresult PlaceInContainer(nsIRDFResource* member, PRUint16 status);
  nsresult WriteInt(nsIRDFResource* member, TrackerProperty property, PRInt32 value);
  nsresult WriteDate(nsIRDFResource* member, TrackerProperty property, PRTime value);
  nsresult WriteResource(nsIRDFResource* member, TrackerProperty property, const nsACString& uri);
  nsresult WriteLiteral(nsIRDFResource* member, TrackerProperty property, const nsAString& text);
  bool ContainersOpen() const { return mActive && mExpired && mMembers; }

  // --- The journal ---
  // amParcelSequenceRecorder
  void SequenceChanged(std::uint8_t sequence, nsIRDFNode* member, bool toHead) override;
  // Notes that a write touches `member`: its statements go into the next
  // record.
  void Touch(nsIRDFResource* member);
  // What FlushUnlessBatched is without a journal: the record of what the
  // writes since the last one touched, appended; or the whole store while
  // the journal cannot be written.
  nsresult Commit();
  nsresult CommitUnlessBatched() { return InBatch() ? NS_OK : Commit(); }
  // The whole store to its file, then the journal emptied.
  nsresult WriteWhole();
  // Encodes the pending record; false when a statement has a kind of node
  // the journal does not know.
  bool EncodePending(std::string* record);
  // Whether a journal record may name `resource`: a parcel, not the
  // store's header or one of its sequences.
  bool IsParcelResource(nsIRDFResource* resource);
  // Applies one record; false (with what it applied so far left) when it
  // does not decode.
  bool Replay(std::string_view record);
  void ForgetPending();
  // The mark of the store's last whole write (0 for none), and a new one
  // set on the header. See amParcelTrackerJournal.h.
  std::uint64_t StoreMark();
  nsresult SetStoreMark(std::uint64_t mark);
  // Opens mJournalPath and replays it.
  nsresult OpenJournal(bool create);
  // The bound store's file, empty when it has none.
  std::string StorePath();
  void ScheduleCompaction();
  friend class amParcelTrackerCompaction;

  struct PendingMove {
    std::uint8_t mSequence;         // 0 members, 1 active, 2 expired
    nsCOMPtr<nsIRDFNode> mMember;
    bool mToHead;                   // else out of the sequence
  };
  amParcelTrackerJournal mJournal;                 // beside parctrack.rdf, once in use
  std::string mJournalPath;                        // its path, once asked for
  bool mAppending = false;         // writes go to the journal
  bool mJournalBroken = false;     // an append failed: writes are whole until one succeeds
  bool mReplaying = false;         // replayed moves are not recorded again
  std::vector<nsCOMPtr<nsIRDFResource>> mTouched;  // parcels of the pending record
  std::unordered_set<nsIRDFResource*> mTouchedSet;
  std::vector<PendingMove> mMoves;                 // moves of the pending record
  nsCOMPtr<nsITimer> mCompactionTimer;             // armed while a compaction is due

  nsCOMPtr<nsIRDFResource> mTracker[kTrackerCount];  // the parcel properties
  nsCOMPtr<nsIRDFResource> mActiveResource;          // the active sequence's resource
  nsCOMPtr<nsIRDFResource> mExpiredResource;         // the expired sequence's resource
  amParcelSequence mMembers;                         // the members' sequence, once bound
  amParcelSequence mActive;                          // the active sequence, once open
  amParcelSequence mExpired;                         // the expired sequence, once open
};

#endif
