#ifndef AM_I_META_INFO_POINTER_H
#define AM_I_META_INFO_POINTER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIByteStreamBuffer;
class nsIFile;
class nsISimpleEnumerator;
class nsIURI;

// {2f34980b-d3a1-483e-9687-1bb2762e2656}
#define AM_IMETAINFOPOINTER_IID \
  { 0x2f34980b, 0xd3a1, 0x483e, { 0x96, 0x87, 0x1b, 0xb2, 0x76, 0x2e, 0x26, 0x56 } }

// The compact, self-contained form of a store that travels between people:
// its type, its location and, per member, the file name, size, count and
// times. Its binary form (5-byte prefix: tag 11 raw or 8 deflated, then the
// big-endian payload length) is armored as a pickup slip. Made by
// amIMetaInfo::GetPointer or empty by its component and filled by Load.
// Slot order fixed. One caller at a time; reference counts are atomic.
// Out references are new references; NS_ERROR_NULL_POINTER for a null out
// pointer or argument.
class amIMetaInfoPointer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOPOINTER_IID)

  // The type text ("stub").
  virtual nsresult GetType(nsACString& type) = 0;
  // A new URL object of the location text; its creation's or SetSpec's
  // failure is returned.
  virtual nsresult GetLocation(nsIURI** location) = 0;
  // Null (and NS_OK) when there is no header data.
  virtual nsresult GetHeaderData(amIByteStreamBuffer** headerData) = 0;
  virtual nsresult GetEntryCount(PRUint32* count) = 0;

  // Reads a raw binary form (tag 11); a deflated one must be inflated and
  // given a raw prefix first. Entries are appended to those already held.
  // NS_ERROR_FAILURE for data that is too short for a field, a zero type or
  // location length, an entry version other than 1, or a length that runs
  // past the data; entries read before the fault stay.
  virtual nsresult Load(amIByteStreamBuffer* buffer) = 0;

  // The pickup slip of the binary form (raw when small, deflated
  // otherwise), in a new zero-terminated buffer the caller frees with
  // NS_Free. NS_ERROR_FAILURE when an entry's extra data is longer than 254
  // bytes; the deflating writer's failure is returned. No slip on failure.
  virtual nsresult GetPickupSlip(char** slip) = 0;
  // Writes the pickup slip to the file, replacing what it held; a new file
  // gets permissions 0644. The file system's failure is returned.
  virtual nsresult SavePickupSlip(nsIFile* file) = 0;

  // Rewinds the pointer's single cursor and answers the pointer itself as
  // the enumerator of its entries (amIMetaInfoPointerEntry objects, in the
  // order they were added); GetNext gives null with NS_OK past the end.
  virtual nsresult GetEntries(nsISimpleEnumerator** entries) = 0;
};

#endif
