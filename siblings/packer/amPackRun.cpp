#include "siblings/packer/internal/amPackRun.h"
#include "platform/fs/nsFileErrors.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/io/nsLocalFile.h"
#include "siblings/packer/internal/amArchiveSink.h"

namespace {

// tar's record: a header, and the unit data is padded to.
constexpr PRInt64 kRecord = 512;
// The two empty records that end a tar archive.
constexpr PRInt64 kArchiveEnd = 2 * kRecord;
constexpr mode_t kFolderPermissions = 0700;
constexpr mode_t kArchivePermissions = 0600;

std::string ErrnoText(int error) { return NS_SystemErrorText(error); }

nsresult FileCode(int error) {
  nsresult rv = NS_ErrorFromErrno(error);
  // EINVAL and friends from a file call say nothing a caller can act on.
  return (NS_SUCCEEDED(rv) || rv == NS_ERROR_INVALID_ARG) ? NS_ERROR_FAILURE : rv;
}

std::string Quoted(std::string_view path) {
  std::string text = "\"";
  text.append(path);
  text.push_back('"');
  return text;
}

// One member of the archive, as the walk found it.
struct Item {
  std::string mDiskPath;     // absolute native path
  std::string mArchiveName;  // relative, "/" between its parts
  struct stat mInfo {};      // lstat when walked
  std::string mLinkTarget;   // for a symbolic link
};

// The run's state: the outcome under construction, and how it fails.
class Packer {
 public:
  Packer(const amPackRequest& request, amPackControl& control, const amPackProgress& progress,
         bool mayWait)
      : mRequest(request), mControl(control), mProgress(progress), mMayWait(mayWait) {}
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  // Whatever way the run leaves (an allocation failing too), it leaves
  // nothing half made.
  ~Packer() {
    if (!mSucceeded) RemovePackage();
  }

  amPackOutcome Run();

 private:
  bool Fail(nsresult status, std::string path, std::string text);
  bool FailErrno(int error, const std::string& path, std::string_view doing);
  bool Canceled();

  // Walking.
  bool Scan();
  bool AddSource(const std::string& source, std::set<std::string>& leaves);
  bool AddPath(const std::string& diskPath, const std::string& archiveName);
  bool AddFolderEntries(const std::string& diskPath, const std::string& archiveName);

  // Writing.
  bool MakePackage();
  bool WriteArchive();
  bool WriteItem(const Item& item);
  bool WriteFileData(const Item& item, struct archive_entry* entry);
  bool WriteHeader(struct archive_entry* entry, const Item& item);
  bool ArchiveFailed(const std::string& path);
  void Report(bool force);
  void RemovePackage();

  static la_ssize_t WriteBlock(struct archive* archive, void* data, const void* buffer,
                               size_t length);

  const amPackRequest& mRequest;
  amPackControl& mControl;
  const amPackProgress& mProgress;
  const bool mMayWait;

