#include "appcore/metainf/amDeflatingWriter.h"

#include <prmem.h>

#include <algorithm>
#include <cstring>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

namespace {

// Raw deflate (no header, no trailer) with a 32 KiB window, at the strongest
// level: the output ends up in a pickup slip that a person mails, so every
// byte saved counts more than the time spent.
constexpr int kLevel = 9;
constexpr int kMethod = Z_DEFLATED;
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 9;
// The oldest zlib whose stream record and raw-deflate behaviour we rely on;
// zlib only checks that the major number matches its own.
constexpr const char kZlibVersion[] = "1.1.4";

// zlib's state goes through the runtime's allocator, like every other
// allocation of the library.
voidpf ZAlloc(voidpf /*opaque*/, uInt items, uInt size) {
  return PR_Calloc(items, size);
}

void ZFree(voidpf /*opaque*/, voidpf address) {
  PR_Free(address);
}

nsresult MapWriteResult(PRInt32 result) {
  return result == Z_MEM_ERROR ? NS_ERROR_OUT_OF_MEMORY : NS_ERROR_FAILURE;
}

}  // namespace

amDeflatingWriter::amDeflatingWriter()
    : mStream(), mInput(), mOutput(), mLastResult(Z_OK), mOpen(false),
      mCallback(nullptr), mContext(nullptr) {}

amDeflatingWriter::~amDeflatingWriter() {
  if (mOpen) {
    deflateEnd(&mStream);
  }
}

nsresult amDeflatingWriter::Init(amDeflatingWriterCallback callback, void* context) {
  if (!callback) {
    return NS_ERROR_NULL_POINTER;
  }
  // Zeroing the stream record below would leak a live compressor's state.
  if (mOpen) {
    deflateEnd(&mStream);
    mOpen = false;
  }

  std::memset(&mStream, 0, sizeof(mStream));
  std::memset(mInput, 0, sizeof(mInput));
  std::memset(mOutput, 0, sizeof(mOutput));
  mStream.zalloc = ZAlloc;
  mStream.zfree = ZFree;
  mStream.opaque = Z_NULL;

  mLastResult = deflateInit2_(&mStream, kLevel, kMethod, kWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY, kZlibVersion,
                              static_cast<int>(sizeof(z_stream)));
  if (mLastResult != Z_OK) {
    return NS_ERROR_FAILURE;
  }

  mCallback = callback;
  mContext = context;
  mOpen = true;
  mStream.next_out = mOutput;
  mStream.avail_out = kBufferSize;
  return NS_OK;
}

nsresult amDeflatingWriter::Write(const PRUint8* bytes, PRUint32 length) {
  // Without a live compressor there is no callback to hand output to.
  if (!mOpen) {
    return NS_ERROR_FAILURE;
  }
  if (!bytes && length > 0) {
    return NS_ERROR_NULL_POINTER;
  }

  if (mLastResult == Z_STREAM_END) {
    mLastResult = deflateReset(&mStream);
  }
  if (mLastResult != Z_OK) {
    return MapWriteResult(mLastResult);
  }

  PRUint32 loaded = 0;     // input bytes copied into mInput so far
  bool finishing = false;  // a finish call has been made in this Write
  do {
    bool flush = false;
    if (mStream.avail_in == 0 && loaded < length) {
      const PRUint32 chunk = std::min(kBufferSize, length - loaded);
      std::memcpy(mInput, bytes + loaded, chunk);
      mStream.next_in = mInput;
      mStream.avail_in = chunk;
      loaded += chunk;
      flush = true;
    }
    if (mStream.avail_out == 0) {
      mCallback(mOutput, kBufferSize, mContext);
      mStream.next_out = mOutput;
      mStream.avail_out = kBufferSize;
      flush = true;
    }
    // A sync flush per chunk puts everything loaded so far into the output,
    // so a chunk never waits on the next one; once finishing has begun, zlib
    // must be allowed to finish.
    const int mode = (flush && !finishing) ? Z_SYNC_FLUSH : Z_FINISH;
    finishing = finishing || mode == Z_FINISH;
    mLastResult = deflate(&mStream, mode);
  } while (mLastResult == Z_OK);

  if (mLastResult != Z_STREAM_END) {
    return MapWriteResult(mLastResult);
  }
  const PRUint32 pending = kBufferSize - mStream.avail_out;
  if (pending > 0) {
    mCallback(mOutput, pending, mContext);
  }
  // The next stream starts with an empty output buffer.
  mStream.next_out = mOutput;
  mStream.avail_out = kBufferSize;
  return NS_OK;
}

nsresult amDeflatingWriter::Close() {
  if (mOpen) {
    mLastResult = deflateEnd(&mStream);
    // Ended whatever it answers: zlib has released its state.
    mOpen = false;
  }
  switch (mLastResult) {
    case Z_STREAM_ERROR:
      return NS_ERROR_FAILURE;
    case Z_DATA_ERROR:
      return NS_ERROR_ABORT;
    default:
      return NS_OK;
  }
}

nsresult AppendToByteStreamBuffer(const PRUint8* bytes, PRUint32 length, void* context) {
  if (!bytes || !context) {
    return NS_ERROR_NULL_POINTER;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<amIByteStreamBuffer> buffer =
      do_QueryInterface(static_cast<nsISupports*>(context), &rv);
  if (NS_FAILED(rv)) {
    return rv;
  }
  return buffer->AppendBytes(bytes, length);
}
