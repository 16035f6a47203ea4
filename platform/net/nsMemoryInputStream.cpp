#include "platform/net/nsMemoryInputStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/xpcom/nsCOMPtr.h"

NS_IMPL_ISUPPORTS(nsMemoryInputStream, nsIInputStream)

void nsMemoryInputStream::Borrow(const char* data, PRUint32 length) {
  mOwned.clear();
  mData = data ? data : "";
  mLength = data ? length : 0;
  mPosition = 0;
  mClosed = false;
}

void nsMemoryInputStream::Forget() {
  mOwned.clear();
  mData = nullptr;
  mLength = 0;
  mPosition = 0;
}

nsresult nsMemoryInputStream::SetData(std::string text) {
  if (text.size() > std::numeric_limits<PRUint32>::max()) return NS_ERROR_INVALID_ARG;
  mOwned = std::move(text);
  // Taken after the move: a short string can keep its characters inside the object, so a pointer
  // read from `text` earlier might not be the buffer mOwned ends up with.
  mData = mOwned.data();
  mLength = static_cast<PRUint32>(mOwned.size());
  mPosition = 0;
  mClosed = false;
  return NS_OK;
}

nsresult nsMemoryInputStream::Close() {
  Forget();
  mClosed = true;
  return NS_OK;
}

nsresult nsMemoryInputStream::Available(PRUint32* available) {
  if (!available) return NS_ERROR_NULL_POINTER;
  *available = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *available = mLength - mPosition;
  return NS_OK;
}

nsresult nsMemoryInputStream::Read(char* buf, PRUint32 count, PRUint32* read) {
  if (!read) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  // With 10 bytes in the block, 7 already read and a count of 5, this gives 3. After Forget it
  // gives 0, so the null mData is not copied from.
  const PRUint32 n = std::min(count, mLength - mPosition);
  // The end of the data is NS_OK with 0 bytes read, not an error.
  if (n == 0) return NS_OK;
  if (!buf) return NS_ERROR_NULL_POINTER;
  std::memcpy(buf, mData + mPosition, n);
  mPosition += n;
  *read = n;
  return NS_OK;
}

nsresult nsMemoryInputStream::ReadSegments(nsWriteSegmentFun writer, void* closure,
                                           PRUint32 count, PRUint32* read) {
  if (!read || !writer) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  PRUint32 left = std::min(count, mLength - mPosition);
  while (left > 0) {
    PRUint32 taken = 0;
    if (NS_FAILED(writer(this, closure, mData + mPosition, *read, left, &taken)) || taken == 0) {
      break;
    }
    taken = std::min(taken, left);
    mPosition += taken;
    *read += taken;
    left -= taken;
  }
  return NS_OK;
}

nsresult nsMemoryInputStream::IsNonBlocking(bool* nonBlocking) {
  if (!nonBlocking) return NS_ERROR_NULL_POINTER;
  *nonBlocking = true;
  return NS_OK;
}

nsresult NS_NewBorrowedInputStream(const char* data, PRUint32 length,
                                   nsMemoryInputStream** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!data && length > 0) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsMemoryInputStream> stream = new (std::nothrow) nsMemoryInputStream();
  if (!stream) return NS_ERROR_OUT_OF_MEMORY;
  stream->Borrow(data, length);
  *result = stream.forget();
  return NS_OK;
}

nsresult NS_NewStringInputStream(std::string text, nsIInputStream** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsMemoryInputStream> stream = new (std::nothrow) nsMemoryInputStream();
  if (!stream) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = stream->SetData(std::move(text));
  if (NS_FAILED(rv)) return rv;
  *result = stream.forget();
  return NS_OK;
}
