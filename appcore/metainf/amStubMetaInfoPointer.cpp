/*
 * Holds a stub pointer, that is a type, a location, optional header data and a list of entries,
 * and turns it into a length-prefixed binary form, a pickup slip text or a saved slip file.
 * Encoding runs from SavePickupSlip through GetPickupSlip and GetBinaryForm to EncodeRaw or
 * EncodeDeflated; both lay the payload out with WritePayload and then let SealPayload fill in the
 * checksum. SealPayload needs a checksum record in the first entry's extra data, which
 * AttachChecksum puts there beforehand. Load reads the same layout back from uncompressed bytes.
 * The object is also the enumerator of its own entries, with one shared cursor.
 */
#include "appcore/metainf/amStubMetaInfoPointer.h"

#include <prmem.h>

#include <cstring>
#include <limits>
#include <new>

#include "appcore/buffers/plIOVector.h"
#include "appcore/metainf/amDeflatingWriter.h"
#include "appcore/metainf/amPickupSlip.h"
#include "appcore/metainf/amPointerChecksum.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amVendor.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

constexpr nsCID kStandardURLCID = NS_STANDARDURL_CID;
constexpr nsCID kByteStreamBufferCID = AM_BYTESTREAMBUFFER_CID;
constexpr char kByteStreamBufferContractID[] = AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH);

// Fixed parts of the payload header (version, type length, location length,
// header-data length, entry count) and what the estimate adds to it.
constexpr std::uint64_t kHeaderOverhead = 13;
// Room an entry is granted beyond its name, by the estimate.
constexpr std::uint64_t kEntryOverhead = 48;
// Bytes an entry holds after its name: size, count, two times and the
// extra-data length.
constexpr PRInt32 kEntryTail = 4 + 4 + 8 + 8 + 1;
// Owner may write, everyone may read. Used for a slip file made here and as the fallback when a
// file's permissions cannot be read.
constexpr PRUint32 kSlipFilePermissions = 0644;

// The largest value of a two-byte field, 65535: it bounds the location, the header data, the entry
// count and each entry's name.
constexpr std::uint64_t kMaxWord = std::numeric_limits<PRUint16>::max();
// I/O vectors count in signed 32 bits.
constexpr std::uint64_t kMaxRoom = static_cast<std::uint64_t>(PR_INT32_MAX);

// Bytes between the read cursor and the end of the data. The loading code compares this with what
// it needs before it reads, so each new field needs its own check or a place in an existing one.
PRInt32 Remaining(const PLIOVector& vector) { return vector.length - vector.offset; }

// A text of `length` bytes at the cursor, cut at its first zero byte; the
// caller has checked that the bytes are there.
nsCString ReadText(PLIOVector* vector, PRInt32 length) {
  // Example: with length 5 and the bytes "ab", zero, "cd", the text is "ab" but the cursor still
  // moves by 5, so the next field is found where the writer put it. The text can therefore be
  // shorter than its stored length.
  const char* start = reinterpret_cast<const char*>(vector->buffer + vector->offset);
  nsCString text(start, ::strnlen(start, static_cast<size_t>(length)));
  vector->offset += length;
  return text;
}

// The bytes and length of a byte-stream buffer; NS_ERROR_FAILURE when it
// claims bytes but has no block.
nsresult GetBufferBytes(amIByteStreamBuffer* buffer, const PRUint8** bytes, PRUint32* length) {
  PRUint8* data = nullptr;
  nsresult rv = buffer->GetLength(length);
  if (NS_FAILED(rv)) return rv;
  rv = buffer->GetBuffer(&data);
  if (NS_FAILED(rv)) return rv;
  // A null block with length 0 passes as success, so callers test the length before they use the
  // pointer.
  if (!data && *length > 0) return NS_ERROR_FAILURE;
  *bytes = data;
  return NS_OK;
}

// Frees a PR_Calloc block on every way out.
struct ScopedBlock {
  // Owned by this struct. A copy would free the same block a second time, so keep it a local that
  // is never copied.
  PRUint8* mBytes;
  ~ScopedBlock() { PR_Free(mBytes); }
};

}  // namespace

