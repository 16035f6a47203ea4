#include "appcore/parcels/amParcelTrackerJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/nsAtomicFile.h"
#include "platform/fs/nsFileErrors.h"

namespace {

constexpr char kMagic[amParcelTrackerJournal::kHeaderSize] = {'d', 'v', 'j', 'r',
                                                              'n', 'l', '1', '\n'};
constexpr std::size_t kFrameHead = 8;  // length and checksum

nsresult ErrnoResult(int error) { return NS_ErrorFromErrno(error); }

std::uint32_t ReadLE32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void PutLE32(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t Checksum(const void* data, std::size_t length) {
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

// Reads exactly `length` bytes at `offset`; false at the end of the file or
// on an error (errno set for an error, 0 at the end).
bool ReadAt(int fd, void* data, std::size_t length, std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAt(int fd, const void* data, std::size_t length, std::uint64_t offset) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// A new file's name is durable only once its folder is.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

nsresult amParcelTrackerJournal::Open(const std::string& path, bool create,
                                      const std::function<void(std::string_view)>& visit) {
  Close();
  mDropped = 0;
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return ErrnoResult(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return error ? ErrnoResult(error) : NS_ERROR_FILE_CORRUPTED;
  }
  const std::uint64_t length = static_cast<std::uint64_t>(info.st_size);
  if (length == 0) {
    if (!WriteAt(fd, kMagic, sizeof kMagic, 0) || ::fdatasync(fd) != 0) {
      const int error = errno;
      ::ftruncate(fd, 0);
      ::close(fd);
      return ErrnoResult(error);
    }
    SyncFolderOf(path);
    mFd = fd;
    mSize = kHeaderSize;
    return NS_OK;
  }
  char magic[kHeaderSize];
  if (length < kHeaderSize || !ReadAt(fd, magic, sizeof magic, 0) ||
      std::memcmp(magic, kMagic, sizeof magic) != 0) {
    // A crash between making the file and writing its header leaves a
    // shorter prefix of it; anything else is no journal of ours.
    if (length < kHeaderSize && ReadAt(fd, magic, length, 0) &&
        std::memcmp(magic, kMagic, length) == 0) {
      if (WriteAt(fd, kMagic, sizeof kMagic, 0) && ::fdatasync(fd) == 0) {
        mFd = fd;
        mSize = kHeaderSize;
        return NS_OK;
      }
    }
    ::close(fd);
    return NS_ERROR_FILE_CORRUPTED;
  }

  std::uint64_t offset = kHeaderSize;
  std::vector<unsigned char> payload;
  while (offset < length) {
    unsigned char head[kFrameHead];
    if (length - offset < kFrameHead || !ReadAt(fd, head, sizeof head, offset)) break;
    const std::uint32_t size = ReadLE32(head);
    if (size > kMaxRecord || size > length - offset - kFrameHead) break;
    payload.resize(size);
    if (size && !ReadAt(fd, payload.data(), size, offset + kFrameHead)) break;
    if (Checksum(payload.data(), size) != ReadLE32(head + 4)) break;
    visit(std::string_view(reinterpret_cast<const char*>(payload.data()), size));
    offset += kFrameHead + size;
  }
  if (offset < length) {
    mDropped = length - offset;
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::fdatasync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      return ErrnoResult(error);
    }
  }
  mFd = fd;
  mSize = offset;
  return NS_OK;
}

nsresult amParcelTrackerJournal::Append(std::string_view payload) {
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  if (payload.size() > kMaxRecord) return NS_ERROR_FILE_TOO_BIG;
  std::string frame;
  try {
    frame.resize(kFrameHead + payload.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  auto* head = reinterpret_cast<unsigned char*>(frame.data());
  PutLE32(head, static_cast<std::uint32_t>(payload.size()));
  PutLE32(head + 4, Checksum(payload.data(), payload.size()));
  std::memcpy(frame.data() + kFrameHead, payload.data(), payload.size());
  int error = NS_AtomicWriteFaultForTesting(2);
  if (!error && !WriteAt(mFd, frame.data(), frame.size(), mSize)) error = errno;
  if (!error) error = NS_AtomicWriteFaultForTesting(3);
  if (!error && ::fdatasync(mFd) != 0) error = errno;
  if (error) {
    // Whatever part reached the file goes; were the cut to fail too, the
    // checksum still marks the record torn at the next Open.
    ::ftruncate(mFd, static_cast<off_t>(mSize));
    return ErrnoResult(error);
  }
  mSize += frame.size();
  return NS_OK;
}

nsresult amParcelTrackerJournal::Clear() {
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  if (mSize == kHeaderSize) return NS_OK;
  if (::ftruncate(mFd, kHeaderSize) != 0 || ::fdatasync(mFd) != 0) return ErrnoResult(errno);
  mSize = kHeaderSize;
  return NS_OK;
}

void amParcelTrackerJournal::Close() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mSize = 0;
}
