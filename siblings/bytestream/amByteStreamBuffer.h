#ifndef AM_BYTE_STREAM_BUFFER_H
#define AM_BYTE_STREAM_BUFFER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

// {ec7711d3-8841-48fd-89e7-36211aa9d340}
#define AM_BYTESTREAMBUFFER_CID \
  { 0xec7711d3, 0x8841, 0x48fd, { 0x89, 0xe7, 0x36, 0x21, 0x1a, 0xa9, 0xd3, 0x40 } }
// Path of the contract ID under the vendor domain ("@" + domain + path).
#define AM_BYTESTREAMBUFFER_CONTRACT_PATH "/ds/bytestream-buffer;1"

// The byte-stream buffer: one block from the runtime's allocator that grows
// geometrically. Bytes past the length, up to the capacity, read as zero
// until someone writes them.
class amByteStreamBuffer final : public amIByteStreamBuffer {
 public:
  NS_DECL_ISUPPORTS

  amByteStreamBuffer() = default;
  amByteStreamBuffer(const amByteStreamBuffer&) = delete;
  amByteStreamBuffer& operator=(const amByteStreamBuffer&) = delete;

  nsresult GetLength(PRUint32* length) override;
  nsresult GetBuffer(PRUint8** buffer) override;
  nsresult SetCapacity(PRUint32 capacity) override;
  nsresult WriteBytes(const PRUint8* bytes, PRUint32 length) override;
  nsresult AppendBytes(const PRUint8* bytes, PRUint32 length) override;

  // The room reserved, for callers that hold the class itself (the interface
  // does not tell it).
  PRUint32 Capacity() const { return mCapacity; }

 private:
  ~amByteStreamBuffer() override;

  // When the capacity is below `needed`, raises it to `needed` or
  // `preferred`, whichever is larger, zeroing the new room; false (nothing
  // changed) when memory runs out.
  bool Reserve(PRUint32 needed, PRUint32 preferred);

  PRUint8* mBytes = nullptr;  // the block, mCapacity bytes; null while empty
  PRUint32 mLength = 0;       // bytes held
  PRUint32 mCapacity = 0;     // bytes reserved, never less than mLength
};

// Constructor of the component: *result receives a new buffer as `iid`.
// NS_ERROR_NULL_POINTER for a null result, NS_ERROR_NO_AGGREGATION with an
// outer object, NS_ERROR_OUT_OF_MEMORY when the object cannot be made,
// NS_NOINTERFACE when the buffer does not offer `iid`.
nsresult amByteStreamBuffer_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
