/*
 * Offers the archives of sent, unexpired parcels through the file service and withdraws them once
 * the tracker no longer backs them. ShareAll starts listening for tracker updates and passes each
 * fitting entry to Share, which checks where the archive lies before it is offered. What is on
 * offer is kept in mShared under the parcel's URI; tracker updates run Review over it, and
 * ParcelOf searches it by file. Close ends both the listening and the sharing, at the latest from
 * the destructor.
 */
#include "host/parcels/dovraneParcelSharing.h"

#include <climits>
#include <cstdlib>
#include <ostream>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amParcelFolderNames.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "host/output/dovraneMessages.h"
#include "host/daemon/dovraneNotificationHub.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/files/amIFileService.h"

namespace {

// Whether the tracker still holds the parcel as a sent one that has not
// expired.
bool StillOffered(amIMetaInfo* store, const std::string& uri) {
  nsCOMPtr<nsISupports> found;
  // Doubt counts as no: a missing store, a missing entry or an unreadable status makes Review
  // withdraw the parcel.
  if (!store || NS_FAILED(store->GetEntry(nsCString(uri), getter_AddRefs(found))) || !found) {
    return false;
  }
  nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
  PRUint16 status = 0;
  return entry && NS_SUCCEEDED(entry->GetEntryStatus(&status)) &&
         status != amIParcelTrackerEntry::STATUS_EXPIRED;
}

// The path with every link resolved; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  // realpath may write up to PATH_MAX bytes, including the end of the string, so the buffer must
  // not be smaller. It also fails for a path that does not exist, which is why
  // CheckInAPackageFolder reads an empty result as a missing archive.
  char resolved[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Expects no slash at the end, as realpath gives it: "/a/b" gives "/a", and "/a" gives "/".
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// NS_OK when the archive lies where the packer puts one: in a package
// folder directly in the archive folder, links resolved; else
// NS_ERROR_FILE_ACCESS_DENIED (NS_ERROR_FILE_NOT_FOUND when it is gone).
// The path comes from parctrack.rdf, and the servant hands whatever it is
// given to anyone who can name it.
nsresult CheckInAPackageFolder(const std::string& archivePath) {
  // The comparisons below use resolved paths on both sides; otherwise a link or ".." could make a
  // place outside the archive folder look like one inside it.
  const std::string archive = RealPath(archivePath);
  if (archive.empty()) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  nsCOMPtr<nsILocalFile> folder;
  nsCString folderPath;
  if (!manager || NS_FAILED(manager->GetArchiveDirectory(getter_AddRefs(folder))) || !folder ||
      NS_FAILED(folder->GetNativePath(folderPath))) {
    return NS_ERROR_NOT_AVAILABLE;
  }
  const std::string root = RealPath(folderPath);
  const std::string package = ParentOf(archive);
  // With the root "/out", an archive directly in it has the root as its package and is refused,
  // and "/out/a/b/x.parc" is refused because the parent of its package is "/out/a". Only a folder
  // one level below the root gets as far as the check of its name.
  if (root.empty() || package == root || ParentOf(package) != root ||
      !amIsPackageFolderName(package.substr(package.rfind('/') + 1))) {
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  return NS_OK;
}

}  // namespace

nsCOMPtr<amIMetaInfo> DovraneTrackerStore() {
  nsCOMPtr<amIParcelManager> manager = do_GetService(AM_PARCELMANAGER_CONTRACTID);
  nsCOMPtr<amIMetaInfo> store;
  // On failure the store stays null: ShareAll then returns an error, while Review withdraws
  // everything.
  if (manager) manager->GetTrackerStore(getter_AddRefs(store));
  return store;
}

DovraneParcelSharing::DovraneParcelSharing(DovraneNotificationHub& notifications)
    : mNotifications(notifications) {}

DovraneParcelSharing::~DovraneParcelSharing() { Close(); }

nsresult DovraneParcelSharing::ShareAll(std::ostream& errors) {
  if (mTicket == 0) {
    // The listener captures this object, so it must be taken off before the object goes, which the
    // destructor does through Close. A ticket of 0 means not listening, and the test above keeps a
    // second ShareAll from listening twice. The listening goes on even if the walk below fails.
    mTicket = mNotifications.Listen(
        [this](const std::string& topic, nsISupports*, const char16_t*) {
          if (topic == kDovraneTrackerUpdatedTopic) Review();
        });
  }
  nsCOMPtr<amIMetaInfo> store = DovraneTrackerStore();
  if (!store) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = store->GetEntries(getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // An entry that cannot be read is not offered; the walk goes on.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next)))) continue;
    nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(next);
    PRUint16 type = 0;
    PRUint16 status = 0;
    // Tested from left to right, so type and status are compared only after their getters have
    // succeeded.
    if (!entry || NS_FAILED(entry->GetEntryType(&type)) ||
        type != amIParcelTrackerEntry::TYPE_SENT || NS_FAILED(entry->GetEntryStatus(&status)) ||
        status == amIParcelTrackerEntry::STATUS_EXPIRED) {
      continue;
    }
    nsCString uri;
    nsString path;
    entry->GetURI(uri);
    entry->GetLocalPath(path);
    const std::string archive = NS_ConvertUTF16toUTF8(path);
    // A parcel that cannot be shared is reported and the walk goes on, so one bad archive does not
    // keep the others from being served. The method still returns NS_OK then, and only the error
    // stream tells of it.
    if ((rv = Share(std::string(uri), archive)) == NS_ERROR_FILE_ACCESS_DENIED) {
      errors << "dovrane: the parcel " << DovraneShown(std::string(uri))
             << " is not served: its archive " << DovraneShown(archive)
             << " lies outside the archive folder" << std::endl;
    } else if (NS_FAILED(rv)) {
      errors << "dovrane: the parcel " << DovraneShown(std::string(uri))
             << " is not served: its archive " << DovraneShown(archive)
             << " cannot be shared (" << NS_ErrorName(rv) << ")" << std::endl;
    }
  }
  return NS_OK;
}

nsresult DovraneParcelSharing::Share(const std::string& uri, const std::string& archivePath) {
  nsresult rv = NS_OK;
  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CONTRACTID, &rv);
  if (!files) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  // Must come before the file service gets the path, as ShareFile is what puts the archive on
  // offer.
  rv = CheckInAPackageFolder(archivePath);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsILocalFile> archive;
  rv = NS_NewNativeLocalFile(nsCString(archivePath), getter_AddRefs(archive));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amISharedFile> shared;
  rv = files->ShareFile(archive, getter_AddRefs(shared));
  if (NS_FAILED(rv)) return rv;
  // Recorded only after the file service has accepted the archive; Review and Close can stop only
  // what is in this map.
  mShared[uri] = shared;
  return NS_OK;
}

std::string DovraneParcelSharing::ParcelOf(amISharedFile* shared) const {
  if (!shared) return {};
  for (const auto& [uri, file] : mShared) {
    // Compared by identity, so only the very object that Share recorded is found; for another one
    // the result is empty.
    if (file.get() == shared) return uri;
  }
  return {};
}

void DovraneParcelSharing::Review() {
  nsCOMPtr<amIMetaInfo> store = DovraneTrackerStore();
  for (auto it = mShared.begin(); it != mShared.end();) {
    bool shared = false;
    // The flag stays false when the call fails, so such a file is withdrawn, like one that is no
    // longer shared.
    it->second->GetShared(&shared);
    if (shared && StillOffered(store, it->first)) {
      ++it;
      continue;
    }
    it->second->StopSharing();
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward itself only for parcels it keeps.
    it = mShared.erase(it);
  }
}

void DovraneParcelSharing::Close() {
  // The listener goes first, so that no update can start a Review that erases from the map while
  // the loop below walks it. A second call finds no ticket and an empty map, so the destructor may
  // follow an explicit Close.
  if (mTicket != 0) {
    mNotifications.Unlisten(mTicket);
    mTicket = 0;
  }
  for (auto& [uri, shared] : mShared) shared->StopSharing();
  mShared.clear();
}
