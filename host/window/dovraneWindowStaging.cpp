/*
 * Keeps one directory per batch under a staging folder, and a map that counts each batch's
 * announced bytes, files and running uploads. Open comes first, then NewBatch, whose id the other
 * calls take. BeginFile checks the bounds, books the size and hands out a descriptor; one EndFile
 * or AbandonFile must follow each success, because a batch with an upload still counted does not
 * expire. Hold shields a batch from expiry and GiveUp, which leaves Remove or RemoveAll to end it.
 */
#include "host/window/dovraneWindowStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/commands/dovraneSendCommand.h"
#include "host/window/dovraneWindowGuard.h"

namespace {

// Removes what is inside `folder`, never following a link out of it.
void Empty(const std::string& folder) {
  std::error_code ec;
  // A folder that cannot be read gives an end iterator, so nothing is removed and no error is
  // reported.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

bool DovraneStagingPathIsSafe(const std::string& relative) {
  if (relative.empty() || relative.size() > DovraneWindowStaging::kMaxRelative) return false;
  // The system calls stop at a NUL, so they would act on a shorter path than the one checked here.
  if (relative.find('\0') != std::string::npos) return false;
  std::size_t parts = 0;
  std::size_t at = 0;
  // The `<=` allows one more round after a trailing slash: "a/" gives "a", then an empty part at
  // 2, which is refused. A leading slash likewise gives an empty first part, so absolute paths
  // fail.
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(at, end - at);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    // The file name counts as a part, so 64 parts are at most 63 folders and the file.
    if (++parts > DovraneWindowStaging::kMaxDepth) return false;
    at = end + 1;
  }
  return true;
}

DovraneWindowStaging::DovraneWindowStaging(std::string folder) : mFolder(std::move(folder)) {}

DovraneWindowStaging::~DovraneWindowStaging() { RemoveAll(); }

bool DovraneWindowStaging::Open(std::string* error) {
  if (::mkdir(mFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + mFolder + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a directory fails the test too, before anything is
  // emptied.
  if (::lstat(mFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = mFolder + " is not a folder";
    return false;
  }
  // A folder that was already there keeps its old mode, which mkdir does not change.
  if ((info.st_mode & 07777) != 0700 && ::chmod(mFolder.c_str(), 0700) != 0) {
    *error = "cannot make " + mFolder + " private: " + std::strerror(errno);
    return false;
  }
  // Uploads of a run that stopped before they were packed.
  Empty(mFolder);
  return true;
}

std::string DovraneWindowStaging::NewBatch(std::string* error) {
  std::lock_guard<std::mutex> hold(mMutex);
  // Idle batches go before the count, so that they do not use up the places of new ones.
  ExpireLocked(Clock::now());
  if (mBatches.size() >= kMaxBatches) {
    *error = "too many sends are being uploaded at once; wait for one to finish";
    return {};
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string id = DovraneRandomHex(8);
    if (id.empty()) break;
    // mkdir itself tests whether the id is free: EEXIST leads to another id, any other error ends
    // the attempts.
    if (::mkdir((mFolder + "/" + id).c_str(), 0700) == 0) {
      mBatches[id] = Batch{};
      return id;
    }
    if (errno != EEXIST) {
      *error = "cannot make a staging folder: " + std::string(std::strerror(errno));
      return {};
    }
  }
  *error = "cannot make a staging folder";
  return {};
}

std::string DovraneWindowStaging::BatchFolder(const std::string& batch) const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mBatches.count(batch) ? mFolder + "/" + batch : std::string();
}

int DovraneWindowStaging::BeginFile(const std::string& batch, const std::string& relative,
                                    std::uint64_t size, std::string* error, bool* tooBig) {
  *tooBig = false;
  if (!DovraneStagingPathIsSafe(relative)) {
    *error = "the file's path is not one the staging takes";
    return -1;
  }
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mBatches.find(batch);
  if (it == mBatches.end()) {
    *error = "no such upload (it was sent or abandoned already)";
    return -1;
  }
  Batch& taken = it->second;
  if (taken.files >= kMaxFiles) {
    *tooBig = true;
    *error = "a parcel dropped on the window takes at most " + std::to_string(kMaxFiles) +
             " files";
    return -1;
  }
  const std::uint64_t batchBytes = taken.bytes + size;
  // The size is tested alone as well because the sum could wrap around; two values within the
  // limit cannot.
  if (size > static_cast<std::uint64_t>(kDovraneMaxParcelSize) ||
      batchBytes > static_cast<std::uint64_t>(kDovraneMaxParcelSize)) {
    *tooBig = true;
    *error = "cannot send: a parcel must stay below 4 GiB";
    return -1;
  }
  // The file, and then the archive that packs the whole batch.
  const std::uint64_t free = FreeBytes();
  // With 100 MiB booked and a new file of 50 MiB this is 50 + 150 + 64 = 264 MiB. What is already
  // written has lowered the free figure and is not added again. A failed statvfs counts as 0 free,
  // so the file is refused.
  const std::uint64_t needed = size + batchBytes + kReserve;
  if (free < needed) {
    *tooBig = true;
    *error = "not enough free space for the upload: it needs " + std::to_string(needed) +
             " bytes with the archive it becomes, " + std::to_string(free) + " are free";
    return -1;
  }
  const std::string base = mFolder + "/" + batch;
  std::size_t slash = 0;
  // For "a/b/c.txt" this makes "a", then "a/b". Folders that exist are fine, since files of one
  // batch share them.
  while ((slash = relative.find('/', slash)) != std::string::npos) {
    const std::string folder = base + "/" + relative.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make a staging folder: " + std::string(std::strerror(errno));
      return -1;
    }
    ++slash;
  }
  const std::string path = base + "/" + relative;
  // O_EXCL makes a second file of the same name fail instead of overwriting the first. The caller
  // owns the descriptor and has to close it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == EEXIST ? "the upload names one file twice"
                             : "cannot write the upload: " + std::string(std::strerror(errno));
    return -1;
  }
  // Booked only once the file is open, so the failures above have no counts to undo.
  taken.bytes = batchBytes;
  ++taken.files;
  ++taken.uploading;
  taken.touched = Clock::now();
  return fd;
}

// Only for a file that BeginFile accepted, with the same size: after a refused duplicate it would
// delete the first file and take that one off the counts.
void DovraneWindowStaging::AbandonFile(const std::string& batch, const std::string& relative,
                                       std::uint64_t size) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mBatches.find(batch);
  if (it == mBatches.end() || !DovraneStagingPathIsSafe(relative)) return;
  ::unlink((mFolder + "/" + batch + "/" + relative).c_str());
  // Clamped because the count is unsigned: 10 booked less 30 leaves 0 instead of wrapping.
  it->second.bytes -= std::min(it->second.bytes, size);
  if (it->second.files > 0) --it->second.files;
  if (it->second.uploading > 0) --it->second.uploading;
  it->second.touched = Clock::now();
}

