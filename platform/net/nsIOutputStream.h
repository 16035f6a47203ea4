#ifndef NS_IOUTPUTSTREAM_H
#define NS_IOUTPUTSTREAM_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A sink of bytes written in order. One thread at a time.
//
// Failure codes shared by the methods: NS_BASE_STREAM_CLOSED once the
// stream is closed (or before it is opened), NS_BASE_STREAM_WOULD_BLOCK from
// a non-blocking stream that cannot take bytes now, NS_ERROR_NULL_POINTER
// for a null out pointer or buffer; a refusal of the system is answered
// with the matching file code (NS_ERROR_FILE_NO_DEVICE_SPACE for a full
// disk, NS_ERROR_FILE_ACCESS_DENIED, ...) or NS_BASE_STREAM_OSERROR.
class nsIOutputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOUTPUTSTREAM_IID)

  // Flushes and releases what the stream holds. The answer is the failure
  // of the last flush, if any: a write that the system refuses only at
  // close time is not lost silently. Closing a closed stream is NS_OK.
  virtual nsresult Close() = 0;
  // Hands whatever the stream still holds to the system.
  virtual nsresult Flush() = 0;
  // Takes at most `count` bytes from `buf`; *written gets how many, which
  // may be fewer than asked (the caller writes the rest again). A write
  // that fails takes nothing and leaves *written at 0.
  virtual nsresult Write(const char* buf, PRUint32 count, PRUint32* written) = 0;
  virtual nsresult IsNonBlocking(bool* nonBlocking) = 0;
};

#endif
