#ifndef AM_PARCEL_TRACKER_JOURNAL_H
#define AM_PARCEL_TRACKER_JOURNAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/xpcom/nsError.h"

// The append-only journal beside parctrack.rdf: each write of the tracker
// store is one record appended and made durable (fdatasync) before the write
// reports success, so that a send or a removal costs the size of its change,
// not a rewrite of the whole store. The RDF/XML file stays what others read;
// the journal is folded into it by a whole rewrite now and then.
//
// File: the 8 bytes "dvjrnl2\n" and the 64-bit little-endian mark of the
// store the records apply to, then records, each a 32-bit little-endian
// payload length, the CRC-32 of the payload and the payload. A record that
// is empty, ends early or whose checksum does not hold (a write cut short
// by a crash) ends the journal: Open cuts the file there, so that later
// records follow whole ones. A journal of the first form ("dvjrnl1\n", no
// mark) has mark 0, that of a store without one.
//
// The mark binds the journal to one whole write of the store: a store
// written whole takes a new mark, so records it already holds are never
// replayed over it, whatever a crash left of the journal beside it.
//
// Main thread; no locks.
class amParcelTrackerJournal {
 public:
  // Records longer than this are damage, not records.
  static constexpr std::uint32_t kMaxRecord = 16u << 20;

  amParcelTrackerJournal() = default;
  amParcelTrackerJournal(const amParcelTrackerJournal&) = delete;
  amParcelTrackerJournal& operator=(const amParcelTrackerJournal&) = delete;
  ~amParcelTrackerJournal() { Close(); }

  // Opens the journal at `path`, making it (owner only) when missing and
  // `create` (else NS_ERROR_FILE_NOT_FOUND), and, when its mark is
  // `storeMark`, calls visit(payload) for every whole record in order; a
  // torn or damaged tail is cut off. A journal of another mark is stale:
  // its records are dropped unread and it starts again empty under
  // `storeMark`. A file that does not start as a journal is left
  // untouched and answered with NS_ERROR_FILE_CORRUPTED; the file system's
  // failures are answered with their codes. A failure leaves it closed.
  nsresult Open(const std::string& path, bool create, std::uint64_t storeMark,
                const std::function<void(std::string_view)>& visit);
  // Appends one record (not empty) and waits until it is on the disk. On failure the
  // file is cut back to where it was, so that no torn record stays behind;
  // NS_ERROR_FILE_TOO_BIG for a payload over kMaxRecord.
  nsresult Append(std::string_view payload);
  // Drops every record (what they said is in the store now) and binds the
  // journal to the store's new mark.
  nsresult Reset(std::uint64_t storeMark);
  // Empties the journal, makes that durable, then removes the file and
  // makes its removal durable. Closed afterwards, whatever the result.
  nsresult Discard(const std::string& path);
  void Close();

  bool IsOpen() const { return mFd >= 0; }
  // Bytes of records held.
  std::uint64_t RecordBytes() const { return mSize > mHeaderBytes ? mSize - mHeaderBytes : 0; }
  // Records cut off by the last Open (0 when the journal ended cleanly).
  std::uint64_t DroppedBytes() const { return mDropped; }
  // Bytes of records the last Open dropped as another store's.
  std::uint64_t StaleBytes() const { return mStale; }

  static constexpr std::uint32_t kHeaderSize = 16;

 private:
  nsresult WriteHeader(std::uint64_t storeMark);

  int mFd = -1;              // the open journal, or -1
  std::uint64_t mSize = 0;   // the file's length: header and whole records
  std::uint64_t mHeaderBytes = kHeaderSize;  // less for the first form
  std::uint64_t mDropped = 0;
  std::uint64_t mStale = 0;
};

#endif
