#ifndef NS_IINPUTSTREAM_H
#define NS_IINPUTSTREAM_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A source of bytes read in order. One thread at a time.
//
// Failure codes shared by the methods: NS_BASE_STREAM_CLOSED once the stream
// is closed, NS_BASE_STREAM_WOULD_BLOCK from a non-blocking stream that has
// nothing yet, NS_BASE_STREAM_OSERROR when the system refuses a read,
// NS_ERROR_NULL_POINTER for a null out pointer or buffer.
class nsIInputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINPUTSTREAM_IID)

  // Releases what the stream holds; later calls answer
  // NS_BASE_STREAM_CLOSED. Closing a closed stream is NS_OK.
  virtual nsresult Close() = 0;
  // How many bytes can be read now without blocking (0 at the end),
  // capped at PR_UINT32_MAX.
  virtual nsresult Available(PRUint32* available) = 0;
  // Copies at most `count` bytes into `buf`; *read gets how many, 0 only at
  // the end of the stream (or for a `count` of 0).
  virtual nsresult Read(char* buf, PRUint32 count, PRUint32* read) = 0;
  virtual nsresult IsNonBlocking(bool* nonBlocking) = 0;
};

#endif
