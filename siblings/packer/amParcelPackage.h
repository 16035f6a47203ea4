#ifndef AM_PARCEL_PACKAGE_H
#define AM_PARCEL_PACKAGE_H

#include <memory>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/packer/amIParcelPackage.h"
#include "siblings/packer/internal/amPackRun.h"

// The package of one packing run (see amIParcelPackage.h and
// amIParcelPacker.h). Pending from its making until Finish; everything but
// Control() belongs to the thread the run reports to.
class amParcelPackage final : public amIParcelPackage,
                              public amIParcelPackageFolder,
                              public nsIRequest {
 public:
  NS_DECL_ISUPPORTS

  // `requestName` is unique per run; `parcelName` is the mapped name;
  // `folderPath` the package folder the run makes.
  amParcelPackage(nsCString requestName, nsCString parcelName, nsCString folderPath);
  amParcelPackage(const amParcelPackage&) = delete;
  amParcelPackage& operator=(const amParcelPackage&) = delete;

  // amIParcelPackage
  nsresult GetParcelName(nsACString& name) override;
  nsresult GetArchiveFile(nsIFile** archive) override;
  nsresult GetFileCount(PRUint32* count) override;
  nsresult GetTotalSize(PRInt64* size) override;
  nsresult GetArchiveDigest(nsACString& digest) override;
  nsresult GetSkippedFiles(nsISimpleEnumerator** files) override;
  nsresult GetFailedFile(nsIFile** file) override;
  nsresult GetFailureText(nsACString& text) override;

  // amIParcelPackageFolder
  nsresult GetPackageFolder(nsIFile** folder) override;

  // nsIRequest
  nsresult GetName(nsACString& name) override;
  nsresult IsPending(bool* pending) override;
  nsresult GetStatus(nsresult* status) override;
  nsresult Cancel(nsresult status) override;
  nsresult Suspend() override;
  nsresult Resume() override;
  nsresult GetLoadGroup(nsISupports** loadGroup) override;
  nsresult SetLoadGroup(nsISupports* loadGroup) override;
  nsresult GetLoadFlags(std::uint32_t* flags) override;
  nsresult SetLoadFlags(std::uint32_t flags) override;

  // What the run looks at; any thread.
  const std::shared_ptr<amPackControl>& Control() const { return mControl; }
  bool Pending() const { return mPending; }
  // Ends the request with the run's outcome. A Cancel that came before
  // wins over a run that had just succeeded: its archive is removed.
  // Answers the request's final status.
  nsresult Finish(amPackOutcome outcome);

 private:
  ~amParcelPackage() override = default;

  bool Succeeded() const { return !mPending && NS_SUCCEEDED(mOutcome.mStatus); }

  const nsCString mRequestName;        // unique per run
  const nsCString mParcelName;         // mapped, as the archive is named
  const nsCString mFolderPath;         // the package folder of the run
  std::shared_ptr<amPackControl> mControl;  // shared with the run
  bool mPending = true;                // until Finish
  amPackOutcome mOutcome;              // valid once not pending
  nsCOMPtr<nsISupports> mLoadGroup;    // kept only
  std::uint32_t mLoadFlags = LOAD_NORMAL;
};

#endif
