#ifndef AM_TRANSFER_META_INFO_H
#define AM_TRANSFER_META_INFO_H

#include <functional>
#include <string_view>

#include "appcore/metainf/amMetaInfoBase.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsISupportsWeakReference.h"

class amITransferManager;

// {92c7f1f6-808c-4f60-9509-9f0c37abaf06}: answered by the class itself, so
// that a store handed out as amIMetaInfo can be told to be one of these.
#define AM_TRANSFERMETAINFO_IMPL_IID \
  { 0x92c7f1f6, 0x808c, 0x4f60, { 0x95, 0x09, 0x9f, 0x0c, 0x37, 0xab, 0xaf, 0x06 } }

// The store of transfers (component /runtime/transfer/metainf;1, vocabulary
// /transfer?version=1, prefix "transfer"), behind transfers.rdf. Its entries
// are amTransferInfo records keyed by the transfer URI. Besides the store's
// entry container it keeps two sequences for the user interface: the
// downloads (type 256) and the uploads (type 512).
//
// The status, sizes, percentage and times are written through the progress
// writer, a synchronous proxy that runs every write on the UI thread; the
// other properties go straight to the data source.
//
// Before Bind every entry operation answers NS_ERROR_FAILURE. Main thread,
// apart from the progress writes.
class amTransferMetaInfo final : public amMetaInfoBase<amIMetaInfo> {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_TRANSFERMETAINFO_IMPL_IID)
  NS_DECL_ISUPPORTS

  amTransferMetaInfo();

  // The store behind `metaInfo`, or null when it is of another class.
  static nsCOMPtr<amTransferMetaInfo> FromMetaInfo(nsISupports* metaInfo);

  // amIMetaInfo
  // A new amTransferInfo for the URI. NS_ERROR_FAILURE unless the transfer
  // has all three URLs; the URL class's failure for a URL it cannot take.
  nsresult GetEntry(const nsACString& uri, nsISupports** entry) override;
  // Writes the record and puts it first in the entry container.
  //   NS_ERROR_FAILURE  no amITransferInfo, no LocalURL, or a type other
  //                     than 0, 256 and 512 (written up to the type)
  nsresult PutEntry(nsISupports* record) override;
  nsresult RemoveEntry(const nsACString& uri) override;

  // --- What the transfer manager and the live transfers call --------------

  // The manager whose live transfers the progress copies read. Held weakly:
  // the manager owns the store.
  void SetManager(amITransferManager* manager);

  // Removes finished (5), failed (6) and cancelled (7) transfers: an upload
  // entirely, a download only from the downloads sequence (its record stays,
  // so the manager still sees it). Each list closes the gaps the removals
  // left once, at the end, and the file is written at most once, then. The
  // failing query's code, else the first failure of closing a list's gaps.
  nsresult CleanUp();
  // Whether some transfer has the status 5, 6 or 7.
  nsresult GetCanCleanUp(bool* canCleanUp);
  // Writes the live status and, when not 0, the live byte count, total size
  // and percentage of the manager's live transfer under `uri`; flushes
  // unless a batch is open. The manager's failure when it holds no such
  // transfer (nothing is written then); NS_ERROR_FAILURE without a manager.
  nsresult CopyLiveProgress(const nsACString& uri);
  // The same for every transfer stored with the status 3, 4 or 8.
  nsresult CopyLiveProgressOfAll();
  // `#started` / `#completed` become now, then the live progress is copied.
  nsresult SetStartedNow(const nsACString& uri);
  nsresult SetCompletedNow(const nsACString& uri);
  // What the manager's periodic scan reads of one stored transfer.
  struct Member {
    nsCString mURI;      // the transfer URI (as GetEntries would key it)
    PRInt32 mType = 0;   // `#type`, 0 when absent
    PRInt32 mStatus = 0; // `#status`, 0 when absent
  };
  // Calls `visit` for every member of the entry container, in order, that
  // GetEntries would hand out (one with its three URLs), reading only the
  // few properties above and making no record or URL objects: the scan
  // looks at every transfer every second. The member cursor of GetEntries
  // is left alone. The container's failure is returned.
  nsresult ForEachMember(const std::function<void(const Member&)>& visit);

  // `#status` becomes 8 when paused, else 3 for a download and 4 for an
  // upload; not flushed. NS_ERROR_FAILURE for another type when not paused.
  nsresult SetPauseStatus(const nsACString& uri, PRInt32 type, bool paused);

 protected:
  nsresult SetUpOwnProperties() override;
  nsresult FinishBind() override;
  nsresult GetEntryOfMember(nsIRDFResource* member, nsISupports** entry) override;

 private:
  ~amTransferMetaInfo() override;

  enum TransferProperty {
    kLocalURL,
    kRemoteURL,
    kIconURL,
    kMetaInfoName,
    kFileName,
    kFileSize,
    kTransferred,
    kType,
    kStatus,
    kStarted,
    kCompleted,
    kPercentComplete,
    kTransferCount
  };

  // Whether the property goes through the progress writer.
  static bool IsProgressProperty(TransferProperty property);
  // Change or Assert of (subject, property) to `value`, through the writer
  // for the progress properties.
  nsresult Write(nsIRDFResource* subject, TransferProperty property, nsIRDFNode* value);
  nsresult WriteResource(nsIRDFResource* subject, TransferProperty property,
                         std::string_view uri);
  nsresult WriteURL(nsIRDFResource* subject, TransferProperty property, nsIURL* url);
  nsresult WriteInt(nsIRDFResource* subject, TransferProperty property, PRInt32 value);
  nsresult WriteDate(nsIRDFResource* subject, TransferProperty property, PRTime value);
  // The integer value of (subject, property); false when absent or no integer.
  bool ReadInt(nsIRDFResource* subject, TransferProperty property, PRInt32* value);
  // A new standard URL from the non-empty resource of (subject, property).
  nsresult ReadURL(nsIRDFResource* subject, TransferProperty property, nsIURL** url);

  // Opens the sequence `uri`, making it when the data source lacks it.
  nsresult OpenSequence(const char* uri, nsCOMPtr<nsIRDFContainer>& sequence);
  // Puts the resource first when it is new to the sequence, else last.
  static nsresult PlaceInSequence(nsIRDFContainer* sequence, nsIRDFResource* resource);
  // Removes the resource from the container (renumbering) when it is in it.
  static nsresult RemoveFrom(nsIRDFContainer* container, nsIRDFResource* resource, bool* removed);
  // The sources whose `#status` is `status`.
  nsresult SourcesWithStatus(PRInt32 status, nsCOMPtr<nsISimpleEnumerator>& sources);
  nsresult SetDateNow(const nsACString& uri, TransferProperty property);

  nsCOMPtr<nsIRDFResource> mTransfer[kTransferCount];  // the transfer properties
  nsCOMPtr<nsIRDFContainer> mDownloads;                // the downloads sequence
  nsCOMPtr<nsIRDFContainer> mUploads;                  // the uploads sequence
  nsCOMPtr<nsIRDFDataSource> mProgressWriter;          // UI-thread proxy of the data source
  nsCOMPtr<nsIWeakReference> mManager;                 // the transfer manager, weakly
};

#endif