  amPackOutcome mOutcome;
  std::vector<Item> mItems;            // in archive order
  PRInt64 mDataBytes = 0;              // regular files' bytes, as walked
  PRInt64 mDone = 0;                   // of those, packed so far
  std::chrono::steady_clock::time_point mLastReport;
  bool mMadeFolder = false;            // the package folder is ours to remove
  bool mSucceeded = false;             // the archive is complete
  bool mDiscarding = false;            // the archive is being dropped
  int mArchiveFd = -1;
  amArchiveSink mSink;
  struct archive* mArchive = nullptr;
};

bool Packer::Fail(nsresult status, std::string path, std::string text) {
  if (NS_SUCCEEDED(mOutcome.mStatus)) {
    mOutcome.mStatus = status;
    mOutcome.mFailedPath = std::move(path);
    mOutcome.mFailureText = std::move(text);
  }
  return false;
}

bool Packer::FailErrno(int error, const std::string& path, std::string_view doing) {
  std::string text = std::string(doing) + " " + Quoted(path) + ": ";
  text += error == EACCES || error == EPERM ? std::string("permission denied") : ErrnoText(error);
  return Fail(FileCode(error), path, std::move(text));
}

bool Packer::Canceled() {
  if (mControl.MayContinue(mMayWait)) return false;
  Fail(mControl.CancelStatus(), {}, "packing was cancelled");
  return true;
}

// --- Walking ----------------------------------------------------------------

bool Packer::Scan() {
  std::set<std::string> leaves;
  for (const std::string& source : mRequest.mSources) {
    if (!AddSource(source, leaves)) return false;
  }
  if (mRequest.mSizeLimit > 0) {
    // What the archive takes at the least: a header per member, the data in
    // whole records, the end. Larger than the limit, it can only be more.
    PRInt64 least = kArchiveEnd;
    for (const Item& item : mItems) {
      least += kRecord;
      if (S_ISREG(item.mInfo.st_mode)) {
        least += (static_cast<PRInt64>(item.mInfo.st_size) + kRecord - 1) / kRecord * kRecord;
      }
    }
    if (least > mRequest.mSizeLimit) {
      return Fail(NS_ERROR_FILE_TOO_BIG, {},
                  "the parcel would take at least " + std::to_string(least) +
                      " bytes, more than the " + std::to_string(mRequest.mSizeLimit) +
                      " bytes a parcel may take");
    }
  }
  return true;
}

bool Packer::AddSource(const std::string& source, std::set<std::string>& leaves) {
  std::string path = source;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    return Fail(NS_ERROR_INVALID_ARG, source,
                "cannot pack " + Quoted(source) + ": it has no name of its own");
  }
  // Unpacked, the second would land on the first.
  if (!leaves.insert(leaf).second) {
    return Fail(NS_ERROR_FILE_ALREADY_EXISTS, source,
                "two of the items to pack are named " + Quoted(leaf));
  }
  return AddPath(path, leaf);
}

bool Packer::AddPath(const std::string& diskPath, const std::string& archiveName) {
  if (Canceled()) return false;
  Item item;
  item.mDiskPath = diskPath;
  item.mArchiveName = archiveName;
  if (::lstat(diskPath.c_str(), &item.mInfo) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      return Fail(NS_ERROR_FILE_NOT_FOUND, diskPath,
                  "cannot pack " + Quoted(diskPath) + ": there is no such file or folder");
    }
    return FailErrno(error, diskPath, "cannot read");
  }
  const mode_t mode = item.mInfo.st_mode;
  if (S_ISLNK(mode)) {
    std::string target(static_cast<std::size_t>(std::max<off_t>(item.mInfo.st_size, 0)) + 1, '\0');
    for (;;) {
      const ssize_t length = ::readlink(diskPath.c_str(), target.data(), target.size());
      if (length < 0) return FailErrno(errno, diskPath, "cannot read the link");
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    item.mLinkTarget = std::move(target);
    mItems.push_back(std::move(item));
    return true;
  }
  if (S_ISREG(mode)) {
    // Found now rather than after gigabytes of other files are written.
    if (::faccessat(AT_FDCWD, diskPath.c_str(), R_OK, AT_EACCESS) != 0) {
      return FailErrno(errno, diskPath, "cannot read");
    }
    mDataBytes += item.mInfo.st_size;
    mItems.push_back(std::move(item));
    return true;
  }
  if (S_ISDIR(mode)) {
    if (::faccessat(AT_FDCWD, diskPath.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
      return FailErrno(errno, diskPath, "cannot read the folder");
    }
    mItems.push_back(std::move(item));
    return AddFolderEntries(diskPath, archiveName);
  }
  // Devices, FIFOs and sockets have no content to send.
  mOutcome.mSkipped.push_back(diskPath);
  return true;
}

bool Packer::AddFolderEntries(const std::string& diskPath, const std::string& archiveName) {
  DIR* folder = ::opendir(diskPath.c_str());
  if (!folder) return FailErrno(errno, diskPath, "cannot read the folder");
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) return FailErrno(error, diskPath, "cannot read the folder");
  // The same tree always packs into the same order.
  std::sort(names.begin(), names.end());
  const std::string prefix = diskPath == "/" ? diskPath : diskPath + "/";
  for (const std::string& name : names) {
    if (!AddPath(prefix + name, archiveName + "/" + name)) return false;
  }
  return true;
}

