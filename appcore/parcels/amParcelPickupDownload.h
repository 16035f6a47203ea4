#ifndef AM_PARCEL_PICKUP_DOWNLOAD_H
#define AM_PARCEL_PICKUP_DOWNLOAD_H

#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelManager.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "appcore/transfers/amITransferManager.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/xpcom/nsStringTypes.h"

// Stops the download of a picked-up parcel and forgets its record in
// transfers.rdf, so that no later run starts it again. Plain interface calls
// only, so that the library and the program end a pickup's download the
// same way. Best effort: a download that is not running, or not stored,
// is simply not there to stop. Main thread.
inline void amForgetPickupDownload(amIParcelManager* parcels, amIParcelTrackerEntry* entry) {
  nsCOMPtr<amITransferManager> transfers = do_GetService(AM_TRANSFERMANAGER_CID);
  nsCString fileURL;
  if (!parcels || !entry || !transfers || NS_FAILED(parcels->GetEntryFileURLSpec(entry, fileURL))) {
    return;
  }
  transfers->CancelTransfer(fileURL);
  transfers->RemoveTransfer(fileURL);
}

#endif
