#include "appcore/parcels/amParcelTrackerJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "appcore/parcels/amParcelJournalCodec.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/fs/nsFileErrors.h"

namespace {

// The first 8 bytes of the header; the first form had no mark after them.
constexpr std::size_t kMagicSize = 8;
constexpr char kMagic[kMagicSize + 1] = "dvjrnl2\n";
constexpr char kFirstMagic[kMagicSize + 1] = "dvjrnl1\n";
constexpr std::size_t kFrameHead = 8;  // length and checksum

nsresult ErrnoResult(int error) { return NS_ErrorFromErrno(error); }

std::uint32_t ReadLE32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  amJournalReader(std::string_view(reinterpret_cast<const char*>(bytes), 4)).GetU32(&value);
  return value;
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

}  // namespace

nsresult amParcelTrackerJournal::WriteHeader(std::uint64_t storeMark) {
  // Emptied and synced first: a crash then leaves an empty journal, never
  // the new mark over the old records.
  if (::ftruncate(mFd, 0) != 0 || ::fdatasync(mFd) != 0) return ErrnoResult(errno);
  amJournalWriter header;
  header.PutRaw(std::string_view(kMagic, kMagicSize));
  header.PutU64(storeMark);
  if (!WriteAt(mFd, header.Bytes().data(), header.Bytes().size(), 0) || ::fdatasync(mFd) != 0) {
    const int error = errno;
    ::ftruncate(mFd, 0);
    return ErrnoResult(error);
  }
  mSize = kHeaderSize;
  mHeaderBytes = kHeaderSize;
  return NS_OK;
}

nsresult amParcelTrackerJournal::Open(const std::string& path, bool create,
                                      std::uint64_t storeMark,
                                      const std::function<void(std::string_view)>& visit) {
  Close();
  mDropped = 0;
  mStale = 0;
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
  auto startAfresh = [this, fd, &path, storeMark]() {
    mFd = fd;
    const nsresult rv = WriteHeader(storeMark);
    if (NS_FAILED(rv)) {
      Close();
      return rv;
    }
    NS_SyncFolderOf(path);
    return NS_OK;
  };
  if (length == 0) return startAfresh();
  char magic[kMagicSize];
  const std::size_t magicBytes = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMagicSize));
  if (!ReadAt(fd, magic, magicBytes, 0)) {
    const int error = errno;
    ::close(fd);
    return error ? ErrnoResult(error) : NS_ERROR_FILE_CORRUPTED;
  }
  const bool current = std::memcmp(magic, kMagic, magicBytes) == 0;
  const bool first = std::memcmp(magic, kFirstMagic, magicBytes) == 0;
  if (!current && !first) {
    ::close(fd);
    return NS_ERROR_FILE_CORRUPTED;
  }
  // A crash between making the file and writing its header leaves a
  // shorter prefix of it: no records yet.
  const std::uint64_t headerBytes = current ? kHeaderSize : kMagicSize;
  if (length < headerBytes) return startAfresh();
  std::uint64_t fileMark = 0;
  if (current) {
    char markBytes[8];
    if (!ReadAt(fd, markBytes, sizeof markBytes, kMagicSize)) {
      const int error = errno;
      ::close(fd);
      return error ? ErrnoResult(error) : NS_ERROR_FILE_CORRUPTED;
    }
    amJournalReader(std::string_view(markBytes, sizeof markBytes)).GetU64(&fileMark);
  }
  if (fileMark != storeMark) {
    // Its records were folded into the store before the store's last whole
    // write; replayed, they would undo what came after.
    mStale = length - headerBytes;
    return startAfresh();
  }

  std::uint64_t offset = headerBytes;
  std::vector<unsigned char> payload;
  while (offset < length) {
    unsigned char head[kFrameHead];
    if (length - offset < kFrameHead || !ReadAt(fd, head, sizeof head, offset)) break;
    const std::uint32_t size = ReadLE32(head);
    // No record is empty: a zero-filled tail (what a crash can leave of a
    // file's last blocks) checksums as a run of empty records.
    if (size == 0 || size > kMaxRecord || size > length - offset - kFrameHead) break;
    payload.resize(size);
    if (!ReadAt(fd, payload.data(), size, offset + kFrameHead)) break;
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
  mHeaderBytes = headerBytes;
  return NS_OK;
}

nsresult amParcelTrackerJournal::Append(std::string_view payload) {
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  if (payload.empty()) return NS_ERROR_INVALID_ARG;
  if (payload.size() > kMaxRecord) return NS_ERROR_FILE_TOO_BIG;
  std::string frame;
  try {
    frame.resize(kFrameHead + payload.size());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  amJournalWriter head;
  head.PutU32(static_cast<std::uint32_t>(payload.size()));
  head.PutU32(Checksum(payload.data(), payload.size()));
  std::memcpy(frame.data(), head.Bytes().data(), kFrameHead);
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

nsresult amParcelTrackerJournal::Reset(std::uint64_t storeMark) {
  if (mFd < 0) return NS_ERROR_NOT_INITIALIZED;
  return WriteHeader(storeMark);
}

nsresult amParcelTrackerJournal::Discard(const std::string& path) {
  int error = 0;
  if (mFd >= 0 && (::ftruncate(mFd, 0) != 0 || ::fdatasync(mFd) != 0)) error = errno;
  Close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && !error) error = errno;
  NS_SyncFolderOf(path);
  return error ? ErrnoResult(error) : NS_OK;
}

void amParcelTrackerJournal::Close() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mSize = 0;
}
