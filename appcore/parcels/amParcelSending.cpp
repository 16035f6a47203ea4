// Sending: the stub beside a packed archive, its pickup slip, and the sent
// parcel's tracker entry.

#include <new>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amMetaInfoBase.h"
#include "appcore/metainf/amParcelQuery.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/parcels/amParcelLog.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelTrackerDataSource.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIRequest.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsClock.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/packer/amIParcelPackage.h"

namespace {

constexpr PRUint32 kDefaultLifetimeDays = 7;

// The package's folder: the archive itself when it is a folder, else the
// folder it lies in.
nsresult PackageFolder(nsIFile* archive, nsCOMPtr<nsIFile>& folder) {
  bool isDirectory = false;
  if (NS_SUCCEEDED(archive->IsDirectory(&isDirectory)) && isDirectory) {
    return archive->Clone(getter_AddRefs(folder));
  }
  nsresult rv = archive->GetParent(getter_AddRefs(folder));
  if (NS_FAILED(rv)) return rv;
  return folder ? NS_OK : NS_ERROR_FAILURE;
}

// `folder` + `leaf`, as a new file.
nsresult FileIn(nsIFile* folder, const nsACString& leaf, nsCOMPtr<nsIFile>& file) {
  nsresult rv = folder->Clone(getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  return file->AppendNative(leaf);
}

// The package's parcel name and archive, and the file NAME + `extension`
// in the package's folder (where the stub and the slip go).
nsresult PackageFile(amIParcelPackage* package, const char* extension, nsCString& name,
                     nsCOMPtr<nsIFile>& archive, nsCOMPtr<nsIFile>& file) {
  nsresult rv = package->GetParcelName(name);
  if (NS_FAILED(rv)) return rv;
  rv = package->GetArchiveFile(getter_AddRefs(archive));
  if (NS_FAILED(rv)) return rv;
  if (!archive) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIFile> folder;
  rv = PackageFolder(archive, folder);
  if (NS_FAILED(rv)) return rv;
  return FileIn(folder, name + extension, file);
}

nsresult RequestName(amIParcelPackage* package, nsACString& name) {
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  if (!request) return NS_ERROR_FAILURE;
  return request->GetName(name);
}

}  // namespace

nsresult amParcelManager::MakeParcelURL(const nsACString& spec, const nsACString& parcelId,
                                        nsIURL** url) {
  if (!url) return NS_ERROR_NULL_POINTER;
  *url = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIURL> result = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!result) return NS_ERROR_FAILURE;
  rv = result->SetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  // Escaped as the stub names its members, so the parcel URL of a file is
  // the URI of its member in the stub.
  rv = result->SetQuery(amParcelQuery(parcelId));
  if (NS_FAILED(rv)) return rv;
  result.forget(url);
  return NS_OK;
}

