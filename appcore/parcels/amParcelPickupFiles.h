#ifndef AM_PARCEL_PICKUP_FILES_H
#define AM_PARCEL_PICKUP_FILES_H

#include <prtime.h>

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsStringTypes.h"

class amIMetaInfoPointer;
class nsIFile;

// The files beside a picked-up parcel's download, and reading back the slip
// saved there. Main thread (the slip is loaded through the pointer
// component).

// Whether a file name from a slip names a file inside one folder: not
// empty, no "/" or NUL, not "." or "..", not starting with "..".
bool amIsSafePickupFileName(const nsACString& fileName);

// The stub beside the download: the download's leaf name with every
// ".parc" turned into ".stub", or, when it holds none, the leaf name with
// ".stub" added, so the stub is never the download itself. Only the leaf
// name changes: the stub lies in the download's own folder.
nsresult amPickupStubFile(nsIFile* download, nsIFile** stub);

// The slip beside a stub: its ".stub" ending turned into ".slip", or
// ".slip" added.
nsresult amPickupSlipFile(nsIFile* stub, nsIFile** slip);

// The expiry time of a pointer's first file entry; 0 when it has none (so
// such a pointer counts as expired). The pointer's failure is returned.
nsresult amPointerExpiry(amIMetaInfoPointer* pointer, PRTime* expires);

// A new stub pointer loaded from the slip file (raw or deflated form).
//   NS_ERROR_FILE_NOT_FOUND   no such file
//   NS_ERROR_FILE_CORRUPTED   no slip in it, or its form does not hold
//   together (bounded: a slip of more than 1 MiB, or one that inflates
//   beyond 4 MiB, is refused)
// The pointer's Load failure is returned.
nsresult amReadSlipFile(nsIFile* file, amIMetaInfoPointer** pointer);

#endif
