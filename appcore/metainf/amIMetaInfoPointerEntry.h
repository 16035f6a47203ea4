#ifndef AM_I_META_INFO_POINTER_ENTRY_H
#define AM_I_META_INFO_POINTER_ENTRY_H

#include <prtime.h>
#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIByteStreamBuffer;

// {5d9ac630-86ff-48ba-bd55-51b3d7181786}
#define AM_IMETAINFOPOINTERENTRY_IID \
  { 0x5d9ac630, 0x86ff, 0x48ba, { 0xbd, 0x55, 0x51, 0xb3, 0xd7, 0x18, 0x17, 0x86 } }

// One entry of a meta-info pointer, read-only; slot order fixed.
// NS_ERROR_NULL_POINTER for a null out pointer, NS_OK otherwise.
class amIMetaInfoPointerEntry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOPOINTERENTRY_IID)

  // UTF-8.
  virtual nsresult GetFilename(nsACString& fileName) = 0;
  virtual nsresult GetFilesize(PRUint32* fileSize) = 0;
  virtual nsresult GetFilecount(PRUint32* fileCount) = 0;
  // Microseconds since 1970-01-01 00:00 UTC.
  virtual nsresult GetModified(PRTime* modified) = 0;
  virtual nsresult GetExpires(PRTime* expires) = 0;
  // A new reference to the extra data, null when there is none. A stub's
  // pointer puts the archive's SHA-256 there as a tagged record (see
  // amParcelDigestRecord.h) when the member's fingerprint is one.
  virtual nsresult GetExtraData(amIByteStreamBuffer** extraData) = 0;
};

#endif
