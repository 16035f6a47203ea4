/*
 * Writes bytes to a local file through one unbuffered descriptor. Init checks its arguments,
 * translates the open flags and opens the path; writing, seeking and truncating then all work at
 * the descriptor's own file offset, which the system keeps. A descriptor of -1 marks the stream as
 * not open, and a separate flag records that it was opened once, so a closed stream cannot be
 * opened again. System errors become result codes on the way out, and calls that a signal
 * interrupts are repeated, except for close.
 */
#include "platform/net/nsFileOutputStream.h"

#include <fcntl.h>
#include <prio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/io/nsIFile.h"
#include "platform/io/nsLocalFile.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

constexpr PRInt32 kDefaultIOFlags = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;
constexpr PRInt32 kDefaultPermissions = 0664;
constexpr PRInt32 kKnownIOFlags =
    PR_RDONLY | PR_WRONLY | PR_RDWR | PR_CREATE_FILE | PR_APPEND | PR_TRUNCATE | PR_SYNC | PR_EXCL;

// A failure of the system as the stream's result code: a file code where
// one says more, else the stream's own.
nsresult StreamError(int error) {
  nsresult rv = NS_ErrorFromErrno(error);
  return rv == NS_ERROR_FAILURE ? NS_BASE_STREAM_OSERROR : rv;
}

// NSPR's open flags as open(2)'s, or -1 for a set that makes no sense: no
// write access, both access modes, unknown bits, PR_EXCL without creating.
int OpenFlagsFor(PRInt32 ioFlags) {
  // Unknown bits are refused rather than ignored, so a caller learns that a flag would have had no
  // effect.
  if ((ioFlags & ~kKnownIOFlags) != 0) return -1;
  // Exactly one writing mode must be left: PR_WRONLY | PR_RDWR equals neither constant and ends in
  // -1, as does PR_RDONLY.
  const PRInt32 access = ioFlags & (PR_RDONLY | PR_WRONLY | PR_RDWR);
  int flags = O_CLOEXEC;
  if (access == PR_WRONLY) {
    flags |= O_WRONLY;
  } else if (access == PR_RDWR) {
    flags |= O_RDWR;
  } else {
    return -1;
  }
  if ((ioFlags & PR_EXCL) && !(ioFlags & PR_CREATE_FILE)) return -1;
  if (ioFlags & PR_CREATE_FILE) flags |= O_CREAT;
  if (ioFlags & PR_EXCL) flags |= O_EXCL;
  if (ioFlags & PR_TRUNCATE) flags |= O_TRUNC;
  if (ioFlags & PR_APPEND) flags |= O_APPEND;
  if (ioFlags & PR_SYNC) flags |= O_SYNC;
  return flags;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsFileOutputStream, nsIFileOutputStream, nsIOutputStream, nsISeekableStream)

nsFileOutputStream::~nsFileOutputStream() {
  // A failure to close is lost here; a caller that must know whether its data arrived has to call
  // Close first.
  if (mFd >= 0) ::close(mFd);
}