// The class itself is listed among its interfaces so that code holding an interface pointer can
// query for the concrete object. The enumerator interface has to be here because GetEntries hands
// out this very object.
NS_IMPL_ISUPPORTS(amStubMetaInfoPointer, amIMetaInfoPointer, nsISimpleEnumerator,
                  amStubMetaInfoPointer)

amStubMetaInfoPointer::amStubMetaInfoPointer() { mType = "stub"; }

// Keeps the reported count in step with the list. The encoder does not use that count; it writes
// the size of the list.
void amStubMetaInfoPointer::AppendEntry(amMetaInfoPointerEntry* entry) {
  mEntries.emplace_back(entry);
  ++mEntryCount;
}

// Puts an empty checksum record at the front of the first entry's extra data, to be filled by
// SealPayload once the payload exists. Calling it again is harmless, since a record already found
// ends it early. With no entries there is nowhere to put a record, and that counts as success.
nsresult amStubMetaInfoPointer::AttachChecksum() {
  if (mEntries.empty()) return NS_OK;
  amMetaInfoPointerEntry* first = mEntries.front();
  const PRUint8* old = nullptr;
  PRUint32 oldLength = 0;
  if (first->ExtraData()) {
    nsresult rv = GetBufferBytes(first->ExtraData(), &old, &oldLength);
    if (NS_FAILED(rv)) return rv;
  }
  std::size_t valueOffset = 0;
  const amPointerChecksumFound found = amFindPointerChecksum(old, oldLength, valueOffset);
  if (found == amPointerChecksumFound::kFound) return NS_OK;
  // The record and the old extra data must fit together in one entry's extra data. If they don't,
  // a pointer without a check goes on without one, while a damaged check is an error.
  if (oldLength + kPointerChecksumRecordLength > kMaxExtraData) {
    // Without room for the check, a front that reads as a damaged check
    // would have every reader refuse the slip.
    return found == amPointerChecksumFound::kNone ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
  }
  // In front of whatever the entry held, records or not: readers look for
  // the check there alone.

  std::vector<PRUint8> records;
  // The old bytes still belong to the entry's present buffer, so they are copied before
  // SetExtraData replaces it. The entry changes only in that last step; any failure before it
  // leaves the entry as it was.
  try {
    const auto record = amEmptyPointerChecksumRecord();
    records.assign(record.begin(), record.end());
    if (oldLength > 0) records.insert(records.end(), old, old + oldLength);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<amIByteStreamBuffer> extra = do_CreateInstance(kByteStreamBufferCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!extra) return NS_ERROR_FAILURE;
  rv = extra->WriteBytes(records.data(), static_cast<PRUint32>(records.size()));
  if (NS_FAILED(rv)) return rv;
  first->SetExtraData(extra);
  return NS_OK;
}

// Computes the checksum of a finished, uncompressed payload and writes it into the record in the
// first entry. The payload must come straight from WritePayload with the members unchanged since,
// because the position is worked out from the members and not parsed from the bytes. Call it after
// the last payload byte is written and before compression.
nsresult amStubMetaInfoPointer::SealPayload(PRUint8* payload, PRUint32 length) {
  if (mEntries.empty() || !mEntries.front()->ExtraData()) return NS_OK;
  // Where the first entry's extra data lies: after the header and the
  // first entry's fixed fields, as WritePayload laid them out.
  PRUint32 headerLength = 0;
  if (mHeaderData && NS_FAILED(mHeaderData->GetLength(&headerLength))) return NS_ERROR_FAILURE;
  // The terms follow the write order: version, type, location, header data, entry count, then the
  // entry's version, name, size, count and two times. Example: type "stub", a 30-byte location, no
  // header data and a 5-byte name give 1+1+4+2+30+2+0+2+1+2+5+24 = 74, so byte 74 is the
  // extra-data length and the extra data starts at 75. Any change to WritePayloadHeader or
  // WriteEntry must be repeated here.
  const std::uint64_t lengthAt = 1 + 1 + std::uint64_t{mType.size()} + 2 + mLocation.size() + 2 +
                                 headerLength + 2 + 1 + 2 + mEntries.front()->FileName().size() +
                                 4 + 4 + 8 + 8;
  if (lengthAt >= length) return NS_ERROR_FAILURE;
  const std::size_t extraLength = payload[lengthAt];
  const std::uint64_t extraAt = lengthAt + 1;
  if (extraAt + extraLength > length) return NS_ERROR_FAILURE;
  std::size_t valueOffset = 0;
  // Extra data without a checksum record is fine: the payload goes out unsealed.
  if (amFindPointerChecksum(payload + extraAt, extraLength, valueOffset) !=
      amPointerChecksumFound::kFound) {
    return NS_OK;
  }
  // The value's own position is passed along because the field lies inside the bytes being summed.
  amPointerChecksum checksum{};
  if (!amComputePointerChecksum(payload, length, extraAt + valueOffset, checksum)) {
    return NS_ERROR_FAILURE;
  }
  // Overwritten in place at the same size, so no length field written earlier becomes wrong.
  for (std::size_t i = 0; i < checksum.size(); ++i) payload[extraAt + valueOffset + i] = checksum[i];
  // The entry says what its slip says.
  PRUint8* kept = nullptr;
  PRUint32 keptLength = 0;
  amIByteStreamBuffer* extra = mEntries.front()->ExtraData();
  // The entry's own buffer gets the same value, provided its length still matches what was
  // written. If it can't be reached the seal still succeeds, since the payload is already
  // complete.
  if (NS_SUCCEEDED(extra->GetBuffer(&kept)) && NS_SUCCEEDED(extra->GetLength(&keptLength)) &&
      kept && keptLength == extraLength) {
    for (std::size_t i = 0; i < checksum.size(); ++i) kept[valueOffset + i] = checksum[i];
  }
  return NS_OK;
}

nsresult amStubMetaInfoPointer::GetType(nsACString& type) {
  type = mType;
  return NS_OK;
}

// Parses the stored text into a new URL object on each call; the caller owns the reference. Load
// does not check that the location is a URL, so a malformed one first shows up here as SetSpec's
// failure.
nsresult amStubMetaInfoPointer::GetLocation(nsIURI** location) {
  if (!location) return NS_ERROR_NULL_POINTER;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIURI> url = do_CreateInstance(kStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!url) return NS_ERROR_FAILURE;
  rv = url->SetSpec(mLocation);
  if (NS_FAILED(rv)) return rv;
  url.forget(location);
  return NS_OK;
}

nsresult amStubMetaInfoPointer::GetHeaderData(amIByteStreamBuffer** headerData) {
  if (!headerData) return NS_ERROR_NULL_POINTER;
  // The temporary takes a reference of its own and gives that one away, so the member keeps its
  // hold. Without header data the caller gets null and NS_OK.
  nsCOMPtr<amIByteStreamBuffer>(mHeaderData).forget(headerData);
  return NS_OK;
}

// After Load this is the count the payload announced, set before the entries are read, so rely on
// it only if Load succeeded.
nsresult amStubMetaInfoPointer::GetEntryCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = mEntryCount;
  return NS_OK;
}

