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
// File: the 8 bytes "dvjrnl1\n", then records, each a 32-bit little-endian
// payload length, the CRC-32 of the payload and the payload. A record that
// ends early or whose checksum does not hold (a write cut short by a crash)
// ends the journal: Open cuts the file there, so that later records follow
// whole ones.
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
  // `create` (else NS_ERROR_FILE_NOT_FOUND), and
  // calls visit(payload) for every whole record in order; a torn or damaged
  // tail is cut off. A file that does not start as a journal is left
  // untouched and answered with NS_ERROR_FILE_CORRUPTED; the file system's
  // failures are answered with their codes. A failure leaves it closed.
  nsresult Open(const std::string& path, bool create,
                const std::function<void(std::string_view)>& visit);
  // Appends one record and waits until it is on the disk. On failure the
  // file is cut back to where it was, so that no torn record stays behind;
  // NS_ERROR_FILE_TOO_BIG for a payload over kMaxRecord.
  nsresult Append(std::string_view payload);
  // Drops every record (what they said is in parctrack.rdf now).
  nsresult Clear();
  void Close();

  bool IsOpen() const { return mFd >= 0; }
  // Bytes of records held.
  std::uint64_t RecordBytes() const { return mSize > kHeaderSize ? mSize - kHeaderSize : 0; }
  // Records cut off by the last Open (0 when the journal ended cleanly).
  std::uint64_t DroppedBytes() const { return mDropped; }

  static constexpr std::uint32_t kHeaderSize = 8;

 private:
  int mFd = -1;              // the open journal, or -1
  std::uint64_t mSize = 0;   // the file's length: header and whole records
  std::uint64_t mDropped = 0;
};

#endif