// --- Writing ----------------------------------------------------------------

void Packer::Report(bool force) {
  if (!mProgress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - mLastReport < std::chrono::milliseconds(kPackProgressIntervalMs)) return;
  mLastReport = now;
  mProgress(mDone, mDataBytes);
}

bool Packer::MakePackage() {
  mOutcome.mFolderPath = mRequest.mArchiveDirectory + "/" + mRequest.mFolderName;
  // Never an existing folder: someone else's files could sit in it.
  if (::mkdir(mOutcome.mFolderPath.c_str(), kFolderPermissions) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return Fail(FileCode(error), mRequest.mArchiveDirectory,
                  "the archive folder " + Quoted(mRequest.mArchiveDirectory) +
                      (error == ENOENT ? " does not exist" : " is not a folder"));
    }
    return FailErrno(error, mOutcome.mFolderPath, "cannot make the package folder");
  }
  mMadeFolder = true;
  mOutcome.mArchivePath = mOutcome.mFolderPath + "/" + mRequest.mParcelName + ".parc";
  mArchiveFd = ::open(mOutcome.mArchivePath.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kArchivePermissions);
  if (mArchiveFd < 0) return FailErrno(errno, mOutcome.mArchivePath, "cannot make the archive");
  const nsresult rv = mSink.Open(mArchiveFd);
  if (NS_FAILED(rv)) return Fail(rv, {}, "cannot start the archive's digest");
  return true;
}

