#ifndef AM_PARCEL_SUMMARY_META_INFO_H
#define AM_PARCEL_SUMMARY_META_INFO_H

#include "appcore/metainf/amMetaInfoBase.h"
#include "appcore/parcels/amParcelSequences.h"
#include "platform/xpcom/nsISupportsImpl.h"

// {8d1c5b43-27e6-4f0a-9b5e-3c6a1f2e9d84}: answered by QueryInterface with
// the object itself, so the parcel manager can reach SetProgressSummary on
// the store the meta-info store service made. Not an interface.
#define AM_PARCELSUMMARYMETAINFO_IMPL_IID \
  { 0x8d1c5b43, 0x27e6, 0x4f0a, { 0x9b, 0x5e, 0x3c, 0x6a, 0x1f, 0x2e, 0x9d, 0x84 } }

// The meta-info class of the summary vocabulary (component
// /summarizer/parctrack/metainf;1, vocabulary /summary/parc?version=1,
// prefix "parcinfo"). The parcel manager keeps one in memory, rebuilt at
// every start, with the localized texts of every tracked parcel, keyed by
// the parcel's URI. Members are the elements of the bound container, the
// most recently written first.
//
// Every entry operation answers NS_ERROR_FAILURE before Bind. Flush and
// FlushTo answer NS_OK without doing anything when the bound data source is
// no remote one (the normal case). Main thread only, except reference
// counting and the batch depth.
class amParcelSummaryMetaInfo final : public amMetaInfoBase<amIMetaInfo> {
 public:
  NS_DECL_ISUPPORTS
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_PARCELSUMMARYMETAINFO_IMPL_IID)

  amParcelSummaryMetaInfo();

  // amIMetaInfo
  // An entry with the stored texts; a parcel the store does not hold gives
  // nine empty texts (NS_OK). A failing data-source read is returned.
  nsresult GetEntry(const nsACString& uri, nsISupports** entry) override;
  // Writes the entry's non-empty texts (an empty text keeps the stored one)
  // and moves the parcel to the head of the container.
  //   NS_ERROR_FAILURE  not bound, or no amIParcelSummaryEntry
  nsresult PutEntry(nsISupports* entry) override;
  nsresult RemoveEntry(const nsACString& uri) override;

  // Writes `text` as the parcel's progress summary, also when it is empty,
  // without an entry object, without moving the parcel and without
  // flushing. The RDF service's or the data source's failure is returned.
  nsresult SetProgressSummary(const nsACString& uri, const nsAString& text);

  // amIMetaInfoStorage: the end of the outermost batch also writes the
  // order the batch's moves left in the members' sequence.
  nsresult EndUpdateBatch() override;

 protected:
  nsresult SetUpOwnProperties() override;
  nsresult FlushWithoutRemote() override { return NS_OK; }
  nsresult FinishBind() override;

 private:
  ~amParcelSummaryMetaInfo() override;

  // The nine texts, in the order of the entry's attributes.
  enum SummaryProperty {
    kActivityDay,
    kActivityTime,
    kActivitySummary,
    kContentSummary,
    kProgressSummary,
    kExpirySummary,
    kCreated,
    kExpires,
    kExpiresShort,
    kSummaryCount
  };

  nsresult WriteText(nsIRDFResource* member, SummaryProperty property, const nsAString& text);

  nsCOMPtr<nsIRDFResource> mSummary[kSummaryCount];  // the text properties
  amParcelSequence mMembers;                         // the members' sequence, once bound
};

#endif
