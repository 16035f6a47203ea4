#ifndef AM_META_INFO_POINTER_RECORD_H
#define AM_META_INFO_POINTER_RECORD_H

#include <prtypes.h>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

// The fields of a meta-info pointer's binary form beside its entries; the
// plain base of every pointer class (which sets its own type text).
class amMetaInfoPointerRecord {
 public:
  // Format tags of the binary form's first byte.
  static constexpr PRUint32 kRawTag = 11;
  static constexpr PRUint32 kDeflatedTag = 8;

  virtual ~amMetaInfoPointerRecord() = default;

 protected:
  amMetaInfoPointerRecord() = default;
  amMetaInfoPointerRecord(const amMetaInfoPointerRecord&) = delete;
  amMetaInfoPointerRecord& operator=(const amMetaInfoPointerRecord&) = delete;

  PRUint32 mTag = kRawTag;                    // form of the last binary form (8 bits)
  PRUint32 mPayloadLength = 0;                // bytes after the prefix, as last read or written
  PRUint32 mVersion = 1;                      // payload format version (8 bits)
  nsCString mType{"metainf"};                 // the pointer type
  nsCString mLocation;                        // the store's location, unescaped
  nsCOMPtr<amIByteStreamBuffer> mHeaderData;  // or null
  PRUint16 mEntryCount = 0;                   // entries made or as read
  PRUint16 mTypeLength = 0;                   // type length as read
  PRUint16 mLocationLength = 0;               // location length as read
  PRUint16 mHeaderDataLength = 0;             // header-data length as read
};

#endif
