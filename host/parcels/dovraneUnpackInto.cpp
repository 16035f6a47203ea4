/*
 * Unpacks an archive into a user's folder in two stages, so that entries already there are not
 * replaced. The folder is checked and made if needed, the archive is unpacked into a staging
 * folder, and the staging folder's top-level entries are then renamed one by one into its parent.
 * The first entry that cannot be moved stops the loop, and the earlier ones are renamed back
 * before staging is removed.
 */
#include "host/parcels/dovraneUnpackInto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/output/dovraneMessages.h"

namespace {

// Moves `from` to `to` unless `to` exists; errno set on failure.
bool MoveIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only these two codes mean the flag is not supported; any other, EEXIST included, goes to the
  // caller with errno untouched.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: looked at first, which leaves a short
  // race against another writer of the same name.
  struct stat there {};
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &there) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

DovraneUnpacked IntoFailed(const std::string& message) {
  DovraneUnpacked result;
  result.message = message;
  return result;
}

}  // namespace

// An empty result means the folder can be used: it is missing, or a directory owned by the
// effective user. stat follows links, so a link is judged by its target.
std::string DovraneIntoFolderProblem(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    // A folder that is not there yet is made.
    return errno == ENOENT ? std::string()
                           : "cannot use " + DovraneShown(folder) + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return DovraneShown(folder) + " exists and is no folder";
  if (info.st_uid != ::geteuid()) return DovraneShown(folder) + " is a folder of another user's";
  return {};
}

DovraneUnpacked DovraneUnpackInto(const std::string& archive, const std::string& folder,
                                  const DovraneUnpackProgress& progress) {
  std::string problem = DovraneIntoFolderProblem(folder);
  if (!problem.empty()) return IntoFailed(problem);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return IntoFailed("cannot make " + DovraneShown(folder) + ": " + ec.message());
  // Checked again: the folder made may have met one made by somebody else.
  problem = DovraneIntoFolderProblem(folder);
  if (!problem.empty()) return IntoFailed(problem);

  std::string error;
  const std::string staging = DovraneNewFolder(folder, ".dovrane-unpacking", error);
  if (staging.empty()) return IntoFailed(error);
  DovraneUnpacked unpacked = DovraneUnpackArchive(archive, staging, progress);
  if (!unpacked.ok) return unpacked;  // the staging folder went with it

  // Taken from the staging path, so each rename goes up exactly one level.
  const std::string target = std::filesystem::path(staging).parent_path().string();
  // Names are gathered first because renaming entries out of a directory while iterating over it
  // may upset the iteration.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // With a and b moved and c already taken, this holds a and b, and just those two are renamed
  // back.
  std::vector<std::string> moved;
  std::string failure;
  if (ec) failure = "cannot read " + DovraneShown(staging) + ": " + ec.message();
  for (const std::string& name : names) {
    if (!failure.empty()) break;
    if (MoveIfFree(staging + "/" + name, target + "/" + name)) {
      moved.push_back(name);
      continue;
    }
    failure = errno == EEXIST
                  ? DovraneShown(folder) + " holds '" + DovraneShown(name) +
                        "' already, which the parcel would replace"
                  : "cannot move '" + DovraneShown(name) + "' into " + DovraneShown(folder) +
                        ": " + std::strerror(errno);
  }
  if (!failure.empty()) {
    for (const std::string& name : moved) {
      std::rename((target + "/" + name).c_str(), (staging + "/" + name).c_str());
    }
    std::filesystem::remove_all(staging, ec);
    return IntoFailed(failure + "; nothing of the parcel was left there");
  }
  ::rmdir(staging.c_str());
  return unpacked;
}
