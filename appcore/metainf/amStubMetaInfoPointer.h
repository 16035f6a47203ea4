#ifndef AM_STUB_META_INFO_POINTER_H
#define AM_STUB_META_INFO_POINTER_H

#include <cstdint>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amMetaInfoPointerEntry.h"
#include "appcore/metainf/amMetaInfoPointerRecord.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsImpl.h"

struct PLIOVector;

// The class itself, for the library's own code that holds a pointer through
// its interface and needs what only the class offers (AttachChecksum).
#define AM_STUBMETAINFOPOINTER_CLASS_IID \
  { 0x6c1e0f52, 0x93b4, 0x4d7a, { 0xa8, 0x1f, 0x2e, 0x57, 0xc0, 0x93, 0x4b, 0xd6 } }

// The pointer of a stub (component /metainf/stub/pointer;1, type "stub").
// Made by amStubMetaInfo::GetPointer or empty and filled by Load.
//
// Binary form, all integers big-endian: tag (1: 11 raw, 8 deflated),
// payload length (4), then the payload, raw or raw-deflated: version (1),
// type length (1) and type, location length (2) and location, header-data
// length (2) and bytes, entry count (2), and per entry: version (1), name
// length (2) and UTF-8 name, size (4), count (4), modified (8), expires (8),
// extra-data length (1, at most 254) and bytes.
//
// Pointers whose size estimate (13 + type + location + header data + per
// entry name + 48) is at most kRawFormLimit are armored raw, larger ones
// deflated. One caller at a time; reference counts are atomic.
//
// A pointer whose first entry carries the check record of its binary form
// (amPointerChecksum.h) gets the record's value computed anew whenever a
// binary form is written, so the check always matches the form it is in.
class amStubMetaInfoPointer final : public amMetaInfoPointerRecord,
                                    public amIMetaInfoPointer,
                                    public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_STUBMETAINFOPOINTER_CLASS_IID)

  static constexpr PRUint32 kRawFormLimit = 180;
  static constexpr PRUint32 kPrefixLength = 5;
  static constexpr PRUint32 kMaxExtraData = 254;

  amStubMetaInfoPointer();

  // amIMetaInfoPointer
  nsresult GetType(nsACString& type) override;
  nsresult GetLocation(nsIURI** location) override;
  nsresult GetHeaderData(amIByteStreamBuffer** headerData) override;
  nsresult GetEntryCount(PRUint32* count) override;
  nsresult Load(amIByteStreamBuffer* buffer) override;
  nsresult GetPickupSlip(char** slip) override;
  nsresult SavePickupSlip(nsIFile* file) override;
  nsresult GetEntries(nsISimpleEnumerator** entries) override;

  // nsISimpleEnumerator
  nsresult HasMoreElements(bool* result) override;
  nsresult GetNext(nsISupports** result) override;

  // Filling by the stub meta-info.
  void SetLocation(const nsACString& location) { mLocation = location; }
  // Adds the entry at the end and counts it.
  void AppendEntry(amMetaInfoPointerEntry* entry);
  // Puts the check record at the front of the first entry's extra data
  // (once), so that every slip written from now on carries the check of its
  // binary form; what the entry held before follows it, records or not.
  // NS_OK also when there is nothing to carry it: no entry, or extra data
  // that leaves no room for it (the slip then reads as one of an older
  // sender). NS_ERROR_ILLEGAL_VALUE when it leaves no room and its front
  // would read as a damaged check (a record of the check's length or tag),
  // which no reader would take. NS_ERROR_OUT_OF_MEMORY, or the byte-stream
  // buffer's failure.
  nsresult AttachChecksum();

  // The size estimate that picks the form and sizes the work buffers.
  std::uint64_t EstimateSize() const;
  // The raw binary form (prefix with tag 11, then the payload) in `form`;
  // the same failures as GetPickupSlip.
  nsresult GetRawForm(std::vector<PRUint8>& form);
  // The binary form GetPickupSlip armors: raw or deflated by the estimate.
  nsresult GetBinaryForm(std::vector<PRUint8>& form);

 private:
  ~amStubMetaInfoPointer() override = default;

  // Room the payload may need: the estimate plus the extra data, which the
  // estimate leaves out.
  std::uint64_t WorkRoom() const;
  nsresult WritePayloadHeader(PLIOVector* vector);
  nsresult WriteEntry(PLIOVector* vector, amMetaInfoPointerEntry* entry);
  // The payload (no prefix) into `vector`.
  nsresult WritePayload(PLIOVector* vector);
  nsresult EncodeRaw(std::vector<PRUint8>& form);
  nsresult EncodeDeflated(std::vector<PRUint8>& form);
  nsresult ReadEntry(PLIOVector* vector, amMetaInfoPointerEntry* entry);
  // Fills in the check record's value in a payload just written (and in
  // the first entry's extra data), when the first entry carries the record.
  nsresult SealPayload(PRUint8* payload, PRUint32 length);

  std::vector<nsCOMPtr<amMetaInfoPointerEntry>> mEntries;  // in the order added
  std::size_t mCursor = 0;                                 // next entry GetNext hands out
};

#endif
