#ifndef NS_IINPUTSTREAM_H
#define NS_IINPUTSTREAM_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIInputStream;

// Takes bytes straight out of a stream's own buffer (ReadSegments): `from`
// holds `count` of them, `toOffset` counts the bytes this ReadSegments
// handed out before. *written gets how many it took. A failure, or taking
// none, ends the ReadSegments call (which still answers NS_OK when bytes
// were taken before); the stream does not look at the failure.
using nsWriteSegmentFun = nsresult (*)(nsIInputStream* stream, void* closure, const char* from,
                                       PRUint32 toOffset, PRUint32 count, PRUint32* written);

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
  // Hands at most `count` bytes to `writer` where they lie, without a copy,
  // one piece or several; *read gets how many it took. NS_OK with *read 0 at
  // the end; NS_ERROR_NOT_IMPLEMENTED from a stream without a buffer to lend.
  virtual nsresult ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count,
                                PRUint32* read) = 0;
  virtual nsresult IsNonBlocking(bool* nonBlocking) = 0;
};

#endif
