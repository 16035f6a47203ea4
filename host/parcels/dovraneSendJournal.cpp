#include "host/parcels/dovraneSendJournal.h"

#include "platform/fs/nsFileErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <system_error>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amParcelFolderNames.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "host/output/dovraneMessages.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsFolders.h"
#include "platform/io/nsIFile.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"

namespace {

namespace fs = std::filesystem;

std::string JournalLeafOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The path with its links and dots resolved as far as it exists, so that
// two spellings of one folder compare equal.
std::string JournalComparable(const std::string& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

}  // namespace

std::string DovraneSendJournalFolder(const std::string& profileDir) {
  return profileDir + (profileDir.empty() || profileDir.back() != '/' ? "/" : "") + "sending";
}

bool DovraneNoteSend(const std::string& profileDir, const std::string& packageFolder) {
  const std::string leaf = JournalLeafOf(packageFolder);
  if (!amIsPackageFolderName(leaf)) return false;
  const std::string folder = DovraneSendJournalFolder(profileDir);
  if (NS_FAILED(NS_CreateFolders(folder, 0700))) return false;
  const std::string note = folder + "/" + leaf;
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  // The name is the note: the folder that holds it goes to the disk, so
  // that a power cut does not keep the package folder and lose its note.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  const bool kept = ::fsync(folderFd) == 0;
  ::close(folderFd);
  return kept;
}

void DovraneForgetSend(const std::string& profileDir, const std::string& packageFolder) {
  const std::string leaf = JournalLeafOf(packageFolder);
  if (!amIsPackageFolderName(leaf)) return;
  ::unlink((DovraneSendJournalFolder(profileDir) + "/" + leaf).c_str());
}

std::size_t DovraneSweepSendJournal(const std::string& profileDir,
                                    const std::string& archiveFolder,
                                    const std::function<bool(const std::string&)>& isTracked,
                                    std::ostream& errors) {
  const std::string journal = DovraneSendJournalFolder(profileDir);
  std::error_code ec;
  std::vector<std::string> notes;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    notes.push_back(it->path().filename().string());
  }
  if (notes.empty() || archiveFolder.empty()) return 0;
  std::size_t removed = 0;
  std::uintmax_t bytes = 0;
  for (const std::string& leaf : notes) {
    const std::string note = journal + "/" + leaf;
    const std::string folder = archiveFolder + (archiveFolder.back() == '/' ? "" : "/") + leaf;
    struct stat info {};
    // A note of another name, or a name that is no folder of its own (a
    // link, a file), is dropped and nothing else is touched.
    if (amIsPackageFolderName(leaf) && ::lstat(folder.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && !isTracked(folder)) {
      std::uintmax_t size = 0;
      for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) size += it->file_size(sizeError);
      }
      ec.clear();
      fs::remove_all(folder, ec);
      if (ec) {
        errors << "dovrane: the package folder " << DovraneShown(folder)
               << " of a send that was cut short cannot be removed: " << NS_SystemErrorText(ec.value())
               << std::endl;
        continue;
      }
      ++removed;
      bytes += size;
    }
    ::unlink(note.c_str());
  }
  if (removed > 0) {
    errors << "dovrane: removed " << removed
           << (removed == 1 ? " package folder" : " package folders") << " (" << bytes
           << " bytes) of sends that were cut short before their parcel was tracked"
           << std::endl;
  }
  return removed;
}

std::size_t DovraneSweepUnfinishedSends(const std::string& profileDir, std::ostream& errors) {
  std::error_code ec;
  if (fs::is_empty(DovraneSendJournalFolder(profileDir), ec) || ec) return 0;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  nsCOMPtr<nsILocalFile> archive;
  nsCString archivePath;
  nsCOMPtr<amIMetaInfo> store;
  nsCOMPtr<nsISimpleEnumerator> entries;
  // A stand-in for a tracker that could not be read holds no entry, which
  // would make every noted folder look untracked: the notes wait for a run
  // that can read it.
  bool inMemory = true;
  if (!manager || NS_FAILED(manager->GetTrackerInMemory(&inMemory)) || inMemory ||
      NS_FAILED(manager->GetArchiveDirectory(getter_AddRefs(archive))) || !archive ||
      NS_FAILED(archive->GetNativePath(archivePath)) ||
      NS_FAILED(manager->GetTrackerStore(getter_AddRefs(store))) || !store ||
      NS_FAILED(store->GetEntries(getter_AddRefs(entries))) || !entries) {
    return 0;
  }
  // The folder of every tracked parcel's archive, whatever its kind and
  // state: a folder some entry names is never removed.
  std::set<std::string> tracked;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) return 0;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    nsString path;
    if (!entry || NS_FAILED(entry->GetLocalPath(path))) return 0;
    const std::string local = NS_ConvertUTF16toUTF8(path);
    if (!local.empty()) tracked.insert(JournalComparable(fs::path(local).parent_path().string()));
  }
  return DovraneSweepSendJournal(
      profileDir, archivePath,
      [&tracked](const std::string& folder) {
        return tracked.count(JournalComparable(folder)) > 0;
      },
      errors);
}
