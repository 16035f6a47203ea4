#ifndef PL_IOVECTOR_H
#define PL_IOVECTOR_H

#include <prtypes.h>

#include "appcore/buffers/plExport.h"

// A caller-owned view of a byte buffer: how much it holds, how much of that is
// data, and how far the data has been read. Writers append at `length` and
// never pass `capacity`; readers consume from `offset` and never pass `length`.
// The vector never owns `buffer`.
struct PLIOVector {
  PRUint8 error;     // sticky: set by a write that did not fit; blocks all later writes
  PRUint8* buffer;   // the caller's bytes
  PRInt32 capacity;  // bytes the buffer holds
  PRInt32 length;    // end of the valid data; writes append here
  PRInt32 offset;    // next byte a read takes
};

// Status results: 0 for success, -1 for failure. No NSPR error is set.
//
// Fields out of their normal order (0 <= offset <= length <= capacity) never
// take a call outside the buffer: reads stop at the smaller of length and
// capacity, a negative offset reads nothing, and a write to a vector with a
// negative length or capacity sets the error flag and stores nothing.

// -1 when vector or buffer is null; otherwise resets the cursor and the error flag.
PL_EXPORT PRInt32 PL_InitIOVector(PLIOVector* vector, PRUint8* buffer, PRInt32 length,
                                  PRInt32 capacity);
// As PL_InitIOVector with a cursor; an offset beyond the capacity (unsigned
// comparison) sets the error flag but still answers 0.
PL_EXPORT PRInt32 PL_InitIOVectorWithOffset(PLIOVector* vector, PRUint8* buffer, PRInt32 offset,
                                            PRInt32 length, PRInt32 capacity);
// Zeroes all `capacity` bytes and resets length, offset and error.
PL_EXPORT PRInt32 PL_ClearIOVector(PLIOVector* vector);

// Appends size bytes; -1 (storing nothing) when they do not fit or the error flag is set,
// and -1 changing nothing for a null vector or data or a negative size.
PL_EXPORT PRInt32 PL_WriteToIOVector(PLIOVector* vector, const void* data, PRInt32 size);
// Appends the text and its terminating zero; a null text appends one zero byte.
PL_EXPORT PRInt32 PL_WriteStringToBuffer(PLIOVector* vector, const char* text);

// Integer writers: the vector must not be null. A value that does not fit sets
// the error flag and is not stored. "L" widths are little-endian, the others
// big-endian. PL_WriteCharToBuffer is another name of PL_WriteByteToBuffer.
PL_EXPORT void PL_WriteByteToBuffer(PLIOVector* vector, PRUint8 value);
PL_EXPORT void PL_WriteCharToBuffer(PLIOVector* vector, PRUint8 value);
PL_EXPORT void PL_WriteWordToBuffer(PLIOVector* vector, PRUint16 value);
PL_EXPORT void PL_WriteDoubleWordToBuffer(PLIOVector* vector, PRUint32 value);
PL_EXPORT void PL_WriteQuadWordToBuffer(PLIOVector* vector, PRUint64 value);
PL_EXPORT void PL_WriteLWordToBuffer(PLIOVector* vector, PRUint16 value);
PL_EXPORT void PL_WriteLDoubleWordToBuffer(PLIOVector* vector, PRUint32 value);
PL_EXPORT void PL_WriteLQuadWordToBuffer(PLIOVector* vector, PRUint64 value);

// Copies up to size bytes from the cursor to destination (note the argument
// order) and answers the count taken, down to 0; -1 for null arguments.
PL_EXPORT PRInt32 PL_ReadFromIOVector(void* destination, PRInt32 size, PLIOVector* vector);

// Integer readers: 0 with the cursor unmoved when the vector is null or the
// value would pass `length`. PL_ReadCharFromBuffer is another name of
// PL_ReadByteFromBuffer.
PL_EXPORT PRUint8 PL_ReadByteFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint8 PL_ReadCharFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint16 PL_ReadWordFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint32 PL_ReadDoubleWordFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint64 PL_ReadQuadWordFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint16 PL_ReadLWordFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint32 PL_ReadLDoubleWordFromBuffer(PLIOVector* vector);
PL_EXPORT PRUint64 PL_ReadLQuadWordFromBuffer(PLIOVector* vector);

// Reads a text ended by a 0 or 0xFF byte (consumed, not copied), at most 128
// bytes, or the rest of the data. The caller frees the result with PR_Free;
// null for a null vector or buffer, or when memory runs out.
PL_EXPORT char* PL_ReadStringFromBuffer(PLIOVector* vector);

#endif
