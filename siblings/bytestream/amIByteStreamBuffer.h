#ifndef AM_I_BYTE_STREAM_BUFFER_H
#define AM_I_BYTE_STREAM_BUFFER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"

// {95825ce7-1912-4fec-99fd-f5c72ff8c638}
#define AM_IBYTESTREAMBUFFER_IID \
  { 0x95825ce7, 0x1912, 0x4fec, { 0x99, 0xfd, 0xf5, 0xc7, 0x2f, 0xf8, 0xc6, 0x38 } }

// A growable block of bytes owned by the buffer. Its length is the number of
// bytes appended or written; its capacity, the room reserved, is never less.
// The operations keep this slot order. One caller at a time: the buffer has
// no lock of its own.
class amIByteStreamBuffer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IBYTESTREAMBUFFER_IID)

  // The number of bytes the buffer holds (not its reserved room).
  // NS_ERROR_NULL_POINTER for a null out parameter.
  virtual nsresult GetLength(PRUint32* length) = 0;

  // The address of the first byte, or null while no room has been reserved.
  // The address stays valid until the next SetCapacity, WriteBytes or
  // AppendBytes; the buffer keeps ownership. NS_ERROR_NULL_POINTER for a null
  // out parameter.
  virtual nsresult GetBuffer(PRUint8** buffer) = 0;

  // Reserves room for at least `capacity` bytes, so the caller may write that
  // many bytes at GetBuffer directly; the length stays as it is, and bytes
  // already held are kept. Newly reserved room reads as zero.
  // NS_ERROR_OUT_OF_MEMORY when the room cannot be had (nothing changes).
  virtual nsresult SetCapacity(PRUint32 capacity) = 0;

  // Replaces the contents: afterwards the buffer holds exactly these bytes.
  // NS_ERROR_NULL_POINTER for null bytes with a non-zero length,
  // NS_ERROR_OUT_OF_MEMORY when the room cannot be had (nothing changes).
  virtual nsresult WriteBytes(const PRUint8* bytes, PRUint32 length) = 0;

  // Adds the bytes at the end. Room grows geometrically, so a run of appends
  // costs time linear in the bytes appended. NS_ERROR_NULL_POINTER for null
  // bytes with a non-zero length, NS_ERROR_OUT_OF_MEMORY when the room cannot
  // be had or the length would pass 2^32 - 1 (nothing changes).
  virtual nsresult AppendBytes(const PRUint8* bytes, PRUint32 length) = 0;
};

#endif
