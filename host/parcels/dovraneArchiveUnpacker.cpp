#include "host/parcels/dovraneArchiveUnpacker.h"
#include "platform/fs/nsFileErrors.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "appcore/parcels/amParcelFolderNames.h"
#include "host/output/dovraneMessages.h"

namespace {

struct ReaderCloser {
  void operator()(struct archive* archive) const { archive_read_free(archive); }
};
struct WriterCloser {
  void operator()(struct archive* archive) const { archive_write_free(archive); }
};

constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE |
                              ARCHIVE_EXTRACT_PERM;

// libarchive's text in the program's words: the system's reason as the
// program says it, and a lower-case first letter as every message has.
std::string Said(struct archive* archive) {
  const char* text = archive_error_string(archive);
  if (!text) return "unknown error";
  std::string said = DovraneShown(text);
  const int error = archive_errno(archive);
  if (error > 0) {
    const std::string system = std::strerror(error);
    const std::size_t at = said.find(system);
    if (at != std::string::npos) said.replace(at, system.size(), NS_SystemErrorText(error));
  }
  if (said.size() > 1 && std::isupper(static_cast<unsigned char>(said[0])) &&
      std::islower(static_cast<unsigned char>(said[1]))) {
    said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
  }
  return said;
}

// What the disk said when a member could not be written: libarchive's
// text alone ("Write failed") does not tell a full disk from another fault.
std::string SaidByDisk(struct archive* writer) {
  std::string said = Said(writer);
  const int error = archive_errno(writer);
  if (error > 0 && said.find(NS_SystemErrorText(error)) == std::string::npos) {
    said += std::string(" (") + NS_SystemErrorText(error) + ")";
  }
  return said;
}

// What a member costs at least in a tar archive: its header block.
constexpr std::uint64_t kMemberCharge = 512;

std::string Bytes(std::uint64_t count) { return std::to_string(count) + " bytes"; }

// Removes a refused unpacking's folder. Folders it made may carry modes
// that forbid their owner to empty them (0500 from the archive), so each
// is opened to its owner first; links are removed, never followed.
void RemoveUnpacked(const std::string& destination) {
  namespace fs = std::filesystem;
  std::error_code ec;
  ::chmod(destination.c_str(), 0700);
  for (fs::recursive_directory_iterator walk(destination, ec), end; !ec && walk != end;
       walk.increment(ec)) {
    if (walk->is_directory(ec) && !walk->is_symlink(ec)) ::chmod(walk->path().c_str(), 0700);
  }
  fs::remove_all(destination, ec);
}

DovraneUnpacked Failed(std::string message, const DovraneUnpacked& so_far) {
  DovraneUnpacked result = so_far;
  result.ok = false;
  result.message = std::move(message);
  return result;
}

}  // namespace

bool DovraneIsSafeMemberName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::string DovraneNewFolder(const std::string& parent, const std::string& name,
                             std::string& error) {
  char real[PATH_MAX];
  if (!::realpath(parent.c_str(), real)) {
    error = "the folder " + DovraneShown(parent) + " cannot be used: " + NS_SystemErrorText(errno);
    return {};
  }
  const std::string base = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
  for (int number = 1; number < 10000; ++number) {
    const std::string candidate = amNumberedFolderName(base, number);
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) {
      error = "cannot make " + DovraneShown(candidate) + ": " + NS_SystemErrorText(errno);
      return {};
    }
  }
  error = "no free folder name for " + DovraneShown(base);
  return {};
}