la_ssize_t Packer::WriteBlock(struct archive* archive, void* data, const void* buffer,
                              size_t length) {
  auto* self = static_cast<Packer*>(data);
  // What a failed run's archive still hands over on its way out goes nowhere.
  if (self->mDiscarding) return static_cast<la_ssize_t>(length);
  if (NS_FAILED(self->mSink.Write(buffer, length))) {
    archive_set_error(archive, EIO, "the archive could not be written");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

bool Packer::ArchiveFailed(const std::string& path) {
  // A failed write of the archive says more than libarchive's echo of it.
  if (NS_FAILED(mSink.Status())) {
    return Fail(mSink.Status(), mOutcome.mArchivePath,
                "cannot write the archive " + Quoted(mOutcome.mArchivePath) + ": " +
                    (mSink.Status() == NS_ERROR_FILE_NO_DEVICE_SPACE ? std::string("the disk is full")
                                                                     : std::string("write failed")));
  }
  const char* detail = archive_error_string(mArchive);
  return Fail(NS_ERROR_FAILURE, path,
              "cannot pack " + Quoted(path) + ": " + (detail ? detail : "the archive failed"));
}

bool Packer::WriteHeader(struct archive_entry* entry, const Item& item) {
  const int rv = archive_write_header(mArchive, entry);
  // A warning is a name that is no valid UTF-8: it is kept as its bytes.
  if (rv >= ARCHIVE_WARN) return true;
  return ArchiveFailed(item.mDiskPath);
}

bool Packer::WriteItem(const Item& item) {
  if (Canceled()) return false;
  std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                             archive_entry_free);
  if (!entry) return Fail(NS_ERROR_OUT_OF_MEMORY, {}, "out of memory");
  archive_entry_set_pathname(entry.get(), item.mArchiveName.c_str());
  archive_entry_set_perm(entry.get(), item.mInfo.st_mode & 0777);
  archive_entry_set_mtime(entry.get(), item.mInfo.st_mtim.tv_sec, item.mInfo.st_mtim.tv_nsec);
  if (S_ISDIR(item.mInfo.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    return WriteHeader(entry.get(), item);
  }
  if (S_ISLNK(item.mInfo.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_symlink(entry.get(), item.mLinkTarget.c_str());
    return WriteHeader(entry.get(), item);
  }
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  return WriteFileData(item, entry.get());
}

bool Packer::WriteFileData(const Item& item, struct archive_entry* entry) {
  const std::string& path = item.mDiskPath;
  // No following a link that took the file's place since the walk, and no
  // waiting on a FIFO that did.
  const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) {
    const int error = errno;
    if (error == ENOENT) {
      return Fail(NS_ERROR_FILE_NOT_FOUND, path, Quoted(path) + " vanished before it was packed");
    }
    if (error == ELOOP) {
      return Fail(NS_ERROR_FILE_CORRUPTED, path, Quoted(path) + " changed while it was packed");
    }
    return FailErrno(error, path, "cannot read");
  }
  struct Closer {
    int mFd;
    ~Closer() { ::close(mFd); }
  } closer{in};

  struct stat before {};
  if (::fstat(in, &before) != 0) return FailErrno(errno, path, "cannot read");
  if (!S_ISREG(before.st_mode)) {
    return Fail(NS_ERROR_FILE_CORRUPTED, path, Quoted(path) + " changed while it was packed");
  }
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The header tells the size the data must have, so it comes from the file
  // as opened, not from the walk.
  archive_entry_set_size(entry, before.st_size);
  archive_entry_set_perm(entry, before.st_mode & 0777);
  archive_entry_set_mtime(entry, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  if (!WriteHeader(entry, item)) return false;

  PRInt64 remaining = before.st_size;
  while (remaining > 0) {
    if (Canceled()) return false;
    // Read straight into the sink's next block, which libarchive hands
    // back to it unchanged: file data is copied once on its way to disk.
    std::size_t room = 0;
    char* into = reinterpret_cast<char*>(mSink.Room(&room));
    if (!into) return ArchiveFailed(path);
    const std::size_t want = static_cast<std::size_t>(std::min<PRInt64>(remaining, room));
    const ssize_t got = ::read(in, into, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno, path, "cannot read");
    }
    if (got == 0) {
      return Fail(NS_ERROR_FILE_CORRUPTED, path, Quoted(path) + " shrank while it was packed");
    }
    for (ssize_t at = 0; at < got;) {
      const la_ssize_t written =
          archive_write_data(mArchive, into + at, static_cast<size_t>(got - at));
      if (written <= 0) return ArchiveFailed(path);
      at += written;
    }
    remaining -= got;
    mDone += got;
    Report(false);
  }

  struct stat after {};
  if (::fstat(in, &after) != 0) return FailErrno(errno, path, "cannot read");
  if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return Fail(NS_ERROR_FILE_CORRUPTED, path, Quoted(path) + " changed while it was packed");
  }
  ++mOutcome.mFileCount;
  return true;
}

bool Packer::WriteArchive() {
  mArchive = archive_write_new();
  if (!mArchive) return Fail(NS_ERROR_OUT_OF_MEMORY, {}, "out of memory");
  if (archive_write_set_format_pax_restricted(mArchive) != ARCHIVE_OK ||
      // The sink gathers the bytes into large blocks itself; a second buffer
      // in libarchive would copy every byte once more.
      archive_write_set_bytes_per_block(mArchive, 0) != ARCHIVE_OK ||
      archive_write_open2(mArchive, this, nullptr, WriteBlock, nullptr, nullptr) != ARCHIVE_OK) {
    return ArchiveFailed(mOutcome.mArchivePath);
  }
  mLastReport = std::chrono::steady_clock::now();
  Report(true);
  for (const Item& item : mItems) {
    if (!WriteItem(item)) return false;
  }
  if (archive_write_close(mArchive) != ARCHIVE_OK) return ArchiveFailed(mOutcome.mArchivePath);
  archive_write_free(std::exchange(mArchive, nullptr));

  std::array<std::uint8_t, 32> digest{};
  std::uint64_t written = 0;
  nsresult rv = mSink.Finish(digest, written);
  if (NS_FAILED(rv)) {
    return Fail(rv, mOutcome.mArchivePath,
                "cannot write the archive " + Quoted(mOutcome.mArchivePath));
  }
  const int fd = std::exchange(mArchiveFd, -1);
  // A late write error (a full disk on a network file system) shows here.
  if (::close(fd) != 0) {
    return FailErrno(errno, mOutcome.mArchivePath, "cannot write the archive");
  }
  if (mRequest.mSizeLimit > 0 && static_cast<PRInt64>(written) > mRequest.mSizeLimit) {
    return Fail(NS_ERROR_FILE_TOO_BIG, {},
                "the archive came out at " + std::to_string(written) + " bytes, more than the " +
                    std::to_string(mRequest.mSizeLimit) + " bytes a parcel may take");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  mOutcome.mDigest = "sha256:";
  for (std::uint8_t byte : digest) {
    mOutcome.mDigest.push_back(kHex[byte >> 4]);
    mOutcome.mDigest.push_back(kHex[byte & 15]);
  }
  mOutcome.mArchiveSize = static_cast<PRInt64>(written);
  Report(true);
  return true;
}

void Packer::RemovePackage() {
  if (mArchive) {
    // Closed rather than failed: libarchive frees its writer's state only
    // on a close.
    mDiscarding = true;
    archive_write_free(std::exchange(mArchive, nullptr));
  }
  if (mArchiveFd >= 0) ::close(std::exchange(mArchiveFd, -1));
  if (mMadeFolder) {
    std::error_code ec;
    std::filesystem::remove_all(mOutcome.mFolderPath, ec);
    mMadeFolder = false;
  }
}

amPackOutcome Packer::Run() {
  // File names are UTF-8 here, whatever the program's locale; libarchive
  // reads the thread's locale to write them into the pax headers.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t previous = utf8 ? ::uselocale(utf8) : nullptr;

  struct LocaleScope {
    locale_t mOwn;
    locale_t mPrevious;
    ~LocaleScope() {
      if (!mOwn) return;
      ::uselocale(mPrevious);
      ::freelocale(mOwn);
    }
  } scope{utf8, previous};

  mSucceeded = Scan() && MakePackage() && WriteArchive();
  if (!mSucceeded) {
    RemovePackage();
    mOutcome.mFolderPath.clear();
    mOutcome.mArchivePath.clear();
    mOutcome.mFileCount = 0;
    mOutcome.mArchiveSize = 0;
    mOutcome.mDigest.clear();
  }
  return std::move(mOutcome);
}

}  // namespace

void amPackControl::Cancel(nsresult status) {
  {
    std::lock_guard lock(mLock);
    if (!mCanceled.load()) {
      mCancelStatus.store(status);
      mCanceled.store(true);
    }
  }
  mChanged.notify_all();
}

void amPackControl::Suspend() {
  std::lock_guard lock(mLock);
  ++mHolds;
}

nsresult amPackControl::Resume() {
  {
    std::lock_guard lock(mLock);
    if (mHolds == 0) return NS_ERROR_UNEXPECTED;
    --mHolds;
  }
  mChanged.notify_all();
  return NS_OK;
}

bool amPackControl::MayContinue(bool mayWait) {
  if (mayWait) {
    std::unique_lock lock(mLock);
    mChanged.wait(lock, [this] { return mHolds == 0 || mCanceled.load(); });
  }
  return !mCanceled.load();
}

amPackOutcome amRunPack(const amPackRequest& request, amPackControl& control,
                        const amPackProgress& progress, bool mayWait) {
  try {
    Packer packer(request, control, progress, mayWait);
    return packer.Run();
  } catch (const std::bad_alloc&) {
    amPackOutcome outcome;
    outcome.mStatus = NS_ERROR_OUT_OF_MEMORY;
    outcome.mFailureText = "out of memory";
    return outcome;
  }
}