// --- Enumeration ------------------------------------------------------------

nsresult amStubMetaInfoPointer::GetEntries(nsISimpleEnumerator** entries) {
  if (!entries) return NS_ERROR_NULL_POINTER;
  // There is one cursor per object: asking for the entries again restarts a walk already under
  // way, and two walks cannot be nested.
  mCursor = 0;
  nsISimpleEnumerator* self = this;
  self->AddRef();
  *entries = self;
  return NS_OK;
}

nsresult amStubMetaInfoPointer::HasMoreElements(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mCursor < mEntries.size();
  return NS_OK;
}

nsresult amStubMetaInfoPointer::GetNext(nsISupports** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Past the end the result is null with NS_OK, not an error, so callers must test HasMoreElements
  // or the pointer.
  if (mCursor >= mEntries.size()) return NS_OK;
  amIMetaInfoPointerEntry* entry = mEntries[mCursor++];
  entry->AddRef();
  *result = entry;
  return NS_OK;
}

// --- Encoding ---------------------------------------------------------------

std::uint64_t amStubMetaInfoPointer::EstimateSize() const {
  std::uint64_t size = kHeaderOverhead + mType.size() + mLocation.size();
  if (mHeaderData) {
    PRUint32 length = 0;
    if (NS_SUCCEEDED(mHeaderData->GetLength(&length))) size += length;
  }
  for (const auto& entry : mEntries) {
    size += entry->FileName().size() + kEntryOverhead;
  }
  return size;
}