void DovraneWindowStaging::EndFile(const std::string& batch) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mBatches.find(batch);
  if (it == mBatches.end()) return;
  if (it->second.uploading > 0) --it->second.uploading;
  it->second.touched = Clock::now();
}

void DovraneWindowStaging::Hold(const std::string& batch) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mBatches.find(batch);
  if (it != mBatches.end()) it->second.held = true;
}

void DovraneWindowStaging::SetIdleLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> hold(mMutex);
  mIdleLimit = limit;
}

std::size_t DovraneWindowStaging::ExpireIdle(Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mMutex);
  return ExpireLocked(now);
}

std::size_t DovraneWindowStaging::ExpireLocked(Clock::time_point now) {
  std::size_t gone = 0;
  for (auto it = mBatches.begin(); it != mBatches.end();) {
    const Batch& batch = it->second;
    // A batch whose idle time equals the limit goes too.
    if (batch.held || batch.uploading > 0 || now - batch.touched < mIdleLimit) {
      ++it;
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(mFolder + "/" + it->first, ignored);
    it = mBatches.erase(it);
    ++gone;
  }
  return gone;
}

// Compares text only. With the folder "/p/staging", "/p/staging/ab12/x.txt" gives "ab12", and so
// does the batch folder itself; the slash in the prefix keeps "/p/staging2" out.
std::string DovraneWindowStaging::BatchOf(const std::string& path) const {
  const std::string prefix = mFolder + "/";
  if (path.rfind(prefix, 0) != 0) return {};
  const std::string rest = path.substr(prefix.size());
  const std::string id = rest.substr(0, rest.find('/'));
  std::lock_guard<std::mutex> hold(mMutex);
  return mBatches.count(id) ? id : std::string();
}

void DovraneWindowStaging::Remove(const std::string& batch) {
  std::lock_guard<std::mutex> hold(mMutex);
  // Only the id of a live batch gets past here, so an empty or unknown one never reaches
  // remove_all.
  if (mBatches.erase(batch) == 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(mFolder + "/" + batch, ignored);
}

bool DovraneWindowStaging::GiveUp(const std::string& batch) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mBatches.find(batch);
  // Tested under the same lock as the erase, so a Hold cannot slip in between.
  if (it == mBatches.end() || it->second.held) return false;
  mBatches.erase(it);
  std::error_code ignored;
  std::filesystem::remove_all(mFolder + "/" + batch, ignored);
  return true;
}

void DovraneWindowStaging::RemoveAll() {
  std::lock_guard<std::mutex> hold(mMutex);
  mBatches.clear();
  struct stat info {};
  // The folder itself stays, and the link test is repeated because the destructor comes here even
  // when Open failed.
  if (::lstat(mFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) Empty(mFolder);
}

std::uint64_t DovraneWindowStaging::FreeBytes() const {
  struct statvfs info {};
  if (::statvfs(mFolder.c_str(), &info) != 0) return 0;
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes already exceed 32 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}
