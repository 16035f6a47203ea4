#ifndef AM_PARCEL_MANAGER_H
#define AM_PARCEL_MANAGER_H

#include <prtime.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "platform/intl/nsIDateTimeFormat.h"
#include "platform/intl/nsIStringBundleService.h"
#include "platform/services/nsIObserver.h"
#include "platform/threads/nsITimer.h"
#include "platform/threads/nsITimerCallback.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

class amIFileService;
class amIParcelPackage;
class amITransferInfo;
class amParcelSummaryMetaInfo;
class amParcelTrackerDataSource;
class nsIStringBundle;
class nsIURL;

// {2b7f0e6a-95c1-4d38-a0f4-6e1d8c3b5a72}: answered by QueryInterface with
// the manager itself, for the tracker data source and the tests, which call
// the operations of the class that are on no interface. Not an interface.
#define AM_PARCELMANAGER_IMPL_IID \
  { 0x2b7f0e6a, 0x95c1, 0x4d38, { 0xa0, 0xf4, 0x6e, 0x1d, 0x8c, 0x3b, 0x5a, 0x72 } }

// The parcel manager service (component /apps/parcel-manager;1, made at
// start-up through the category "urn:category:appshell:startup"). It owns
// the tracker store (parctrack.rdf in the profile), the in-memory summary
// store, the one tracker data source ("rdf:parctrack") and the store of
// pending pickups (pickups.rdf in the profile); it counts, expires (every
// 60 s) and removes parcels, computes their status texts, and sends and
// receives them.
//
// A pickup stays pending (in memory, and persisted in pickups.rdf with its
// slip saved beside its stub) from TrackPickedUpParcel until CompletePickup
// or CancelPickup, across restarts: its folder and partial file are kept at
// shut-down so that its download can resume. A second TrackPickedUpParcel
// of a parcel that is already pending answers that pending entry.
//
// Folders are deleted only when they are parcel folders of the program's
// own naming right inside the download or the archive folder once symbolic
// links are resolved, and links inside them are deleted, never followed;
// anything else is left alone and logged ("parctrack").
//
// The class is split over several units: amParcelManager.cpp (life cycle,
// stores, expiry, removal, pickups ending), amParcelFolders.cpp (the folder
// preferences), amParcelSending.cpp, amParcelReceiving.cpp,
// amParcelPendingPickups.cpp (their persistence) and
// amParcelStatusTexts.cpp. Main thread only; reference counts are atomic.
class amParcelManager final : public amIParcelManager, public nsIObserver, public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_PARCELMANAGER_IMPL_IID)

  // How often the expiry pass runs.
  static constexpr std::uint32_t kExpiryPeriodMs = 60000;
  // How long expired parcels are kept when the user keeps them.
  static constexpr PRTime kKeepExpiredFor = 2592000000000LL;  // 30 days
  static constexpr PRTime kDay = 86400000000LL;
  // A picked-up parcel's folder and files: a pickup address in its slip
  // lets anyone who reads them fetch the parcel.
  static constexpr PRUint32 kPickupFolderPermissions = 0700;
  static constexpr PRUint32 kPickupFilePermissions = 0600;
  // How many numbered folders (" (2)", " (3)", ...) a pickup tries when the
  // minute's dated folder is another parcel's.
  static constexpr int kMaxPickupFolderTries = 100;

  amParcelManager();
  // Opens the stores, restores the pending pickups, starts the expiry timer
  // and registers the observers. The first failure is returned (the
  // service is then not made): a service the manager needs is missing, or
  // the profile's store cannot be created. A parctrack.rdf that cannot be
  // read is not a failure: it is left as it is, and the manager runs on an
  // empty tracker store in memory whose writes fail.
  nsresult Init();

  // amIParcelManager
  nsresult GetActiveParcelCount(PRUint32* count) override;
  nsresult GetExpiredParcelCount(PRUint32* count) override;
  nsresult GetTrackerStore(amIMetaInfo** store) override;
  nsresult GetSummaryStore(amIMetaInfo** store) override;
  nsresult GetTrackerDataSource(nsIRDFDataSource** dataSource) override;
  nsresult IsTracked(const nsACString& uri, bool* tracked) override;
  nsresult IsParcelExpired(amIMetaInfoPointer* pointer, bool* expired) override;
  nsresult TrackPickedUpParcel(amIMetaInfoPointer* pointer, amIParcelTrackerEntry** entry) override;
  nsresult CreateTrackerEntry(nsIURI* uri, amIParcelTrackerEntry** entry) override;
  nsresult GetEntryFile(amIParcelTrackerEntry* entry, nsIFile** file) override;
  nsresult GetEntryFileURLSpec(amIParcelTrackerEntry* entry, nsACString& spec) override;
  nsresult CompletePickup(amIParcelTrackerEntry* entry) override;
  nsresult CancelPickup(amIParcelTrackerEntry* entry) override;
  nsresult RemoveParcel(const nsACString& uri) override;
  nsresult GetArchiveDirectory(nsILocalFile** folder) override;
  nsresult SetArchiveDirectory(nsIFile* folder) override;
  nsresult GetDownloadDirectory(nsILocalFile** folder) override;
  nsresult SetDownloadDirectory(nsIFile* folder) override;
  nsresult GetDefaultDirectory(nsILocalFile** folder) override;
  nsresult SetDefaultDirectory(nsIFile* folder) override;
  nsresult GetExtractDirectory(nsILocalFile** folder) override;
  nsresult SetExtractDirectory(nsIFile* folder) override;
  nsresult GetKeepExpired(bool* keep) override;
  nsresult SetKeepExpired(bool keep) override;
  nsresult CreatePickupSlip(amIParcelPackage* package, amIMetaInfoPointer** pointer) override;
  nsresult CreateParcelStub(amIParcelPackage* package, PRUint32 lifetimeDays,
                            amIStubMetaInfo** stub) override;
  nsresult TrackSentParcel(amIParcelPackage* package, nsACString& uri) override;
  nsresult PurgeExpiredParcels() override;
  nsresult GetPendingPickups(nsISimpleEnumerator** entries) override;
  nsresult GetTrackerInMemory(bool* inMemory) override;

  // nsIObserver
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override;
  // nsITimerCallback: the expiry pass.
  nsresult Notify(nsITimer* timer) override;

  // --- Sending and receiving ----------------------------------------------

  // A new standard URL: `spec` with the query "parc=" + `parcelId` (any
  // query of the spec replaced), the name escaped as a stub escapes the
  // names of its members. The URL class's failure is returned.
  nsresult MakeParcelURL(const nsACString& spec, const nsACString& parcelId, nsIURL** url);
  // Where a picked-up archive named `fileName` goes: the download folder,
  // a new folder "[YYYYMMDD-hhmmAM] - BASE" (local time; BASE is the name
  // cut before its first ".part", else before its first ".parc"), then the
  // file. Nothing is created on disk.
  //   NS_ERROR_FILE_UNRECOGNIZED_PATH  the name holds "/" or NUL, is "." or
  //                                    "..", or starts with ".."
  //   NS_ERROR_FAILURE                 it holds neither ".part" nor ".parc"
  nsresult MakePickupFile(const nsACString& fileName, nsIFile** file);
  // Whether `entry` (by identity) is a pending pickup.
  bool IsPendingPickup(amIParcelTrackerEntry* entry) const;
  // The pending entries restored at start-up, for the data source to show.
  std::vector<nsCOMPtr<amIParcelTrackerEntry>> PendingPickups() const;
  // The store of pending pickups (pickups.rdf), or null.
  amIMetaInfo* PickupStore() const { return mPickupStore; }

  // --- Status texts ---------------------------------------------------------
  // Each answers the bundle's, the formatter's or the store's failure.

  // Rounded to whole kilobytes, one-decimal megabytes or two-decimal
  // gigabytes ("parcel.status.sizeFormatKB" / "MB" / "GB").
  nsresult FormatSize(PRUint32 bytes, nsAString& text);
  // "parcel.status.fileCountFormatSingle" for 0 and 1, "...Multi" else.
  nsresult FormatFileCount(PRUint32 count, nsAString& text);
  // The long date and the time without seconds ("parcel.datetime.format").
  nsresult FormatDateTime(PRTime time, nsAString& text);
  // The day ("today", "yesterday" by the local calendar, or the short date)
  // and the time of `time`. When the short form holds no blank both outputs
  // stay as they were.
  nsresult FormatActivityTime(PRTime time, nsAString& day, nsAString& timeText);
  // Sent; received (its transfer complete, or a tracked pickup that has not
  // expired); else incomplete (a pending pickup, or expired unfinished).
  nsresult FormatStatusText(amIParcelTrackerEntry* entry, bool expired, nsAString& text);
  // "received of total" of an unfinished pickup; NS_ERROR_FAILURE for a
  // sent parcel or a finished transfer.
  nsresult FormatIncompleteSize(amIParcelTrackerEntry* entry, PRUint32 totalBytes, nsAString& text);
  // The entry's transfer in the transfer manager's store, found by the file
  // URL of its local path: complete when it is no download or has status 5.
  // Any failure on the way (no transfer manager, no record) gives false.
  bool IsTransferComplete(amIParcelTrackerEntry* entry);
  // The bytes that download received (0 for other transfers).
  nsresult GetTransferredSize(amIParcelTrackerEntry* entry, PRUint32* bytes);
  // The expiry text, the entry's status (256, 512, 1024) and the counters
  // (pending pickups are not counted), from the first file of the stub.
  nsresult UpdateExpirySummary(amIParcelTrackerEntry* entry, amIStubMetaInfo* stub);
  nsresult UpdateActivitySummary(amIParcelTrackerEntry* entry);
  // Dates, content, status and progress texts, and the expiry tables, from
  // the files of a stub or of a stub pointer.
  nsresult UpdateParcelSummary(amIParcelTrackerEntry* entry, amIStubMetaInfo* stub);
  nsresult UpdatePointerSummary(amIParcelTrackerEntry* entry, amIMetaInfoPointer* pointer);
  nsresult OnTransferProgress(amITransferInfo* transfer);
  nsresult OnTransferComplete(amITransferInfo* transfer);

  // --- Folder removal ---------------------------------------------------------

  // Deletes the folder that holds the file at `localPath`, with everything
  // in it, if that folder is one the program made: a dated pickup folder
  // directly in the download folder or a package folder directly in the
  // archive folder (symbolic links resolved; see amParcelFolderNames.h);
  // symbolic links in it are removed, not followed.
  //   NS_ERROR_FILE_NOT_FOUND      the folder is gone already
  //   NS_ERROR_FILE_ACCESS_DENIED  any other folder (left alone, a log line)
  // the file system's failure otherwise.
  nsresult RemoveParcelFolder(const nsAString& localPath);

 private:
  ~amParcelManager() override;

  // One file fact set, from a stub's or a pointer's entries.
  struct FileFacts {
    PRUint32 mTotalSize = 0;
    PRUint32 mFileCount = 0;
    PRTime mCreated = 0;
    PRTime mExpires = 0;
  };

  // Makes the dated folder of a new pickup's `download` (owner only): the
  // one MakePickupFile named, or when that exists the first free one of
  // its numbered forms " (2)" to " (kMaxPickupFolderTries)"; `download`
  // then names the file in the folder made, and `folder` that folder.
  //   NS_ERROR_FILE_ALREADY_EXISTS  every one of them is taken
  // the file system's failure otherwise (NS_ERROR_FILE_NAME_TOO_LONG, ...).
  nsresult ClaimPickupFolder(nsCOMPtr<nsIFile>& download, nsCOMPtr<nsIFile>& folder);
  // Opens a book of the profile (parctrack.rdf, pickups.rdf: the tracker
  // vocabulary), or creates it with the location `locationURI` when its
  // file `leaf` is missing. A file that cannot be read is kept as it is:
  // one line on stderr names `what` and says `consequence`, and the store
  // is an empty one in memory whose writes fail (`inMemory`, when given,
  // says which). The failure to find the profile or to create the book is
  // returned.
  nsresult OpenProfileBook(const char* leaf, const char* locationURI, const char* what,
                           const char* consequence, nsCOMPtr<amIMetaInfo>& store,
                           bool* inMemory = nullptr);
  nsresult OpenTrackerStore();
  // Replays parctrack.journal into the tracker store; a journal that cannot
  // be read is reported on stderr and left alone.
  void OpenTrackerJournal();
  nsresult OpenPickupStore();
  // The parcel's stub for a package: the one made in this run, or a new one
  // with a 7-day lifetime.
  nsresult StubOfPackage(amIParcelPackage* package, nsCOMPtr<amIStubMetaInfo>& stub,
                         nsACString& requestName);
  nsresult GetBundle(nsCOMPtr<nsIStringBundle>& bundle);
  nsresult GetText(const char16_t* key, nsAString& text);
  nsresult FormatText(const char16_t* key, const std::vector<nsString>& params, nsAString& text);
  nsresult UpdateSummaryTexts(amIParcelTrackerEntry* entry, const FileFacts& facts);
  nsresult PutSummary(nsISupports* summary);
  void RecordExpiry(const nsCString& uri, PRTime expires, bool expired);
  void RunExpiredPurge();
  void ClearPendingPickups();
  nsresult GetTransferRecord(amIParcelTrackerEntry* entry, nsCOMPtr<amITransferInfo>& record);
  nsresult GetFolder(const char* preference, const char* fallbackKey, nsILocalFile** folder);
  nsresult SetFolder(const char* preference, nsIFile* folder);
  // Pending pickups: persistence in pickups.rdf and the slip beside the stub.
  void RestorePendingPickups();
  nsresult PersistPendingPickup(amIParcelTrackerEntry* entry, amIMetaInfoPointer* pointer);
  void ForgetPersistedPickup(amIParcelTrackerEntry* entry, bool removeSlip);
  // Takes `uri` out of a parcel book in this run whether or not its file
  // can be written: the book's own RemoveEntry keeps a parcel whose removal
  // it cannot write, which suits a removal the user asked for, not one that
  // undoes what the file never held or that a later write may finish.
  static void DropFromBook(amIMetaInfo* book, const nsACString& uri);
  // Ends every pending pickup whose slip's expiry is at or before `now` and
  // whose download has not completed:
  // its download is cancelled and its transfer record removed, then it is
  // cancelled (its folder deleted) and its texts dropped, with one
  // "urn:parcel:tracker:status:updated" each. Run by the expiry pass and
  // both purges, never at start-up (a command that only reads deletes
  // nothing). A partial download of an expired parcel can never complete,
  // so keeping expired parcels does not keep it.
  void EndExpiredPickups(PRTime now);
  amIParcelTrackerEntry* FindPendingByParcelURL(const nsACString& parcelURL) const;
  void RegisterObservers(bool add);
  void Decrement(PRUint32& counter) { counter = counter > 0 ? counter - 1 : 0; }
  // Counts a parcel as active or expired; a parcel counted before moves
  // between the two counters instead of being counted twice.
  void Count(const nsCString& uri, bool expired);
  // Takes a parcel out of the counters (when it was counted).
  void Uncount(const nsCString& uri);

  struct PendingPickup {
    nsCOMPtr<amIParcelTrackerEntry> mEntry;  // the pending entry (the key, by identity)
    nsCOMPtr<amIMetaInfoPointer> mPointer;   // its slip's pointer
  };

  std::unordered_map<std::string, nsCOMPtr<amIStubMetaInfo>>
      mPickupRequests;                                      // request name -> stub
  std::vector<PendingPickup> mPendingPickups;               // picked-up parcels still downloading
  std::unordered_map<std::string, PRTime> mActiveExpiry;    // parcel URI -> expiry, not expired
  std::unordered_map<std::string, PRTime> mExpiredParcels;  // parcel URI -> expiry, expired
  nsCOMPtr<amIMetaInfoService> mMetaInfoService;            // opens and creates stores
  nsCOMPtr<amIParcelTrackerMetaInfo> mTrackerStore;         // parctrack.rdf
  bool mTrackerInMemory = false;  // parctrack.rdf could not be read: mTrackerStore stands in
  nsCOMPtr<amParcelSummaryMetaInfo> mSummaryStore;          // the texts, in memory
  nsCOMPtr<amIMetaInfo> mPickupStore;                       // pickups.rdf: pending pickups
  nsCOMPtr<amIFileService> mFileService;                    // stops sharing removed parcels
  nsCOMPtr<nsITimer> mTimer;                                // the expiry timer
  nsCOMPtr<nsIStringBundleService> mBundleService;          // the locale files
  nsCOMPtr<nsIDateTimeFormat> mDateTimeFormat;              // dates and times in the locale
  nsCOMPtr<amParcelTrackerDataSource> mTrackerDataSource;   // "rdf:parctrack", once made
  std::unordered_map<std::string, bool> mCounted;           // parcel URI -> counted as expired
  PRUint32 mActiveCount = 0;                                // tracked parcels not expired
  PRUint32 mExpiredCount = 0;                               // tracked parcels expired
  bool mObserving = false;                                  // registered for the four topics
};

#endif
