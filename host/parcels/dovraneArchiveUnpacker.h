#ifndef DOVRANE_ARCHIVE_UNPACKER_H
#define DOVRANE_ARCHIVE_UNPACKER_H

#include <cstdint>
#include <functional>
#include <string>

// Unpacking a received parcel: the archive comes from someone else, so every
// member must stay inside the folder it is unpacked into. With libarchive's
// secure extraction (no writing through a symbolic link, no ".." in a
// path) and checks of our own before a member reaches it: a member whose
// name (or a hard link's target) is absolute, holds a ".." part or is empty
// is refused, and so is every kind of member other than a file, a folder or
// a link; set-user and set-group bits are dropped. Blocking; any thread
// (nothing here depends on the working folder).

// What one unpacking may cost the disk. An archive comes from a stranger, so
// what it writes is bounded by what it holds: sparse members (whose holes
// would be written as zeros, gigabytes from a few kilobytes) are refused,
// and so is a member that claims more bytes than the archive has left.
struct DovraneUnpackLimits {
  // Members of any kind (files, folders, links): each is an inode.
  std::uint64_t maxMembers = 1u << 20;
  // Bytes written beyond the archive's own size. Every member is charged
  // its data and a 512-byte block, the least it takes in a tar archive,
  // so a sound archive always fits.
  std::uint64_t slack = 1u << 20;
};

struct DovraneUnpacked {
  bool ok = false;
  std::string message;       // on failure, one line
  std::uint64_t files = 0;   // regular files written
  std::uint64_t bytes = 0;   // their bytes
};

// Called now and then with the archive's bytes read and its size.
using DovraneUnpackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Unpacks `archive` into the folder `destination`, which must exist and be
// empty (see DovraneNewFolder). A member whose path (with `destination`)
// would be PATH_MAX or longer is refused. On failure the message names the
// member that failed and says why, and `destination` is removed with all
// that was unpacked into it: a refused parcel leaves nothing on the disk.
DovraneUnpacked DovraneUnpackArchive(const std::string& archive, const std::string& destination,
                                     const DovraneUnpackProgress& progress = {},
                                     const DovraneUnpackLimits& limits = {});

// Makes a new folder for `name` in `parent`: "name", else "name (2)",
// "name (3)", ... (never an existing one). Answers its real path (symbolic
// links of `parent` resolved); empty with `error` when none can be made.
std::string DovraneNewFolder(const std::string& parent, const std::string& name,
                             std::string& error);

// Whether a member name may be unpacked: relative, not empty, no ".." part.
bool DovraneIsSafeMemberName(const std::string& name);

#endif
