/*
 * Carries the standard streams over raw descriptors and keeps the errno of a failure. Output
 * collects in a buffer that Drain empties through WriteAll, whether it is full, flushed or too
 * small for a text. DovraneFinishOutput reads the kept error at the end of a run to settle the
 * exit status.
 */
#include "host/output/dovraneStdio.h"
#include "platform/fs/nsFileErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <ostream>

bool DovraneFdOutput::WriteAll(const char* bytes, std::size_t count) {
  if (mError != 0) return false;
  // A write may take only part of the bytes, so the rest is offered again.
  while (count > 0) {
    ssize_t written = ::write(mFd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      mError = errno;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool DovraneFdOutput::Drain() {
  // Counted before setp, which moves the write position back to the start. The bytes stay in place
  // for WriteAll, and after a failure they are not tried again.
  const auto pending = static_cast<std::size_t>(pptr() - pbase());
  setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
  return WriteAll(mBuffer.data(), pending);
}

DovraneFdOutput::int_type DovraneFdOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // Called with end of file there is no character to store, only the flush; not_eof reports
  // success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DovraneFdOutput::sync() { return Drain() ? 0 : -1; }

std::streamsize DovraneFdOutput::xsputn(const char* text, std::streamsize count) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), text, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // Larger than the room left: out with the buffer, then the text itself.
  if (!Drain() || !WriteAll(text, static_cast<std::size_t>(count))) return 0;
  return count;
}

DovraneFdInput::int_type DovraneFdInput::underflow() {
  // Answers the next byte without taking it, as underflow must.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  while (true) {
    ssize_t got = ::read(mFd, mBuffer.data(), mBuffer.size());
    if (got > 0) {
      setg(mBuffer.data(), mBuffer.data(), mBuffer.data() + got);
      return traits_type::to_int_type(*gptr());
    }
    if (got == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    mError = errno;
    // Building the exception may change errno, so it is put back before the throw.
    const int saved = errno;
    // The stream turns this into its bad state; errno still says why.
    std::ios_base::failure failure("read failed");
    errno = saved;
    throw failure;
  }
}

void DovraneGuardStandardDescriptors() {
  // Goes upwards because open takes the lowest free descriptor: with 0 filled first, a closed 1 is
  // normally what open returns.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the wrong way round for the slot, so its use fails.
    const int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int DovraneFinishOutput(std::ostream& out, const DovraneFdOutput& buffer, std::ostream& errors,
                        int status) {
  // Flushed first, since a write error may show only now.
  out.flush();
  if (buffer.Error() == 0 && out.good()) return status;
  if (buffer.Error() == EPIPE) return status != 0 ? status : 141;
  // A stream can be bad with no errno kept; EIO then stands in as the reason.
  const int error = buffer.Error() != 0 ? buffer.Error() : EIO;
  errors << "dovrane: cannot write to standard output: " << NS_SystemErrorText(error) << std::endl;
  return status != 0 ? status : 1;
}