nsresult amParcelManager::CreateParcelStub(amIParcelPackage* package, PRUint32 lifetimeDays,
                                           amIStubMetaInfo** stub) {
  if (!package || !stub) return NS_ERROR_NULL_POINTER;
  *stub = nullptr;
  if (!mMetaInfoService) return NS_ERROR_FAILURE;

  nsCString name;
  nsCOMPtr<nsIFile> archive;
  nsCOMPtr<nsIFile> stubFile;
  nsresult rv = PackageFile(package, ".stub", name, archive, stubFile);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!locator) return NS_ERROR_FAILURE;
  nsCString servant;
  rv = locator->GetLocalServantId(servant);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIFile> archiveFolder;
  rv = archive->GetParent(getter_AddRefs(archiveFolder));
  if (NS_FAILED(rv)) return rv;
  if (!archiveFolder) return NS_ERROR_FAILURE;
  nsCString folderName;
  rv = archiveFolder->GetNativeLeafName(folderName);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> location = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!location) return NS_ERROR_FAILURE;
  rv = location->SetSpec("pickup://" + servant + "/" + folderName + "/" + name + ".stub");
  if (NS_FAILED(rv)) return rv;

  nsCString requestName;
  rv = RequestName(package, requestName);
  if (NS_FAILED(rv)) return rv;

  // A stub made for this very package earlier in this run gives way to the
  // new one; a stub file of anything else is never replaced.
  bool exists = false;
  if (mPickupRequests.count(requestName) && NS_SUCCEEDED(stubFile->Exists(&exists)) && exists) {
    stubFile->Remove(false);
  }
  nsCOMPtr<amIMetaInfo> created;
  rv = mMetaInfoService->CreateMetaInfo(nsCString(kManagerStubVocabularyURI), location, stubFile,
                                        getter_AddRefs(created));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIStubMetaInfo> result = do_QueryInterface(created);
  if (!result) return NS_ERROR_FAILURE;

  nsString archiveName;
  rv = archive->GetLeafName(archiveName);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> archiveURL;
  rv = NS_NewFileURI(getter_AddRefs(archiveURL), archive);
  if (NS_FAILED(rv)) return rv;
  PRInt64 totalSize = 0;
  rv = package->GetTotalSize(&totalSize);
  if (NS_FAILED(rv)) return rv;
  PRUint32 fileCount = 0;
  rv = package->GetFileCount(&fileCount);
  if (NS_FAILED(rv)) return rv;
  // The archive's digest travels with the stub, so the recipient can check
  // what arrives; a package that has none gives an empty fingerprint.
  nsCString digest;
  if (NS_FAILED(package->GetArchiveDigest(digest))) digest.clear();
  const PRTime now = NS_Now();
  const PRTime expires = now + static_cast<PRTime>(lifetimeDays) * kDay;
  rv = result->AddFile(archiveName, archiveURL,
                       static_cast<PRInt32>(static_cast<PRUint32>(totalSize)), now, expires, digest,
                       static_cast<PRInt32>(fileCount));
  if (NS_FAILED(rv)) return rv;
  // AddFile does not tell whether its write reached the disk, and a stub
  // file without the archive's entry names no parcel.
  nsCOMPtr<amIMetaInfoStorage> stored = do_QueryInterface(result);
  if (!stored) return NS_ERROR_FAILURE;
  rv = stored->Flush();
  if (NS_FAILED(rv)) return rv;

  mPickupRequests[requestName] = result;
  result.forget(stub);
  return NS_OK;
}

nsresult amParcelManager::StubOfPackage(amIParcelPackage* package, nsCOMPtr<amIStubMetaInfo>& stub,
                                        nsACString& requestName) {
  nsresult rv = RequestName(package, requestName);
  if (NS_FAILED(rv)) return rv;
  auto found = mPickupRequests.find(requestName);
  if (found != mPickupRequests.end()) {
    stub = found->second;
    return NS_OK;
  }
  return CreateParcelStub(package, kDefaultLifetimeDays, getter_AddRefs(stub));
}

nsresult amParcelManager::CreatePickupSlip(amIParcelPackage* package,
                                           amIMetaInfoPointer** pointer) {
  if (!package || !pointer) return NS_ERROR_NULL_POINTER;
  *pointer = nullptr;
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  if (!request) return NS_ERROR_FAILURE;
  nsCOMPtr<amIStubMetaInfo> stub;
  nsCString requestName;
  nsresult rv = StubOfPackage(package, stub, requestName);
  if (NS_FAILED(rv)) return rv;

  nsCString name;
  nsCOMPtr<nsIFile> archive;
  nsCOMPtr<nsIFile> slipFile;
  rv = PackageFile(package, ".slip", name, archive, slipFile);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amIMetaInfoPointer> result;
  rv = stub->GetPointer(getter_AddRefs(result));
  if (NS_FAILED(rv)) return rv;
  // The slip carries the check of its pointer, so that the recipient's
  // program tells a slip that was changed on its way (a mistyped character)
  // from the one sent, and can often name and mend the change.
  nsCOMPtr<amStubMetaInfoPointer> checked = do_QueryInterface(result);
  if (checked) {
    rv = checked->AttachChecksum();
    if (NS_FAILED(rv)) return rv;
  }
  // The caller tells the user where the slip is: a slip that was not
  // written is a failure, not a success.
  rv = result->SavePickupSlip(slipFile);
  if (NS_FAILED(rv)) {
    AM_PARCEL_LOG(gParcelManagerLog, PR_LOG_WARNING, "parctrack: the slip of %s not saved: %s",
                  name.c_str(), NS_ErrorName(rv));
    return rv;
  }
  result.forget(pointer);
  return NS_OK;
}

