#ifndef AM_I_PARCEL_MANAGER_H
#define AM_I_PARCEL_MANAGER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIMetaInfo;
class amIMetaInfoPointer;
class amIParcelPackage;
class amIParcelTrackerEntry;
class amIStubMetaInfo;
class nsIFile;
class nsILocalFile;
class nsIRDFDataSource;
class nsISimpleEnumerator;
class nsIURI;

// {6e474b2a-308a-4a9b-a291-a5daaffc07bd}
#define AM_IPARCELMANAGER_IID \
  { 0x6e474b2a, 0x308a, 0x4a9b, { 0xa2, 0x91, 0xa5, 0xda, 0xaf, 0xfc, 0x07, 0xbd } }
// {9885a13b-68b5-40a0-9aaf-b1474db96ed4}: answered by the same table.
#define AM_IPARCELMANAGER_ALT_IID \
  { 0x9885a13b, 0x68b5, 0x40a0, { 0x9a, 0xaf, 0xb1, 0x47, 0x4d, 0xb9, 0x6e, 0xd4 } }

// The service that owns the user's parcels: the tracker store
// (parctrack.rdf), the in-memory summary store and the data source
// "rdf:parctrack"; sending, receiving, expiring and removing parcels; the
// parcel folders. Slot order fixed. Main thread. Out references are new
// references (the stores are null only if start-up failed);
// NS_ERROR_NULL_POINTER for a null out pointer or argument.
class amIParcelManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELMANAGER_IID)

  virtual nsresult GetActiveParcelCount(PRUint32* count) = 0;
  virtual nsresult GetExpiredParcelCount(PRUint32* count) = 0;
  // The tracker store (an amIParcelTrackerMetaInfo) and the summary store.
  virtual nsresult GetTrackerStore(amIMetaInfo** store) = 0;
  virtual nsresult GetSummaryStore(amIMetaInfo** store) = 0;
  // "rdf:parctrack", made on first use.
  virtual nsresult GetTrackerDataSource(nsIRDFDataSource** dataSource) = 0;
  // Whether both stores hold an entry for the parcel URI.
  virtual nsresult IsTracked(const nsACString& uri, bool* tracked) = 0;
  // Whether the first entry of a slip's pointer has expired (a pointer
  // without entries counts as expired).
  virtual nsresult IsParcelExpired(amIMetaInfoPointer* pointer, bool* expired) = 0;
  // Places a slip's parcel in a new dated folder of the download folder and
  // records it as a pending pickup. A parcel (the same parcel URL) that is
  // already pending answers that pending entry, in its folder, and nothing
  // new is placed.
  //   NS_ERROR_FILE_UNRECOGNIZED_PATH  the slip's file name holds a path
  //                                    separator or NUL, is "." or "..", or
  //                                    starts with ".."; nothing is made
  //   NS_ERROR_FAILURE                 it holds neither ".part" nor ".parc"
  virtual nsresult TrackPickedUpParcel(amIMetaInfoPointer* pointer,
                                       amIParcelTrackerEntry** entry) = 0;
  virtual nsresult CreateTrackerEntry(nsIURI* uri, amIParcelTrackerEntry** entry) = 0;
  // The entry's local file, and its file URL.
  //   NS_ERROR_FAILURE  the entry has no local path
  virtual nsresult GetEntryFile(amIParcelTrackerEntry* entry, nsIFile** file) = 0;
  virtual nsresult GetEntryFileURLSpec(amIParcelTrackerEntry* entry, nsACString& spec) = 0;
  // Ends a pending pickup: completed (tracked from now on; an empty file
  // takes the place of a download that is missing) or cancelled (its folder
  // deleted). Either way the pickup is no longer kept for a restart.
  //   NS_ERROR_FAILURE  the entry is not pending
  // CompletePickup answers the tracker store's failure to write the parcel
  // (a full disk, say); the pickup then stays pending, also for a restart.
  virtual nsresult CompletePickup(amIParcelTrackerEntry* entry) = 0;
  virtual nsresult CancelPickup(amIParcelTrackerEntry* entry) = 0;
  // Forgets a parcel, stops sharing it and deletes its folder, but only a
  // parcel folder of the program's own making (a dated pickup folder in the
  // download folder, a package folder in the archive folder).
  //   the tracker store's failure  parctrack.rdf cannot be written: the
  //                                parcel stays tracked and its folder stays
  // once the parcel is forgotten:
  //   NS_ERROR_FILE_NOT_FOUND      its folder was gone already
  //   NS_ERROR_FILE_ACCESS_DENIED  the folder is no such parcel folder; it is
  //                                left alone
  // or the file system's failure to delete the folder.
  virtual nsresult RemoveParcel(const nsACString& uri) = 0;

  // The parcel folders: the preference when set, else the directory-service
  // default. A setter given a file that is no folder stores its parent.
  virtual nsresult GetArchiveDirectory(nsILocalFile** folder) = 0;
  virtual nsresult SetArchiveDirectory(nsIFile* folder) = 0;
  virtual nsresult GetDownloadDirectory(nsILocalFile** folder) = 0;
  virtual nsresult SetDownloadDirectory(nsIFile* folder) = 0;
  virtual nsresult GetDefaultDirectory(nsILocalFile** folder) = 0;
  virtual nsresult SetDefaultDirectory(nsIFile* folder) = 0;
  virtual nsresult GetExtractDirectory(nsILocalFile** folder) = 0;
  virtual nsresult SetExtractDirectory(nsIFile* folder) = 0;
  // "dovrane.parcel.keep.expired"; the getter fails with the preference
  // service's error while it is unset.
  virtual nsresult GetKeepExpired(bool* keep) = 0;
  virtual nsresult SetKeepExpired(bool keep) = 0;

  // Sending: the slip (made with a 7-day stub when the package has none
  // yet), the stub, and the tracker entry of a packed parcel.
  virtual nsresult CreatePickupSlip(amIParcelPackage* package, amIMetaInfoPointer** pointer) = 0;
  virtual nsresult CreateParcelStub(amIParcelPackage* package, PRUint32 lifetimeDays,
                                    amIStubMetaInfo** stub) = 0;
  virtual nsresult TrackSentParcel(amIParcelPackage* package, nsACString& uri) = 0;
  // Removes every parcel that expired since start-up (or was found expired).
  virtual nsresult PurgeExpiredParcels() = 0;

  // The pickups still pending, also those restored from the profile at
  // start-up: a new enumerator of their amIParcelTrackerEntry objects (the
  // objects CompletePickup and CancelPickup take), in the order they were
  // placed. A caller that resumes a download after a restart finds its entry
  // here (its URI is the transfer's meta-info name).
  virtual nsresult GetPendingPickups(nsISimpleEnumerator** entries) = 0;

  // Whether the tracker store is only a stand-in in memory, since the
  // profile's parctrack.rdf exists but could not be read: its emptiness
  // then says nothing about which parcels the profile tracks.
  //   NS_ERROR_NULL_POINTER  a null out
  virtual nsresult GetTrackerInMemory(bool* inMemory) = 0;
};

#endif
