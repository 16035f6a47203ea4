#ifndef AM_DEFLATING_WRITER_H
#define AM_DEFLATING_WRITER_H

#include <prtypes.h>
#include <zlib.h>

#include "platform/xpcom/nsError.h"

// Receives one piece of compressed output (at most amDeflatingWriter::kBufferSize
// bytes) together with the context given to Init. Called on the writer's
// thread, inside Write; its result is not looked at, so a failing sink does
// not stop the compression.
using amDeflatingWriterCallback = nsresult (*)(const PRUint8* bytes, PRUint32 length,
                                               void* context);

// Compresses a block of bytes into a raw deflate stream (no zlib header or
// trailer) and hands the output to a callback in pieces of up to 16 KiB.
// Each input chunk of 16 KiB is ended by a sync flush, then the stream is
// finished. The writer allocates nothing beyond zlib's own state, so it can
// live on the caller's stack. One caller at a time; no locks.
class amDeflatingWriter {
 public:
  static constexpr PRUint32 kBufferSize = 16384;

  amDeflatingWriter();
  virtual ~amDeflatingWriter();

  amDeflatingWriter(const amDeflatingWriter&) = delete;
  amDeflatingWriter& operator=(const amDeflatingWriter&) = delete;

  // Starts the compressor. NS_ERROR_NULL_POINTER without a callback,
  // NS_ERROR_FAILURE when zlib cannot be initialised (the writer stays
  // closed). The context is passed through to the callback, not owned.
  // Initialising an open writer ends its previous compressor first.
  nsresult Init(amDeflatingWriterCallback callback, void* context);

  // Compresses the bytes as one complete stream and hands all of its output
  // to the callback before returning. A later Write starts a new,
  // independent stream. NS_ERROR_FAILURE when the writer is not open or zlib
  // fails, NS_ERROR_OUT_OF_MEMORY when zlib runs out of memory,
  // NS_ERROR_NULL_POINTER for null bytes with a non-zero length. After a
  // failure the compressor stays failed; only Close follows.
  nsresult Write(const PRUint8* bytes, PRUint32 length);

  // Ends the compressor. NS_ERROR_ABORT when it was ended in the middle of a
  // stream (a Write that did not finish), NS_ERROR_FAILURE when zlib found
  // its state inconsistent, NS_OK otherwise.
  nsresult Close();

 private:
  z_stream mStream;                 // the compressor; all zero before Init
  PRUint8 mInput[kBufferSize];      // the chunk of input being compressed
  PRUint8 mOutput[kBufferSize];     // compressed bytes not yet handed out
  PRInt32 mLastResult;              // last zlib result (Z_OK after Init)
  bool mOpen;                       // initialised and not yet ended
  amDeflatingWriterCallback mCallback;  // where the output goes
  void* mContext;                   // passed to mCallback, not owned
};

// An amDeflatingWriterCallback that appends each piece to a byte-stream
// buffer. The context is an nsISupports* that must answer
// amIByteStreamBuffer. NS_ERROR_NULL_POINTER for null bytes or context; a
// failed query or AppendBytes returns its code.
nsresult AppendToByteStreamBuffer(const PRUint8* bytes, PRUint32 length, void* context);

#endif
