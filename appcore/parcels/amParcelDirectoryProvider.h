#ifndef AM_PARCEL_DIRECTORY_PROVIDER_H
#define AM_PARCEL_DIRECTORY_PROVIDER_H

#include "platform/services/nsIDirectoryServiceProvider.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The directory keys the parcel folders fall back on (component
// /apps/parcel/directory;1, found by the directory service through the
// category "xpcom-directory-providers"). "AppParcelDestination" and
// "AppParcelDownload" both answer the folder "Shared Parcels" under the
// folder of "DovraneSharedData", made (0775) when missing. Every answer is
// marked persistent. No state. Main thread.
class amParcelDirectoryProvider final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS

  amParcelDirectoryProvider() = default;

  // NS_ERROR_NULL_POINTER for a null key or result; NS_ERROR_FAILURE for
  // any other key (so the next provider is asked); the directory service's
  // or the file system's failure while finding or making the folder.
  nsresult GetFile(const char* key, bool* persistent, nsIFile** result) override;

 private:
  ~amParcelDirectoryProvider() override = default;
};

#endif
