#ifndef AM_PARCEL_TRACKER_META_INFO_H
#define AM_PARCEL_TRACKER_META_INFO_H

#include <vector>

#include "appcore/metainf/amMetaInfoBase.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelSequences.h"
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
// Every entry operation answers NS_ERROR_FAILURE before Bind. Flush answers
// NS_ERROR_FAILURE when the bound data source is no remote (file-backed)
// one. Main thread only, except reference counting and the batch depth.
class amParcelTrackerMetaInfo final : public amMetaInfoBase<amIParcelTrackerMetaInfo> {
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

  // amIMetaInfoStorage: the end of the outermost batch also writes the
  // order the batch's moves left in the three sequences, before the flush.
  nsresult EndUpdateBatch() override;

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
  // Puts the parcel into the sequence of `status` (a parcel already there
  // keeps its place; an expired one leaves the active sequence).
  nsresult PlaceInContainer(nsIRDFResource* member, PRUint16 status);
  nsresult WriteInt(nsIRDFResource* member, TrackerProperty property, PRInt32 value);
  nsresult WriteDate(nsIRDFResource* member, TrackerProperty property, PRTime value);
  nsresult WriteResource(nsIRDFResource* member, TrackerProperty property, const nsACString& uri);
  nsresult WriteLiteral(nsIRDFResource* member, TrackerProperty property, const nsAString& text);
  bool ContainersOpen() const { return mActive && mExpired && mMembers; }

  nsCOMPtr<nsIRDFResource> mTracker[kTrackerCount];  // the parcel properties
  nsCOMPtr<nsIRDFResource> mActiveResource;          // the active sequence's resource
  nsCOMPtr<nsIRDFResource> mExpiredResource;         // the expired sequence's resource
  amParcelSequence mMembers;                         // the members' sequence, once bound
  amParcelSequence mActive;                          // the active sequence, once open
  amParcelSequence mExpired;                         // the expired sequence, once open
};

#endif