nsresult nsFileOutputStream::Init(nsIFile* file, PRInt32 ioFlags, PRInt32 perm,
                                  PRInt32 behaviorFlags) {
  if (!file) return NS_ERROR_NULL_POINTER;
  if (mOpened) return NS_ERROR_ALREADY_INITIALIZED;
  // The default must be put in before the flags are checked, because -1 has all bits set and would
  // be refused as unknown.
  if (ioFlags == -1) ioFlags = kDefaultIOFlags;
  if (perm == -1) perm = kDefaultPermissions;
  if (behaviorFlags != 0 && behaviorFlags != -1) return NS_ERROR_INVALID_ARG;
  const int flags = OpenFlagsFor(ioFlags);
  if (flags < 0 || perm < 0) return NS_ERROR_INVALID_ARG;

  std::string path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  if (path.empty() || path.front() != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;

  // Set-id and sticky bits have no business on a file a stream creates.
  const mode_t mode = static_cast<mode_t>(perm) & 0777;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NS_ErrorFromErrno(errno);
  // Both members change only after a successful open, so a failed Init leaves the stream as it was
  // and may be tried again.
  mFd = fd;
  mOpened = true;
  return NS_OK;
}

nsresult nsFileOutputStream::Close() {
  if (mFd < 0) return NS_OK;
  const int fd = mFd;
  // Forgotten before the system call, so that neither a second Close nor the destructor can close
  // the number again after it has been reused for another file.
  mFd = -1;
  // A network file system may report a failed write only here. EINTR still
  // closes the descriptor on Linux, so it is not retried.
  if (::close(fd) != 0 && errno != EINTR) return StreamError(errno);
  return NS_OK;
}

nsresult nsFileOutputStream::Flush() {
  // Nothing is held back: every Write has reached the system already.
  return mFd < 0 ? NS_BASE_STREAM_CLOSED : NS_OK;
}

nsresult nsFileOutputStream::Write(const char* buf, PRUint32 count, PRUint32* written) {
  if (!written) return NS_ERROR_NULL_POINTER;
  *written = 0;
  if (mFd < 0) return NS_BASE_STREAM_CLOSED;
  if (count == 0) return NS_OK;
  if (!buf) return NS_ERROR_NULL_POINTER;
  PRUint32 done = 0;
  // The system may take fewer bytes than asked. If a write of 10000 bytes gets 4096 in and the
  // next call finds the disk full, the caller sees NS_OK with 4096 and must pass the rest again.
  while (done < count) {
    const ssize_t n = ::write(mFd, buf + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // answer what was taken; the next Write meets the failure
      return StreamError(errno);
    }
    // No progress and no error: stop instead of looping for ever. The caller gets success with a
    // short count.
    if (n == 0) break;
    done += static_cast<PRUint32>(n);
  }
  *written = done;
  return NS_OK;
}

nsresult nsFileOutputStream::IsNonBlocking(bool* nonBlocking) {
  if (!nonBlocking) return NS_ERROR_NULL_POINTER;
  *nonBlocking = false;
  return NS_OK;
}

nsresult nsFileOutputStream::Seek(PRInt32 whence, PRInt64 offset) {
  if (mFd < 0) return NS_BASE_STREAM_CLOSED;
  int how;
  switch (whence) {
    case NS_SEEK_SET:
      how = SEEK_SET;
      break;
    case NS_SEEK_CUR:
      how = SEEK_CUR;
      break;
    case NS_SEEK_END:
      how = SEEK_END;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  // A position past the end is accepted and the file grows only when something is written there.
  // With PR_APPEND, writes go to the end whatever position is set here.
  if (::lseek(mFd, static_cast<off_t>(offset), how) < 0) {
    return errno == EINVAL ? NS_ERROR_INVALID_ARG : StreamError(errno);
  }
  return NS_OK;
}

nsresult nsFileOutputStream::Tell(PRInt64* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = 0;
  if (mFd < 0) return NS_BASE_STREAM_CLOSED;
  // Moving by 0 from the current position changes nothing and returns the offset.
  const off_t position = ::lseek(mFd, 0, SEEK_CUR);
  if (position < 0) return StreamError(errno);
  *result = static_cast<PRInt64>(position);
  return NS_OK;
}

nsresult nsFileOutputStream::SetEOF() {
  if (mFd < 0) return NS_BASE_STREAM_CLOSED;
  // The file is cut or extended to the current position, which itself stays put. In a file of 100
  // bytes, position 40 drops the last 60 bytes; position 150 adds 50 zero bytes.
  const off_t position = ::lseek(mFd, 0, SEEK_CUR);
  if (position < 0) return StreamError(errno);
  int rc;
  do {
    rc = ::ftruncate(mFd, position);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? NS_OK : StreamError(errno);
}

nsresult nsFileOutputStreamConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The pointer holds a reference during the query. If the interface is not supported, its release
  // destroys the new object; otherwise the caller's reference keeps it alive.
  nsCOMPtr<nsFileOutputStream> stream = new (std::nothrow) nsFileOutputStream();
  if (!stream) return NS_ERROR_OUT_OF_MEMORY;
  return stream->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sFileOutputStreamRegistration{
    "nsFileOutputStream", NS_LOCALFILEOUTPUTSTREAM_CID, NS_LOCALFILEOUTPUTSTREAM_CONTRACTID,
    nsFileOutputStreamConstructor};
