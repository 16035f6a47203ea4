#ifndef AM_FILE_SERVICE_H
#define AM_FILE_SERVICE_H

#include <memory>

#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amIFileService.h"

class amSharedFileTable;

// The file service (see amIFileService.h), a service.
//
// A file is kept under the file URL of its absolute, lexically normal path
// (symbolic links are not resolved: the archive is served under its own
// name, whatever it points at), so "/a/./b.parc" and "/a/b.parc" are one
// file. GetSharedFile normalises the URL it is given the same way.
//
// Any thread: the table takes its own lock. The objects handed out stay
// valid after the service is gone; StopSharing then only clears their flag.
class amFileService final : public amIFileService {
 public:
  NS_DECL_ISUPPORTS

  amFileService();
  amFileService(const amFileService&) = delete;
  amFileService& operator=(const amFileService&) = delete;

  nsresult ShareFile(nsIFile* file, amISharedFile** shared) override;
  nsresult GetSharedFiles(nsISimpleEnumerator** files) override;
  nsresult GetSharedFile(const nsACString& fileURL, amISharedFile** shared) override;
  nsresult FindSharedFile(const nsACString& folder, const nsACString& name,
                          amISharedFile** shared) override;

 private:
  ~amFileService() override = default;

  std::shared_ptr<amSharedFileTable> mTable;  // the shared files; the files see it weakly
};

// Constructor of the component (class ID AM_FILESERVICE_CID).
// NS_ERROR_NULL_POINTER for a null result, NS_ERROR_NO_AGGREGATION with an
// outer object, NS_ERROR_OUT_OF_MEMORY, NS_NOINTERFACE.
nsresult amFileService_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