// The block size the payload is written into. In the example of 183 bytes, 40 bytes of extra data
// on one entry make it 223. It is never less than the estimate.
std::uint64_t amStubMetaInfoPointer::WorkRoom() const {
  std::uint64_t room = EstimateSize();
  for (const auto& entry : mEntries) {
    PRUint32 length = 0;
    if (entry->ExtraData() && NS_SUCCEEDED(entry->ExtraData()->GetLength(&length))) {
      room += length;
    }
  }
  return room;
}

// Appends the fixed part of the payload at the vector's current length. Lengths are taken from the
// texts as held now, not from the length members that Load filled, which may count bytes cut off
// at a zero.
nsresult amStubMetaInfoPointer::WritePayloadHeader(PLIOVector* vector) {
  const PRUint8* header = nullptr;
  PRUint32 headerLength = 0;
  if (mHeaderData) {
    nsresult rv = GetBufferBytes(mHeaderData, &header, &headerLength);
    if (NS_FAILED(rv)) return rv;
  }
  // A text longer than its length field would be written whole behind a cut
  // length, and the form would no longer read back.
  if (mType.size() > 0xFF || mLocation.size() > kMaxWord || headerLength > kMaxWord ||
      mEntries.size() > kMaxWord) {
    return NS_ERROR_FAILURE;
  }
  // The fields themselves take 1+1+2+2+2 = 8 bytes besides the texts; the overhead of 13 leaves 5
  // to spare.
  const std::uint64_t needed = kHeaderOverhead + mType.size() + mLocation.size() + headerLength;
  if (static_cast<std::uint64_t>(vector->capacity - vector->length) < needed) {
    return NS_ERROR_FAILURE;
  }
  PL_WriteByteToBuffer(vector, static_cast<PRUint8>(mVersion));
  PL_WriteByteToBuffer(vector, static_cast<PRUint8>(mType.size()));
  PL_WriteToIOVector(vector, mType.data(), static_cast<PRInt32>(mType.size()));
  PL_WriteWordToBuffer(vector, static_cast<PRUint16>(mLocation.size()));
  PL_WriteToIOVector(vector, mLocation.data(), static_cast<PRInt32>(mLocation.size()));
  PL_WriteWordToBuffer(vector, static_cast<PRUint16>(headerLength));
  if (headerLength > 0) {
    PL_WriteToIOVector(vector, header, static_cast<PRInt32>(headerLength));
  }
  // The entries that follow, whatever count an earlier Load read.
  PL_WriteWordToBuffer(vector, static_cast<PRUint16>(mEntries.size()));
  return vector->error ? NS_ERROR_FAILURE : NS_OK;
}

