#include "siblings/packer/amParcelPackage.h"

#include <filesystem>
#include <new>
#include <utility>
#include <vector>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/io/nsIFile.h"

namespace {

nsresult NewFile(const nsCString& path, nsIFile** file) {
  nsCOMPtr<nsILocalFile> local;
  nsresult rv = NS_NewNativeLocalFile(path, getter_AddRefs(local));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> result = local.get();
  result.forget(file);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(amParcelPackage, amIParcelPackage, amIParcelPackageFolder, nsIRequest)

amParcelPackage::amParcelPackage(nsCString requestName, nsCString parcelName,
                                 nsCString folderPath)
    : mRequestName(std::move(requestName)),
      mParcelName(std::move(parcelName)),
      mFolderPath(std::move(folderPath)),
      mControl(std::make_shared<amPackControl>()) {}

nsresult amParcelPackage::GetPackageFolder(nsIFile** folder) {
  if (!folder) return NS_ERROR_NULL_POINTER;
  *folder = nullptr;
  return NewFile(mFolderPath, folder);
}

nsresult amParcelPackage::Finish(amPackOutcome outcome) {
  // A second Finish changes nothing and answers the status of the first.
  if (!mPending) return mOutcome.mStatus;
  // Only a successful run is turned into a cancelled one; a run that failed keeps its own status
  // and text even if a Cancel came in. The whole folder is removed, and the error_code overload
  // keeps a file system error there from throwing, so the request still ends.
  if (mControl->IsCanceled() && NS_SUCCEEDED(outcome.mStatus)) {
    std::error_code ec;
    std::filesystem::remove_all(outcome.mFolderPath, ec);
    amPackOutcome canceled;
    canceled.mStatus = mControl->CancelStatus();
    canceled.mFailureText = "packing was cancelled";
    outcome = std::move(canceled);
  }
  mOutcome = std::move(outcome);
  mPending = false;
  return mOutcome.mStatus;
}

// --- amIParcelPackage -------------------------------------------------------

nsresult amParcelPackage::GetParcelName(nsACString& name) {
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  name = mParcelName;
  return NS_OK;
}

nsresult amParcelPackage::GetArchiveFile(nsIFile** archive) {
  if (!archive) return NS_ERROR_NULL_POINTER;
  *archive = nullptr;
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  return NewFile(mOutcome.mArchivePath, archive);
}

nsresult amParcelPackage::GetFileCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  *count = mOutcome.mFileCount;
  return NS_OK;
}

nsresult amParcelPackage::GetTotalSize(PRInt64* size) {
  if (!size) return NS_ERROR_NULL_POINTER;
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  *size = mOutcome.mArchiveSize;
  return NS_OK;
}

nsresult amParcelPackage::GetArchiveDigest(nsACString& digest) {
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  digest = mOutcome.mDigest;
  return NS_OK;
}

nsresult amParcelPackage::GetSkippedFiles(nsISimpleEnumerator** files) {
  if (!files) return NS_ERROR_NULL_POINTER;
  *files = nullptr;
  if (!Succeeded()) return NS_ERROR_NOT_AVAILABLE;
  std::vector<nsCOMPtr<nsISupports>> elements;
  try {
    // One path that cannot be made into a file fails the whole call; the elements gathered so far
    // are released with the vector, and the caller is left with null.
    for (const std::string& path : mOutcome.mSkipped) {
      nsCOMPtr<nsIFile> file;
      nsresult rv = NewFile(path, getter_AddRefs(file));
      if (NS_FAILED(rv)) return rv;
      elements.emplace_back(file.get());
    }
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_NewArrayEnumerator(std::move(elements), files);
}

nsresult amParcelPackage::GetFailedFile(nsIFile** file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  *file = nullptr;
  if (mPending || NS_SUCCEEDED(mOutcome.mStatus) || mOutcome.mFailedPath.empty()) return NS_OK;
  return NewFile(mOutcome.mFailedPath, file);
}

nsresult amParcelPackage::GetFailureText(nsACString& text) {
  text = mPending ? nsCString() : mOutcome.mFailureText;
  return NS_OK;
}

// --- nsIRequest -------------------------------------------------------------

nsresult amParcelPackage::GetName(nsACString& name) {
  name = mRequestName;
  return NS_OK;
}

nsresult amParcelPackage::IsPending(bool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  *pending = mPending;
  return NS_OK;
}

nsresult amParcelPackage::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  // A cancelled request reports its cancel status at once, though IsPending stays true until
  // Finish.
  if (!mPending) {
    *status = mOutcome.mStatus;
  } else {
    *status = mControl->IsCanceled() ? mControl->CancelStatus() : NS_OK;
  }
  return NS_OK;
}

nsresult amParcelPackage::Cancel(nsresult status) {
  // A success code is refused because Finish passes the cancel status on as the final one: the
  // request would read as succeeded although its folder had been removed.
  if (NS_SUCCEEDED(status)) return NS_ERROR_INVALID_ARG;
  if (mPending) mControl->Cancel(status);
  return NS_OK;
}

nsresult amParcelPackage::Suspend() {
  if (mPending) mControl->Suspend();
  return NS_OK;
}

nsresult amParcelPackage::Resume() {
  if (!mPending) return NS_OK;
  return mControl->Resume();
}

nsresult amParcelPackage::GetLoadGroup(nsISupports** loadGroup) {
  if (!loadGroup) return NS_ERROR_NULL_POINTER;
  // The temporary takes a reference of its own and hands that one to the caller; the member keeps
  // its own.
  nsCOMPtr<nsISupports>(mLoadGroup).forget(loadGroup);
  return NS_OK;
}

nsresult amParcelPackage::SetLoadGroup(nsISupports* loadGroup) {
  mLoadGroup = loadGroup;
  return NS_OK;
}

nsresult amParcelPackage::GetLoadFlags(std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mLoadFlags;
  return NS_OK;
}

nsresult amParcelPackage::SetLoadFlags(std::uint32_t flags) {
  mLoadFlags = flags;
  return NS_OK;
}
