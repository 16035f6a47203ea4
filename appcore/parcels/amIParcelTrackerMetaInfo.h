#ifndef AM_I_PARCEL_TRACKER_META_INFO_H
#define AM_I_PARCEL_TRACKER_META_INFO_H

#include <prtypes.h>

#include "appcore/metainf/amIMetaInfo.h"

// {4ff31655-015d-45dd-aa44-cf62e952c2c1}
#define AM_IPARCELTRACKERMETAINFO_IID \
  { 0x4ff31655, 0x015d, 0x45dd, { 0xaa, 0x44, 0xcf, 0x62, 0xe9, 0x52, 0xc2, 0xc1 } }

// The tracker store (parctrack.rdf): besides the members' sequence, an
// active and an expired sequence sort the tracked parcels by their status.
// Methods follow those of amIMetaInfo, slot order fixed. Main thread.
// NS_ERROR_FAILURE before Bind, or while the two sequences are not open.
class amIParcelTrackerMetaInfo : public amIMetaInfo {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELTRACKERMETAINFO_IID)

  // Where the parcel stands.
  static constexpr PRUint32 STATE_UNTRACKED = 1;  // in neither sequence
  static constexpr PRUint32 STATE_ACTIVE = 2;
  static constexpr PRUint32 STATE_EXPIRED = 3;

  //   NS_ERROR_NULL_POINTER  null state
  virtual nsresult GetEntryState(const nsACString& uri, PRUint32* state) = 0;
  // Writes the status "expired" (1024) and moves the parcel from the active
  // sequence to the head of the expired one (a parcel already there keeps
  // its place). Flushes unless an update batch is open.
  virtual nsresult ExpireEntry(const nsACString& uri) = 0;
  // Writes a new status (256, 512 or 1024) and places the parcel in the
  // sequence of that status like PutEntry does, but leaves its place in the
  // members' sequence alone: a status found changed when the parcel is
  // loaded is no new activity. Flushes unless an update batch is open.
  //   NS_ERROR_FAILURE  another status
  virtual nsresult UpdateEntryStatus(const nsACString& uri, PRUint16 status) = 0;
  // The journal beside the bound store's file (parctrack.journal beside
  // parctrack.rdf): the first call replays what it holds (a torn tail
  // dropped). With `appendWrites`, every write from then on is one record
  // appended to it and synced, instead of a rewrite of the whole store;
  // Flush, and a pass on the main loop once the journal has grown to a
  // quarter of the store, write the store whole and empty the journal.
  // Without it, writes stay whole ones, and the first one removes the
  // journal, whose records it holds. Call it after Bind; a later call may
  // turn appending on.
  //   NS_ERROR_FAILURE          not bound to a file-backed store
  //   NS_ERROR_FILE_CORRUPTED   the file is no journal (it is left as it is
  //                             and writes stay whole)
  //   others                    the file system's; writes stay whole
  virtual nsresult UseJournal(bool appendWrites) = 0;
};

#endif
