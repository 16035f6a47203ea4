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
class amStubMetaInfoPointer final : public amMetaInfoPointerRecord,
                                    public amIMetaInfoPointer,
                                    public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS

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

  std::vector<nsCOMPtr<amMetaInfoPointerEntry>> mEntries;  // in the order added
  std::size_t mCursor = 0;                                 // next entry GetNext hands out
};

#endif
