// Receiving: where a picked-up parcel goes, and its pending tracker entry.

#include <prtime.h>

#include <new>
#include <string>
#include <string_view>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelFolderNames.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelPickupFiles.h"
#include "appcore/parcels/amParcelTrackerDataSource.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsClock.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// The name of the parcel's folder: the file name cut before its first
// ".part", else before its first ".parc". False when it holds neither.
bool BaseNameOf(std::string_view fileName, std::string& base) {
  std::size_t cut = fileName.find(".part");
  if (cut == std::string_view::npos) cut = fileName.find(".parc");
  if (cut == std::string_view::npos) return false;
  base = fileName.substr(0, cut);
  return true;
}

// The first file entry of a pointer.
nsresult FirstPointerEntry(amIMetaInfoPointer* pointer, nsCOMPtr<amIMetaInfoPointerEntry>& first) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = pointer->GetEntries(getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (entries && NS_SUCCEEDED(rv = entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = entries->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    if (!next) break;
    first = do_QueryInterface(next);
    if (first) return NS_OK;
  }
  return rv;
}

}  // namespace

nsresult amParcelManager::MakePickupFile(const nsACString& fileName, nsIFile** file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  *file = nullptr;
  // The name comes from a stranger's slip: it may only name a file in the
  // new folder.
  if (!amIsSafePickupFileName(fileName)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  std::string base;
  if (!BaseNameOf(fileName, base)) return NS_ERROR_FAILURE;

  nsCOMPtr<nsILocalFile> downloads;
  nsresult rv = GetDownloadDirectory(getter_AddRefs(downloads));
  if (NS_FAILED(rv)) return rv;
  if (!downloads) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> result;
  rv = downloads->Clone(getter_AddRefs(result));
  if (NS_FAILED(rv)) return rv;
  rv = result->AppendNative(amDatedPickupFolderName(NS_Now(), base));
  if (NS_FAILED(rv)) return rv;
  rv = result->AppendNative(fileName);
  if (NS_FAILED(rv)) return rv;
  result.forget(file);
  return NS_OK;
}

amIParcelTrackerEntry* amParcelManager::FindPendingByParcelURL(const nsACString& parcelURL) const {
  for (const PendingPickup& pending : mPendingPickups) {
    nsCOMPtr<nsIURL> target;
    nsCString spec;
    if (NS_SUCCEEDED(pending.mEntry->GetActivityTarget(getter_AddRefs(target))) && target &&
        NS_SUCCEEDED(target->GetSpec(spec)) && spec == parcelURL) {
      return pending.mEntry;
    }
  }
  return nullptr;
}

nsresult amParcelManager::TrackPickedUpParcel(amIMetaInfoPointer* pointer,
                                              amIParcelTrackerEntry** entry) {
  if (!pointer || !entry) return NS_ERROR_NULL_POINTER;
  *entry = nullptr;

  nsCOMPtr<nsIURI> location;
  nsresult rv = pointer->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  if (!location) return NS_ERROR_FAILURE;
  nsCString spec;
  rv = location->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfoPointerEntry> first;
  rv = FirstPointerEntry(pointer, first);
  if (NS_FAILED(rv)) return rv;
  nsCString fileName;
  if (first) {
    rv = first->GetFilename(fileName);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIURL> parcelURL;
  rv = MakeParcelURL(spec, fileName, getter_AddRefs(parcelURL));
  if (NS_FAILED(rv)) return rv;
  nsCString parcelSpec;
  rv = parcelURL->GetSpec(parcelSpec);
  if (NS_FAILED(rv)) return rv;

  // The same parcel picked up again while its download is pending goes on
  // in the same folder.
  if (amIParcelTrackerEntry* pending = FindPendingByParcelURL(parcelSpec)) {
    nsCOMPtr<amIParcelTrackerEntry>(pending).forget(entry);
    return NS_OK;
  }

  nsCOMPtr<amParcelTrackerEntry> created = new (std::nothrow) amParcelTrackerEntry();
  if (!created) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIFile> download;
  rv = MakePickupFile(fileName, getter_AddRefs(download));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> folder;
  rv = ClaimPickupFolder(download, folder);
  if (NS_FAILED(rv)) return rv;
  // Until the pickup is made, the folder made for it goes again on any
  // failure: it would otherwise block its minute's name for nothing.
  struct RemovedUnlessKept {
    nsCOMPtr<nsIFile> folder;
    ~RemovedUnlessKept() {
      if (folder) folder->Remove(true);
    }
  } made{folder};
  nsString downloadPath;
  rv = download->GetPath(downloadPath);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> stubFile;
  rv = amPickupStubFile(download, getter_AddRefs(stubFile));
  if (NS_FAILED(rv)) return rv;
  nsCString stubURI;
  rv = NS_GetURLSpecFromFile(stubFile, stubURI);
  if (NS_FAILED(rv)) return rv;

  created->SetURI(stubURI);
  created->SetEntryType(amIParcelTrackerEntry::TYPE_PICKED_UP);
  created->SetActivityDate(NS_Now());
  created->SetActivityTarget(parcelURL);
  created->SetLocalPath(downloadPath);
  nsCOMPtr<amIParcelTrackerEntry> face = static_cast<amIParcelTrackerEntry*>(created.get());
  nsCOMPtr<amIParcelTrackerEntry>(face).forget(entry);

  nsCOMPtr<nsIRDFDataSource> dataSource;
  rv = GetTrackerDataSource(getter_AddRefs(dataSource));
  if (NS_SUCCEEDED(rv)) {
    mPendingPickups.push_back({face, pointer});
    rv = mTrackerDataSource->TrackParcelAndSaveStub(face, pointer);
  }
  if (NS_FAILED(rv)) {
    // A pickup whose stub could not be written is no pickup: it must not
    // be resumed.
    std::erase_if(mPendingPickups,
                  [&face](const PendingPickup& pending) { return pending.mEntry == face; });
    return rv;
  }
  made.folder = nullptr;
  PersistPendingPickup(face, pointer);
  return NS_OK;
}

nsresult amParcelManager::ClaimPickupFolder(nsCOMPtr<nsIFile>& download,
                                            nsCOMPtr<nsIFile>& folder) {
  nsCOMPtr<nsIFile> dated;
  nsresult rv = download->GetParent(getter_AddRefs(dated));
  if (NS_FAILED(rv)) return rv;
  if (!dated) return NS_ERROR_FAILURE;
  nsCString datedName;
  rv = dated->GetNativeLeafName(datedName);
  if (NS_FAILED(rv)) return rv;
  nsCString fileName;
  rv = download->GetNativeLeafName(fileName);
  if (NS_FAILED(rv)) return rv;
  // Made here rather than found: a folder that exists is another parcel's
  // (a pickup of another slip of the same name in the same minute, or this
  // slip's own finished one), and the next number is tried, as unpacking
  // does.
  for (int number = 1; number <= kMaxPickupFolderTries; ++number) {
    rv = dated->SetNativeLeafName(nsCString(amNumberedFolderName(datedName, number)));
    if (NS_FAILED(rv)) return rv;
    rv = dated->Create(nsIFile::DIRECTORY_TYPE, kPickupFolderPermissions);
    if (rv == NS_ERROR_FILE_ALREADY_EXISTS) continue;
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIFile> file;
    rv = dated->Clone(getter_AddRefs(file));
    if (NS_SUCCEEDED(rv)) rv = file->AppendNative(fileName);
    if (NS_FAILED(rv)) {
      dated->Remove(true);
      return rv;
    }
    download = file;
    folder = dated;
    return NS_OK;
  }
  return NS_ERROR_FILE_ALREADY_EXISTS;
}