// Writes one entry in the order ReadEntry expects; the two must change together, along with the
// offset sum in SealPayload.
nsresult amStubMetaInfoPointer::WriteEntry(PLIOVector* vector, amMetaInfoPointerEntry* entry) {
  const nsCString& name = entry->FileName();
  if (name.size() > kMaxWord) return NS_ERROR_FAILURE;
  // An entry's fixed fields take 1+2+25 = 28 bytes, so the 48 asked for here leave 20 spare. Extra
  // data is not part of this test; WorkRoom counted it when the block was sized.
  if (static_cast<std::uint64_t>(vector->capacity - vector->length) < name.size() + kEntryOverhead) {
    return NS_ERROR_FAILURE;
  }
  PL_WriteByteToBuffer(vector, static_cast<PRUint8>(entry->Version()));
  PL_WriteWordToBuffer(vector, static_cast<PRUint16>(name.size()));
  PL_WriteToIOVector(vector, name.data(), static_cast<PRInt32>(name.size()));
  PL_WriteDoubleWordToBuffer(vector, entry->FileSize());
  PL_WriteDoubleWordToBuffer(vector, entry->FileCount());
  // Times travel as unsigned 64-bit values and are cast back by ReadEntry, so a time before 1970
  // survives the round trip.
  PL_WriteQuadWordToBuffer(vector, static_cast<PRUint64>(entry->Modified()));
  PL_WriteQuadWordToBuffer(vector, static_cast<PRUint64>(entry->Expires()));
  if (!entry->ExtraData()) {
    PL_WriteByteToBuffer(vector, 0);
  } else {
    const PRUint8* extra = nullptr;
    PRUint32 extraLength = 0;
    nsresult rv = GetBufferBytes(entry->ExtraData(), &extra, &extraLength);
    if (NS_FAILED(rv)) return rv;
    // The length goes out as a single byte, so a longer block would be written behind a cut
    // length.
    if (extraLength > kMaxExtraData) return NS_ERROR_FAILURE;
    PL_WriteByteToBuffer(vector, static_cast<PRUint8>(extraLength));
    if (extraLength > 0) PL_WriteToIOVector(vector, extra, static_cast<PRInt32>(extraLength));
  }
  return vector->error ? NS_ERROR_FAILURE : NS_OK;
}

// Stops at the first failure and leaves a partial payload in the block, which both encoders then
// discard.
nsresult amStubMetaInfoPointer::WritePayload(PLIOVector* vector) {
  nsresult rv = WritePayloadHeader(vector);
  for (std::size_t i = 0; NS_SUCCEEDED(rv) && i < mEntries.size(); ++i) {
    rv = WriteEntry(vector, mEntries[i]);
  }
  return rv;
}

