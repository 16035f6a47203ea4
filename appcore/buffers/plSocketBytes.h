#ifndef PL_SOCKET_BYTES_H
#define PL_SOCKET_BYTES_H

#include <prinrval.h>
#include <prio.h>
#include <prtypes.h>

#include "appcore/buffers/plExport.h"
#include "appcore/buffers/plIOVector.h"

// Moving the bytes of an I/O vector over an NSPR descriptor.
//
// Every function makes at most one NSPR input or output call, chosen by the
// descriptor's kind (PR_GetDescType), and never loops, sleeps or retries: a
// caller that needs everything moved calls again, and the AtOffset variants
// keep the position for it.
//
//   receive / send:  TCP and layered descriptors use PR_Recv / PR_Send, UDP
//                    descriptors PR_RecvFrom / PR_SendTo (an address is then
//                    required); files and pipes are refused.
//   read / write:    files, pipes and layered descriptors use PR_Read /
//                    PR_Write; TCP and UDP sockets are refused.
//
// Status results: 0 when the NSPR call answered a count of zero or more (zero
// is end of stream, not a failure), -1 otherwise. After a failed NSPR call,
// PR_GetError describes it. A refused kind of descriptor sets
// PR_OPERATION_NOT_SUPPORTED_ERROR. Invalid arguments (null descriptor, vector
// or method table, a missing UDP address, fields that would make the call reach
// outside the buffer) answer -1 with no NSPR error set and the vector unchanged.
//
// The timeout goes unchanged to the socket call. Read and write block as long
// as the descriptor does. No state, no lock: any thread may call, but a vector
// belongs to one caller at a time.

// Whole-buffer functions. After a failed NSPR call the field they set holds -1,
// and the vector must be initialised again before further use.

// Receives up to `capacity` bytes into the start of the buffer and sets
// `length` to the count. -1 for a null or empty buffer. On a stream or layered
// descriptor a non-null address is filled with the peer's address, whatever
// the receive gave; on a UDP descriptor it receives the sender's address.
PL_EXPORT PRInt32 PL_ReceiveBytes(PRFileDesc* descriptor, PRNetAddr* address, PLIOVector* vector,
                                  PRIntervalTime timeout);
// Sends `length` bytes from the start of the buffer and sets `offset` to the
// count sent. The address is the UDP destination; stream descriptors ignore it.
PL_EXPORT PRInt32 PL_SendBytes(PRFileDesc* descriptor, const PRNetAddr* address, PLIOVector* vector,
                               PRIntervalTime timeout);
// Reads up to `capacity` bytes into the start of the buffer and sets `length`
// to the count. -1 for a null or empty buffer.
PL_EXPORT PRInt32 PL_ReadBytes(PRFileDesc* descriptor, PLIOVector* vector);
// Writes `length` bytes from the start of the buffer and sets `offset` to the
// count written.
PL_EXPORT PRInt32 PL_WriteBytes(PRFileDesc* descriptor, PLIOVector* vector);

// Cursor functions. They change the vector only after a successful call.

// Receives up to `capacity` - `offset` bytes into the buffer at `offset` and
// adds the count to `length` (never beyond `capacity`); `offset` stays. 0
// without any call when there is no room. Address rules as PL_ReceiveBytes.
PL_EXPORT PRInt32 PL_ReceiveBytesAtOffset(PRFileDesc* descriptor, PRNetAddr* address,
                                          PLIOVector* vector, PRIntervalTime timeout);
// Sends the `length` - `offset` bytes at `offset` and advances `offset` by the
// count sent. The address is required for every kind of descriptor, even
// though only UDP uses it. 0 without any call when nothing is left to send
// (or the buffer is null); -1 without any call when `offset` lies beyond
// `length`.
PL_EXPORT PRInt32 PL_SendBytesAtOffset(PRFileDesc* descriptor, const PRNetAddr* address,
                                       PLIOVector* vector, PRIntervalTime timeout);
// Reads up to `capacity` - `offset` bytes into the buffer at `offset` and adds
// the count to `length` (never beyond `capacity`). 0 when there is no room.
PL_EXPORT PRInt32 PL_ReadBytesAtOffset(PRFileDesc* descriptor, PLIOVector* vector);
// Writes the `length` - `offset` bytes at `offset` and advances `offset` by the
// count written. 0 when nothing is left (or the buffer is null); -1 without any
// call when `offset` lies beyond `length`.
PL_EXPORT PRInt32 PL_WriteBytesAtOffset(PRFileDesc* descriptor, PLIOVector* vector);

#endif