namespace {

DovraneUnpacked Unpack(const std::string& archive, const std::string& destination,
                       const DovraneUnpackProgress& progress, const DovraneUnpackLimits& limits) {
  DovraneUnpacked result;
  struct stat info {};
  if (::stat(archive.c_str(), &info) != 0) {
    return Failed("cannot read " + DovraneShown(archive) + ": " + NS_SystemErrorText(errno), result);
  }
  const auto total = static_cast<std::uint64_t>(info.st_size);
  std::unique_ptr<struct archive, ReaderCloser> reader(archive_read_new());
  std::unique_ptr<struct archive, WriterCloser> writer(archive_write_disk_new());
  if (!reader || !writer) return Failed("out of memory", result);
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  archive_write_disk_set_standard_lookup(writer.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 1 << 20) != ARCHIVE_OK) {
    return Failed("cannot open the archive " + DovraneShown(archive) + ": " + Said(reader.get()),
                  result);
  }
  const std::string prefix = destination + "/";
  const std::uint64_t budget = total + limits.slack;
  std::uint64_t charged = 0;  // what the members written so far cost, as budgeted
  std::uint64_t members = 0;
  const auto sparse = [&result](const std::string& name) {
    return Failed("the archive holds a sparse file, which this program does not unpack: '" +
                      DovraneShown(name) + "'",
                  result);
  };
  // A second line of defence: a tar archive holds every member's 512-byte
  // header and data in full, sparse members are refused and a block that
  // leaves a hole too, so what is charged cannot pass the archive's own
  // size. The budget still holds should a format ever be read that writes
  // more than it stores.
  const auto overBudget = [&](const std::string& name) {
    return Failed("unpacking would write more than the archive's " + Bytes(total) + " (and " +
                      Bytes(limits.slack) + " more); stopped at '" + DovraneShown(name) + "'",
                  result);
  };
  auto lastReport = std::chrono::steady_clock::now();
  while (true) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return Failed("the archive is damaged: " + Said(reader.get()), result);
    }
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    if (!DovraneIsSafeMemberName(name)) {
      return Failed("the archive holds a member that would land outside its folder: '" +
                        DovraneShown(name) + "'",
                    result);
    }
    if (++members > limits.maxMembers) {
      return Failed("the archive holds more than " + std::to_string(limits.maxMembers) +
                        " members; refused",
                    result);
    }
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (prefix.size() + name.size() >= PATH_MAX ||
        (hardlink && prefix.size() + std::strlen(hardlink) >= PATH_MAX)) {
      return Failed("the archive holds a member whose path is longer than the system allows: '" +
                        DovraneShown(name.substr(0, 64)) + "...'",
                    result);
    }
    if (archive_entry_sparse_count(entry) > 0) return sparse(name);
    const std::uint64_t consumed =
        static_cast<std::uint64_t>(std::max<la_int64_t>(archive_filter_bytes(reader.get(), 0), 0));
    const std::uint64_t left = total > consumed ? total - consumed : 0;
    const std::uint64_t claimed =
        archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            ? static_cast<std::uint64_t>(archive_entry_size(entry))
            : 0;
    if (type == AE_IFREG && !hardlink && claimed > left) {
      return Failed("the archive is damaged: its member '" + DovraneShown(name) + "' claims " +
                        Bytes(claimed) + ", more than the " + Bytes(left) + " left in it",
                    result);
    }
    charged += kMemberCharge;
    if (charged > budget) return overBudget(name);
    if (hardlink) {
      if (!DovraneIsSafeMemberName(hardlink)) {
        return Failed("the archive holds a link that points outside its folder: '" +
                          DovraneShown(name) + "'",
                      result);
      }
      archive_entry_set_hardlink(entry, (prefix + hardlink).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Failed("the archive holds a member that is no file, folder or link: '" +
                        DovraneShown(name) + "'",
                    result);
    }
    archive_entry_set_pathname(entry, (prefix + name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return Failed("cannot unpack '" + DovraneShown(name) + "': " + Said(writer.get()), result);
    }
    if (type == AE_IFREG && !hardlink) {
      ++result.files;
      std::uint64_t offset = 0;  // where the member's next bytes belong
      while (true) {
        const void* block = nullptr;
        std::size_t got = 0;
        la_int64_t at = 0;
        const int read = archive_read_data_block(reader.get(), &block, &got, &at);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) {
          return Failed("the archive is damaged at '" + DovraneShown(name) +
                            "': " + Said(reader.get()),
                        result);
        }
        // A block that does not follow the one before leaves a hole: a
        // sparse member that did not say so in its header.
        if (at < 0 || static_cast<std::uint64_t>(at) != offset) return sparse(name);
        charged += got;
        if (charged > budget) return overBudget(name);
        if (got > 0 &&
            archive_write_data(writer.get(), block, got) != static_cast<la_ssize_t>(got)) {
          return Failed("cannot write '" + DovraneShown(name) + "': " + SaidByDisk(writer.get()),
                        result);
        }
        offset += got;
        result.bytes += got;
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - lastReport >= std::chrono::milliseconds(100)) {
          lastReport = now;
          progress(static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), -1)), total);
        }
      }
      // A member shorter than its header said would be filled to that
      // size as a hole when it is finished.
      if (offset != claimed) {
        return Failed("the archive is damaged: its member '" + DovraneShown(name) + "' holds " +
                          Bytes(offset) + " of the " + Bytes(claimed) + " its header claims",
                      result);
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return Failed("cannot finish '" + DovraneShown(name) + "': " + SaidByDisk(writer.get()),
                    result);
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return Failed("cannot finish unpacking: " + Said(writer.get()), result);
  }
  if (progress) progress(total, total);
  result.ok = true;
  return result;
}

}  // namespace

DovraneUnpacked DovraneUnpackArchive(const std::string& archive, const std::string& destination,
                                     const DovraneUnpackProgress& progress,
                                     const DovraneUnpackLimits& limits) {
  // The reader and the writer are gone when Unpack returns, so the folder
  // is removed after the writer's last changes to it.
  DovraneUnpacked result = Unpack(archive, destination, progress, limits);
  if (!result.ok) {
    RemoveUnpacked(destination);
    result.message += "; nothing of it is kept";
  }
  return result;
}
