#ifndef NS_ISEEKABLESTREAM_H
#define NS_ISEEKABLESTREAM_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A stream whose position can be read and moved. The position is a byte
// offset from the start of the data. Same thread rules as the stream.
//
// Failure codes: NS_BASE_STREAM_CLOSED for a closed (or not yet opened)
// stream, NS_ERROR_INVALID_ARG for an unknown `whence` or a position that
// would come before the start, NS_BASE_STREAM_OSERROR (or the matching file
// code) when the system refuses.
class nsISeekableStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISEEKABLESTREAM_IID)

  // `offset` counts from the start, from the current position, or from the
  // end of the data.
  static constexpr PRInt32 NS_SEEK_SET = 0;
  static constexpr PRInt32 NS_SEEK_CUR = 1;
  static constexpr PRInt32 NS_SEEK_END = 2;

  // Moves the position. Moving past the end is allowed: a later write
  // leaves a hole of zero bytes in between.
  virtual nsresult Seek(PRInt32 whence, PRInt64 offset) = 0;
  virtual nsresult Tell(PRInt64* result) = 0;
  // Makes the current position the end of the data: cuts off what lies
  // beyond it, or extends the data with zero bytes up to it.
  virtual nsresult SetEOF() = 0;
};

#endif