nsresult amParcelManager::TrackSentParcel(amIParcelPackage* package, nsACString& uri) {
  if (!package) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRequest> request = do_QueryInterface(package);
  if (!request) return NS_ERROR_FAILURE;
  if (!mTrackerStore) return NS_ERROR_FAILURE;
  nsCOMPtr<amIStubMetaInfo> stub;
  nsCString requestName;
  nsresult rv = StubOfPackage(package, stub, requestName);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIURL> location;
  rv = stub->GetLocation(getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;
  if (!location) return NS_ERROR_FAILURE;
  nsCString locationSpec;
  rv = location->GetSpec(locationSpec);
  if (NS_FAILED(rv)) return rv;
  nsCString filePath;
  rv = location->GetFilePath(filePath);
  if (NS_FAILED(rv)) return rv;
  // A ";" in the stub's name starts the URL's parameter; it is part of the
  // name all the same.
  nsCString param;
  if (NS_SUCCEEDED(location->GetParam(param)) && !param.empty()) filePath += ";" + param;

  // "/FOLDER/NAME.stub" of the pickup address, found again under the
  // archive folder: the package folder lies directly in it.
  nsCOMPtr<nsILocalFile> archiveFolder;
  rv = GetArchiveDirectory(getter_AddRefs(archiveFolder));
  if (NS_FAILED(rv)) return rv;
  if (!archiveFolder) return NS_ERROR_FAILURE;
  nsCString relative = NS_UnescapeURL(filePath.empty() ? filePath : filePath.substr(1));
  nsCOMPtr<nsIFile> stubFile;
  rv = archiveFolder->Clone(getter_AddRefs(stubFile));
  if (NS_FAILED(rv)) return rv;
  rv = stubFile->AppendRelativeNativePath(relative);
  if (NS_FAILED(rv)) return rv;
  bool exists = false;
  rv = stubFile->Exists(&exists);
  if (NS_FAILED(rv)) return rv;
  if (!exists) return NS_ERROR_FILE_NOT_FOUND;

  nsCString name;
  rv = package->GetParcelName(name);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURL> parcelURL;
  rv = MakeParcelURL(locationSpec, name + ".parc", getter_AddRefs(parcelURL));
  if (NS_FAILED(rv)) return rv;
  nsCString stubURI;
  rv = NS_GetURLSpecFromFile(stubFile, stubURI);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> archive;
  rv = package->GetArchiveFile(getter_AddRefs(archive));
  if (NS_FAILED(rv)) return rv;
  if (!archive) return NS_ERROR_FAILURE;
  nsString archivePath;
  rv = archive->GetPath(archivePath);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<amParcelTrackerEntry> entry = new (std::nothrow) amParcelTrackerEntry();
  if (!entry) return NS_ERROR_OUT_OF_MEMORY;
  entry->SetURI(stubURI);
  entry->SetEntryType(amIParcelTrackerEntry::TYPE_SENT);
  entry->SetActivityDate(NS_Now());
  entry->SetActivityTarget(parcelURL);
  entry->SetLocalPath(archivePath);

  // Made before the entry is stored: a data source made afterwards would
  // load the new parcel from the store as well as being handed it.
  nsCOMPtr<nsIRDFDataSource> dataSource;
  rv = GetTrackerDataSource(getter_AddRefs(dataSource));
  if (NS_FAILED(rv)) return rv;
  rv = mTrackerStore->PutEntry(static_cast<amIParcelTrackerEntry*>(entry.get()));
  if (NS_FAILED(rv)) return rv;
  uri = stubURI;
  return mTrackerDataSource->TrackParcel(entry, stub);
}
