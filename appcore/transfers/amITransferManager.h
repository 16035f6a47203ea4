#ifndef AM_I_TRANSFER_MANAGER_H
#define AM_I_TRANSFER_MANAGER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIMetaInfo;
class amITransfer;
class amITransferProgressListener;
class nsISupportsArray;
class nsITimerCallback;
class nsIURI;
class nsIWebBrowserPersist;

// {48c29f58-33a4-4e07-b7b9-db12c2567ad3}
#define AM_ITRANSFERMANAGER_IID \
  { 0x48c29f58, 0x33a4, 0x4e07, { 0xb7, 0xb9, 0xdb, 0x12, 0xc2, 0x56, 0x7a, 0xd3 } }

// The service that owns every download and upload: the store transfers.rdf
// and the live transfers that run or wait for a retry. Operations that name
// a transfer take its URI (the spec of the target it was added with) and
// answer NS_ERROR_FAILURE when the manager holds no such transfer. Out
// references are new references; NS_ERROR_NULL_POINTER for a null out
// pointer. Slot order fixed. Main thread.
class amITransferManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ITRANSFERMANAGER_IID)

  // The listener that hears the progress of every live transfer, through an
  // asynchronous proxy bound to the thread that set it; null clears it.
  virtual nsresult GetListener(amITransferProgressListener** listener) = 0;
  virtual nsresult SetListener(amITransferProgressListener* listener) = 0;
  // An object that hears every tick of the manager's one-second timer.
  virtual nsresult GetTimerCallback(nsITimerCallback** callback) = 0;
  virtual nsresult SetTimerCallback(nsITimerCallback* callback) = 0;
  // Whether some stored transfer is finished, failed or cancelled.
  //   NS_ERROR_FAILURE  no store
  virtual nsresult GetCanCleanUp(bool* canCleanUp) = 0;
  // Downloads neither finished nor cancelled, as counted by the last scan.
  virtual nsresult GetIncompleteDownloadCount(PRUint32* count) = 0;
  virtual nsresult GetActiveTransferCount(PRUint32* count) = 0;
  // A new array of the running transfers (amITransfer objects).
  virtual nsresult GetActiveTransfers(nsISupportsArray** transfers) = 0;
  // The store of transfers.rdf; its entries are amITransferInfo records.
  virtual nsresult GetTransferStore(amIMetaInfo** store) = 0;
  // Records and starts a transfer of `type` (256 download, 512 upload) from
  // `source` to `target`; `metaInfoName` names the parcel it belongs to.
  // Starting the persist, when one is given, is the caller's business.
  //   NS_ERROR_FAILURE  another type
  virtual nsresult AddTransfer(nsIURI* source, nsIURI* target, PRInt16 type,
                               const nsACString& metaInfoName, const nsAString& displayName,
                               nsISupports* mimeInfo, nsIWebBrowserPersist* persist,
                               amITransfer** transfer) = 0;
  // The live transfer (running first, then waiting); null and
  // NS_ERROR_FAILURE when there is none.
  virtual nsresult GetTransfer(const nsACString& uri, amITransfer** transfer) = 0;
  virtual nsresult CancelTransfer(const nsACString& uri) = 0;
  // Forgets the stored record (a running transfer is not stopped).
  virtual nsresult RemoveTransfer(const nsACString& uri) = 0;
  virtual nsresult PauseTransfer(const nsACString& uri) = 0;
  virtual nsresult ResumeTransfer(const nsACString& uri) = 0;
  virtual nsresult RetryTransfer(const nsACString& uri) = 0;
  // Removes the finished, failed and cancelled records from the store.
  virtual nsresult CleanUp() = 0;
  // Copies the live progress of the running transfers into the store.
  virtual nsresult SaveTransferProgress() = 0;
};

#endif
