/*
 * Stores, deletes and reads back one line of text per archive, with the file on disk as the only
 * state. All three operations get the path from the same check, so an archive path that fails it
 * makes writing and forgetting do nothing and reading return empty.
 */
#include "host/parcels/dovranePickupFailureNote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "appcore/parcels/amParcelFolderNames.h"
#include "host/output/dovraneMessages.h"
#include "platform/fs/nsAtomicFile.h"

namespace {

// The note's path, or empty when the archive lies in no dated pickup folder.
std::string NotePath(const std::string& archivePath) {
  const std::filesystem::path archive(archivePath);
  // A path ending in a slash has an empty filename and is refused here.
  if (!archive.is_absolute() || archive.filename().empty() ||
      !amIsDatedPickupFolderName(archive.parent_path().filename().string())) {
    return {};
  }
  return archivePath + ".failure";
}

}  // namespace

void DovraneNotePickupFailure(const std::string& archivePath, const std::string& reason) {
  const std::string path = NotePath(archivePath);
  if (path.empty() || reason.empty()) return;
  // The limit passed is 2040, not 2048, which leaves the line feed room within the reader's
  // buffer.
  NS_WriteFileAtomically(nsCString(path), DovraneShown(reason, kDovraneFailureNoteMax - 8) + "\n",
                         0600, nullptr, NS_ATOMIC_WRITE_EXACT_MODE);
}

void DovraneForgetPickupFailure(const std::string& archivePath) {
  const std::string path = NotePath(archivePath);
  if (!path.empty()) std::remove(path.c_str());
}

std::string DovranePickupFailure(const std::string& archivePath) {
  const std::string path = NotePath(archivePath);
  if (path.empty()) return {};
  // A link or a FIFO under the note's name is no note.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  // Checks the opened descriptor, not the path, so the file tested is the one read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[kDovraneFailureNoteMax];
    ssize_t got = 0;
    do {
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Only the first line counts; a note without a line feed is taken whole.
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return DovraneShown(text, kDovraneFailureNoteMax);
}
