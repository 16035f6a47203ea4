#ifndef NS_MEMORY_INPUT_STREAM_H
#define NS_MEMORY_INPUT_STREAM_H

#include <string>

#include "platform/net/nsIInputStream.h"
#include "platform/xpcom/nsISupportsImpl.h"

// An input stream over a block of memory, read from its start.
//
// Borrowed: the stream reads the caller's bytes where they lie, without a
// copy, for as long as the caller lends them. A channel that hands a
// received piece to OnDataAvailable lends it for that call and takes it back
// with Forget as soon as the call returns, so a listener that kept the
// stream finds it at its end, never at freed memory. One object can be lent
// piece after piece (Borrow again), so the data path allocates nothing per
// piece.
//
// Owned: NS_NewStringInputStream keeps its own copy of a text.
//
// Never blocks. One thread at a time.
class nsMemoryInputStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS

  nsMemoryInputStream() = default;

  // Reads `length` bytes at `data` from now on (the previous block, lent or
  // owned, is dropped) and reopens a closed stream. `data` may be null only
  // with a length of 0.
  void Borrow(const char* data, PRUint32 length);
  // Drops the lent block: the stream is at its end (not closed).
  void Forget();
  // Reads a copy of `text` (owned by the stream).
  nsresult SetData(std::string text);

  // nsIInputStream
  nsresult Close() override;
  nsresult Available(PRUint32* available) override;
  nsresult Read(char* buf, PRUint32 count, PRUint32* read) override;
  nsresult ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count,
                        PRUint32* read) override;
  nsresult IsNonBlocking(bool* nonBlocking) override;

 private:
  ~nsMemoryInputStream() override = default;

  std::string mOwned;             // the copy read in owned mode, else empty
  const char* mData = nullptr;    // the block being read (lent, or mOwned's bytes)
  PRUint32 mLength = 0;           // bytes in the block
  PRUint32 mPosition = 0;         // bytes read so far
  bool mClosed = false;           // Close was called
};

// A new stream (the caller owns the reference) lending `length` bytes at
// `data`; see nsMemoryInputStream for how long they must stay.
// NS_ERROR_NULL_POINTER for a null result, or null data with a length.
nsresult NS_NewBorrowedInputStream(const char* data, PRUint32 length, nsMemoryInputStream** result);
// A new stream over its own copy of `text`. NS_ERROR_INVALID_ARG for a text
// longer than a stream can count (4 GiB).
nsresult NS_NewStringInputStream(std::string text, nsIInputStream** result);

#endif