// Builds the uncompressed form: a prefix of one tag byte and a four-byte payload length, then the
// payload. The output vector is not touched until everything has succeeded.
nsresult amStubMetaInfoPointer::EncodeRaw(std::vector<PRUint8>& form) {
  const std::uint64_t room = kPrefixLength + WorkRoom();
  // Keeps the size within the signed 32 bits of the I/O vector, which also makes the narrowing
  // casts below exact.
  if (room > kMaxRoom) return NS_ERROR_OUT_OF_MEMORY;
  ScopedBlock block{static_cast<PRUint8*>(PR_Calloc(1, static_cast<PRUint32>(room)))};
  if (!block.mBytes) return NS_ERROR_OUT_OF_MEMORY;

  PLIOVector vector;
  PL_InitIOVector(&vector, block.mBytes, 0, static_cast<PRInt32>(room));
  if (vector.capacity < static_cast<PRInt32>(kPrefixLength)) return NS_ERROR_FAILURE;
  // Leaves a gap for the prefix, because the payload length is known only after the payload is
  // written.
  vector.length = kPrefixLength;
  nsresult rv = WritePayload(&vector);
  if (NS_FAILED(rv)) return rv;

  const PRUint32 written = static_cast<PRUint32>(vector.length);
  // The prefix is outside the sealed range; the checksum covers the payload alone.
  rv = SealPayload(block.mBytes + kPrefixLength, written - kPrefixLength);
  if (NS_FAILED(rv)) return rv;
  mTag = kRawTag;
  mPayloadLength = written - kPrefixLength;
  PLIOVector prefix;
  // A second vector over the same block, with a capacity that ends where the payload begins, fills
  // the gap left above.
  PL_InitIOVector(&prefix, block.mBytes, 0, static_cast<PRInt32>(kPrefixLength));
  PL_WriteByteToBuffer(&prefix, static_cast<PRUint8>(mTag));
  PL_WriteDoubleWordToBuffer(&prefix, mPayloadLength);
  try {
    form.assign(block.mBytes, block.mBytes + written);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// Builds the payload in one buffer, deflates it into a second and puts prefix and result together
// in a third. The prefix stays uncompressed and carries the compressed length.
nsresult amStubMetaInfoPointer::EncodeDeflated(std::vector<PRUint8>& form) {
  const std::uint64_t estimate = EstimateSize();
  const std::uint64_t room = WorkRoom();
  if (room > kMaxRoom) return NS_ERROR_OUT_OF_MEMORY;

  // The payload, uncompressed.
  nsresult rv = NS_OK;
  nsCOMPtr<amIByteStreamBuffer> payload = do_CreateInstance(kByteStreamBufferCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!payload) return NS_ERROR_FAILURE;
  rv = payload->SetCapacity(static_cast<PRUint32>(room));
  if (NS_FAILED(rv)) return rv;
  PRUint8* payloadBytes = nullptr;
  rv = payload->GetBuffer(&payloadBytes);
  if (NS_FAILED(rv)) return rv;
  if (!payloadBytes) return NS_ERROR_FAILURE;
  PLIOVector vector;
  PL_InitIOVector(&vector, payloadBytes, 0, static_cast<PRInt32>(room));
  rv = WritePayload(&vector);
  if (NS_FAILED(rv)) return rv;
  // Sealed before compression, so the checksum is that of the bytes a reader gets after inflating.
  rv = SealPayload(payloadBytes, static_cast<PRUint32>(vector.length));
  if (NS_FAILED(rv)) return rv;

  // The payload, compressed.
  nsCOMPtr<amIByteStreamBuffer> compressed = do_CreateInstance(kByteStreamBufferCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!compressed) return NS_ERROR_FAILURE;
  // The estimate is never above the room checked at the top, so this cast is exact too.
  rv = compressed->SetCapacity(static_cast<PRUint32>(estimate));
  if (NS_FAILED(rv)) return rv;
  {
    amDeflatingWriter writer;
    rv = writer.Init(AppendToByteStreamBuffer, static_cast<nsISupports*>(compressed.get()));
    if (NS_FAILED(rv)) return rv;
    rv = writer.Write(payloadBytes, static_cast<PRUint32>(vector.length));
    if (NS_FAILED(rv)) return rv;
    // Closed before the result is read, since a deflate stream holds back output until it is
    // finished.
    rv = writer.Close();
    if (NS_FAILED(rv)) return rv;
  }
  const PRUint8* compressedBytes = nullptr;
  PRUint32 compressedLength = 0;
  rv = GetBufferBytes(compressed, &compressedBytes, &compressedLength);
  if (NS_FAILED(rv)) return rv;
  // Leaves space for the prefix, so that the sum below still fits a signed 32-bit capacity.
  if (compressedLength > kMaxRoom - kPrefixLength) return NS_ERROR_OUT_OF_MEMORY;

  // Prefix and compressed payload.
  nsCOMPtr<amIByteStreamBuffer> whole = do_CreateInstance(kByteStreamBufferCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!whole) return NS_ERROR_FAILURE;
  const PRUint32 wholeLength = compressedLength + kPrefixLength;
  rv = whole->SetCapacity(wholeLength);
  if (NS_FAILED(rv)) return rv;
  PRUint8* wholeBytes = nullptr;
  rv = whole->GetBuffer(&wholeBytes);
  if (NS_FAILED(rv)) return rv;
  if (!wholeBytes) return NS_ERROR_FAILURE;
  mTag = kDeflatedTag;
  mPayloadLength = compressedLength;
  PLIOVector out;
  PL_InitIOVector(&out, wholeBytes, 0, static_cast<PRInt32>(wholeLength));
  out.length = kPrefixLength;
  if (compressedLength > 0) {
    PL_WriteToIOVector(&out, compressedBytes, static_cast<PRInt32>(compressedLength));
  }
  PLIOVector prefix;
  PL_InitIOVector(&prefix, wholeBytes, 0, static_cast<PRInt32>(kPrefixLength));
  PL_WriteByteToBuffer(&prefix, static_cast<PRUint8>(mTag));
  PL_WriteDoubleWordToBuffer(&prefix, mPayloadLength);
  // Each vector has its own error flag, so both are tested.
  if (out.error || prefix.error) return NS_ERROR_FAILURE;
  try {
    form.assign(wholeBytes, wholeBytes + wholeLength);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// The uncompressed form whatever the size, unlike GetBinaryForm.
nsresult amStubMetaInfoPointer::GetRawForm(std::vector<PRUint8>& form) { return EncodeRaw(form); }

// An estimate equal to the limit still goes raw. As the estimate ignores extra data, attaching a
// checksum never moves a pointer from one form to the other.
nsresult amStubMetaInfoPointer::GetBinaryForm(std::vector<PRUint8>& form) {
  // Small pointers gain nothing from compression (the deflate stream's own
  // framing eats the saving), so only larger ones are deflated.
  return EstimateSize() <= kRawFormLimit ? EncodeRaw(form) : EncodeDeflated(form);
}

// The text is a fresh copy that the caller releases with NS_Free, as SavePickupSlip does; the out
// pointer is set only on success.
nsresult amStubMetaInfoPointer::GetPickupSlip(char** slip) {
  if (!slip) return NS_ERROR_NULL_POINTER;
  std::vector<PRUint8> form;
  nsresult rv = GetBinaryForm(form);
  if (NS_FAILED(rv)) return rv;
  nsCString text;
  rv = WritePickupSlip(form.data(), static_cast<PRUint32>(form.size()), text);
  if (NS_FAILED(rv)) return rv;
  char* copy = NS_strdup(text);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  *slip = copy;
  return NS_OK;
}

nsresult amStubMetaInfoPointer::SavePickupSlip(nsIFile* file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  // The slip is made before the file is touched, so a pointer that cannot be
  // encoded leaves no empty or half-written slip behind.
  char* slip = nullptr;
  nsresult rv = GetPickupSlip(&slip);
  if (NS_FAILED(rv)) return rv;
  const nsCString text(slip);
  NS_Free(slip);

  bool exists = false;
  rv = file->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  if (!exists) {
    rv = file->Create(nsIFile::NORMAL_FILE_TYPE, kSlipFilePermissions);
    if (NS_FAILED(rv)) return rv;
  }
  // An existing file passes its own permissions on to its replacement. The value is set again if
  // the call fails, in case the call changed it.
  std::uint32_t permissions = kSlipFilePermissions;
  if (NS_FAILED(file->GetPermissions(&permissions))) permissions = kSlipFilePermissions;
  nsCString path;
  rv = file->GetNativePath(path);
  // Replaced whole: writing over the old bytes in place would leave the tail
  // of a longer earlier slip behind the new end marker, and a crash midway
  // would leave half a slip.
  if (NS_SUCCEEDED(rv)) rv = NS_WriteFileAtomically(path, text, permissions);
  // The empty file made above is no slip; someone could mail it.
  if (NS_FAILED(rv) && !exists) file->Remove(false);
  return rv;
}

// --- Loading ----------------------------------------------------------------

nsresult amStubMetaInfoPointer::Load(amIByteStreamBuffer* buffer) {
  if (!buffer) return NS_ERROR_NULL_POINTER;
  const PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  nsresult rv = GetBufferBytes(buffer, &bytes, &length);
  if (NS_FAILED(rv)) return rv;
  if (!bytes || length == 0 || length > kMaxRoom) return NS_ERROR_FAILURE;

  // The vector only reads; it never writes through the pointer.
  PLIOVector vector;
  PL_InitIOVector(&vector, const_cast<PRUint8*>(bytes), static_cast<PRInt32>(length),
                  static_cast<PRInt32>(length));

  if (Remaining(vector) < static_cast<PRInt32>(kPrefixLength)) return NS_ERROR_FAILURE;
  mTag = PL_ReadByteFromBuffer(&vector);
  // Kept as read. The bounds checks below go by the buffer's real length, not by this number.
  mPayloadLength = PL_ReadDoubleWordFromBuffer(&vector);

  if (Remaining(vector) < 2) return NS_ERROR_FAILURE;
  mVersion = PL_ReadByteFromBuffer(&vector);
  mTypeLength = PL_ReadByteFromBuffer(&vector);
  // Type and location must be present, whereas header data may have length 0.
  if (mTypeLength == 0 || Remaining(vector) < mTypeLength) return NS_ERROR_FAILURE;
  mType = ReadText(&vector, mTypeLength);
  // A text of zero bytes only is no text: written again it would carry the
  // length 0, which no reader takes.
  if (mType.empty()) return NS_ERROR_FAILURE;

  if (Remaining(vector) < 2) return NS_ERROR_FAILURE;
  mLocationLength = PL_ReadWordFromBuffer(&vector);
  if (mLocationLength == 0 || Remaining(vector) < mLocationLength) return NS_ERROR_FAILURE;
  mLocation = ReadText(&vector, mLocationLength);
  if (mLocation.empty()) return NS_ERROR_FAILURE;

  if (Remaining(vector) < 2) return NS_ERROR_FAILURE;
  mHeaderDataLength = PL_ReadWordFromBuffer(&vector);
  if (mHeaderDataLength > 0) {
    if (Remaining(vector) < mHeaderDataLength) return NS_ERROR_FAILURE;
    if (!mHeaderData) {
      mHeaderData = do_CreateInstance(kByteStreamBufferContractID);
      if (!mHeaderData) return NS_ERROR_FAILURE;
    }
    rv = mHeaderData->WriteBytes(vector.buffer + vector.offset, mHeaderDataLength);
    if (NS_FAILED(rv)) return rv;
    vector.offset += mHeaderDataLength;
  }

  if (Remaining(vector) < 2) return NS_ERROR_FAILURE;
  mEntryCount = PL_ReadWordFromBuffer(&vector);
  // Each entry needs bytes of its own, so a count larger than the data ends
  // at the first entry that is not there; nothing is reserved up front.
  for (PRUint32 i = 0; i < mEntryCount; ++i) {
    nsCOMPtr<amMetaInfoPointerEntry> entry = new (std::nothrow) amMetaInfoPointerEntry();
    if (!entry) return NS_ERROR_OUT_OF_MEMORY;
    rv = ReadEntry(&vector, entry);
    if (NS_FAILED(rv)) return rv;
    try {
      mEntries.push_back(entry);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return NS_OK;
}

// Reads one entry and leaves the cursor at the start of the next. On failure the entry may be half
// filled; Load then drops it without listing it.
nsresult amStubMetaInfoPointer::ReadEntry(PLIOVector* vector, amMetaInfoPointerEntry* entry) {
  if (Remaining(*vector) < 1) return NS_ERROR_FAILURE;
  const PRUint32 version = PL_ReadByteFromBuffer(vector);
  // Another version could have a different layout, and without knowing an entry's length there is
  // no way to skip it, so the whole load fails.
  if (version != 1) return NS_ERROR_FAILURE;
  entry->SetVersion(version);
  if (Remaining(*vector) < 2) return NS_ERROR_FAILURE;
  const PRInt32 nameLength = PL_ReadWordFromBuffer(vector);
  // One test covers the name and all fixed fields after it: a 5-byte name needs 5+25 = 30 bytes.
  // Only the extra data, whose length is the last of these bytes, needs a further test.
  if (Remaining(*vector) < nameLength + kEntryTail) return NS_ERROR_FAILURE;
  if (nameLength > 0) entry->SetFileName(ReadText(vector, nameLength));
  entry->SetFileSize(PL_ReadDoubleWordFromBuffer(vector));
  entry->SetFileCount(PL_ReadDoubleWordFromBuffer(vector));
  entry->SetModified(static_cast<PRTime>(PL_ReadQuadWordFromBuffer(vector)));
  entry->SetExpires(static_cast<PRTime>(PL_ReadQuadWordFromBuffer(vector)));
  const PRInt32 extraLength = PL_ReadByteFromBuffer(vector);
  if (extraLength > 0) {
    if (Remaining(*vector) < extraLength) return NS_ERROR_FAILURE;
    nsresult rv = NS_OK;
    nsCOMPtr<amIByteStreamBuffer> extra = do_CreateInstance(kByteStreamBufferCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!extra) return NS_ERROR_FAILURE;
    rv = extra->WriteBytes(vector->buffer + vector->offset, static_cast<PRUint32>(extraLength));
    if (NS_FAILED(rv)) return rv;
    vector->offset += extraLength;
    entry->SetExtraData(extra);
  }
  return NS_OK;
}

// The factory function for this class; creating the object, handling the outer object and querying
// the interface are left to the shared template.
nsresult amStubMetaInfoPointerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amStubMetaInfoPointer>(outer, iid, result);
}
