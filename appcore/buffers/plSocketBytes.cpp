#include "appcore/buffers/plSocketBytes.h"

#include <prerror.h>

#include <algorithm>

namespace {

// What the single transfer call did. `called` is false when the descriptor was
// turned away before any I/O, so the caller's vector must stay as it is.
struct Transfer {
  bool called;
  PRInt32 count;  // the NSPR call's answer; -1 on failure
};

constexpr Transfer kNotCalled{false, -1};

Transfer Refuse() {
  PR_SetError(PR_OPERATION_NOT_SUPPORTED_ERROR, 0);
  return kNotCalled;
}

bool HasMethods(const PRFileDesc* descriptor) {
  return descriptor != nullptr && descriptor->methods != nullptr;
}

// Fills the address with the stream's peer. The step is best effort and must
// not disturb the error the receive itself may have left for the caller.
void FillPeerAddress(PRFileDesc* descriptor, PRNetAddr* address) {
  const PRErrorCode code = PR_GetError();
  const PRInt32 osCode = PR_GetOSError();
  (void)PR_GetPeerName(descriptor, address);
  PR_SetError(code, osCode);
}

Transfer Receive(PRFileDesc* descriptor, PRNetAddr* address, PRUint8* into, PRInt32 room,
                 PRIntervalTime timeout) {
  switch (PR_GetDescType(descriptor)) {
    case PR_DESC_SOCKET_TCP:
    case PR_DESC_LAYERED: {
      const PRInt32 count = PR_Recv(descriptor, into, room, 0, timeout);
      if (address != nullptr) {
        FillPeerAddress(descriptor, address);
      }
      return {true, count};
    }
    case PR_DESC_SOCKET_UDP:
      if (address == nullptr) {
        return kNotCalled;
      }
      return {true, PR_RecvFrom(descriptor, into, room, 0, address, timeout)};
    default:
      return Refuse();
  }
}

Transfer Send(PRFileDesc* descriptor, const PRNetAddr* address, const PRUint8* from, PRInt32 count,
              PRIntervalTime timeout) {
  switch (PR_GetDescType(descriptor)) {
    case PR_DESC_SOCKET_TCP:
    case PR_DESC_LAYERED:
      return {true, PR_Send(descriptor, from, count, 0, timeout)};
    case PR_DESC_SOCKET_UDP:
      if (address == nullptr) {
        return kNotCalled;
      }
      return {true, PR_SendTo(descriptor, from, count, 0, address, timeout)};
    default:
      return Refuse();
  }
}

bool AcceptsFileIO(PRFileDesc* descriptor) {
  switch (PR_GetDescType(descriptor)) {
    case PR_DESC_FILE:
    case PR_DESC_PIPE:
    case PR_DESC_LAYERED:
      return true;
    default:
      return false;
  }
}

Transfer Read(PRFileDesc* descriptor, PRUint8* into, PRInt32 room) {
  if (!AcceptsFileIO(descriptor)) {
    return Refuse();
  }
  return {true, PR_Read(descriptor, into, room)};
}

Transfer Write(PRFileDesc* descriptor, const PRUint8* from, PRInt32 count) {
  if (!AcceptsFileIO(descriptor)) {
    return Refuse();
  }
  return {true, PR_Write(descriptor, from, count)};
}

PRInt32 StatusOf(const Transfer& transfer) { return transfer.count >= 0 ? 0 : -1; }

// Room at the cursor for an incoming call, or -1 when the fields would send it
// outside the buffer. A cursor before the buffer's start is refused; one at or
// past its end leaves no room.
PRInt32 RoomAtCursor(const PLIOVector& vector) {
  if (vector.offset < 0) {
    return -1;
  }
  return vector.offset < vector.capacity ? vector.capacity - vector.offset : 0;
}

// Data received at the cursor extends the valid data. In the intended use the
// cursor sits at `length` and the sum stays within `capacity`; a caller that
// receives while unread data remains gets it overwritten, and the cap keeps
// `length` from then claiming bytes past the buffer's end.
void ExtendLength(PLIOVector* vector, PRInt32 count) {
  const PRInt64 extended = static_cast<PRInt64>(vector->length) + count;
  vector->length = static_cast<PRInt32>(std::min<PRInt64>(extended, vector->capacity));
}

// Whether `length` bytes from the start of the buffer are all inside it: an
// output call hands NSPR that many bytes, and a length that claims more than
// the buffer holds would send whatever memory follows it.
bool DataWithinBuffer(const PLIOVector& vector) {
  return vector.length >= 0 && vector.length <= vector.capacity &&
         (vector.buffer != nullptr || vector.length == 0);
}

// Bytes left between the cursor and the end of the data, or -1 when the
// cursor lies outside [0, length] or the data outside the buffer. A cursor
// past `length` means the vector is out of order; it is answered as a
// failure (no call made, nothing changed) rather than as "all sent", so a
// caller that loops until `offset` equals `length` stops instead of spinning.
PRInt32 PendingAtCursor(const PLIOVector& vector) {
  if (vector.offset < 0 || vector.offset > vector.length || !DataWithinBuffer(vector)) {
    return -1;
  }
  return vector.length - vector.offset;
}

// Output at the cursor advances it; `length` follows if a call ever reports
// more than was pending.
void AdvanceOffset(PLIOVector* vector, PRInt32 count) {
  vector->offset += count;
  if (vector->offset > vector->length) {
    vector->length = vector->offset;
  }
}

}  // namespace

PRInt32 PL_ReceiveBytes(PRFileDesc* descriptor, PRNetAddr* address, PLIOVector* vector,
                        PRIntervalTime timeout) {
  // A negative capacity would reach NSPR as a huge unsigned size.
  if (!HasMethods(descriptor) || vector == nullptr || vector->buffer == nullptr ||
      vector->capacity <= 0) {
    return -1;
  }
  const Transfer transfer = Receive(descriptor, address, vector->buffer, vector->capacity, timeout);
  if (!transfer.called) {
    return -1;
  }
  vector->length = transfer.count;
  return StatusOf(transfer);
}

PRInt32 PL_SendBytes(PRFileDesc* descriptor, const PRNetAddr* address, PLIOVector* vector,
                     PRIntervalTime timeout) {
  // A negative length would reach NSPR as a huge unsigned size, one beyond
  // the capacity would send the memory after the buffer.
  if (!HasMethods(descriptor) || vector == nullptr || !DataWithinBuffer(*vector)) {
    return -1;
  }
  const Transfer transfer = Send(descriptor, address, vector->buffer, vector->length, timeout);
  if (!transfer.called) {
    return -1;
  }
  vector->offset = transfer.count;
  return StatusOf(transfer);
}

PRInt32 PL_ReadBytes(PRFileDesc* descriptor, PLIOVector* vector) {
  if (!HasMethods(descriptor) || vector == nullptr || vector->buffer == nullptr ||
      vector->capacity <= 0) {
    return -1;
  }
  const Transfer transfer = Read(descriptor, vector->buffer, vector->capacity);
  if (!transfer.called) {
    return -1;
  }
  vector->length = transfer.count;
  return StatusOf(transfer);
}

PRInt32 PL_WriteBytes(PRFileDesc* descriptor, PLIOVector* vector) {
  if (!HasMethods(descriptor) || vector == nullptr || !DataWithinBuffer(*vector)) {
    return -1;
  }
  const Transfer transfer = Write(descriptor, vector->buffer, vector->length);
  if (!transfer.called) {
    return -1;
  }
  vector->offset = transfer.count;
  return StatusOf(transfer);
}

PRInt32 PL_ReceiveBytesAtOffset(PRFileDesc* descriptor, PRNetAddr* address, PLIOVector* vector,
                                PRIntervalTime timeout) {
  if (!HasMethods(descriptor) || vector == nullptr || vector->buffer == nullptr ||
      vector->capacity <= 0) {
    return -1;
  }
  const PRInt32 room = RoomAtCursor(*vector);
  if (room <= 0) {
    return room;
  }
  const Transfer transfer =
      Receive(descriptor, address, vector->buffer + vector->offset, room, timeout);
  if (transfer.count < 0) {
    return -1;
  }
  ExtendLength(vector, transfer.count);
  return 0;
}

PRInt32 PL_SendBytesAtOffset(PRFileDesc* descriptor, const PRNetAddr* address, PLIOVector* vector,
                             PRIntervalTime timeout) {
  if (!HasMethods(descriptor) || address == nullptr || vector == nullptr) {
    return -1;
  }
  if (vector->buffer == nullptr) {
    return 0;
  }
  const PRInt32 pending = PendingAtCursor(*vector);
  if (pending <= 0) {
    return pending;
  }
  const Transfer transfer =
      Send(descriptor, address, vector->buffer + vector->offset, pending, timeout);
  if (transfer.count < 0) {
    return -1;
  }
  AdvanceOffset(vector, transfer.count);
  return 0;
}

PRInt32 PL_ReadBytesAtOffset(PRFileDesc* descriptor, PLIOVector* vector) {
  if (!HasMethods(descriptor) || vector == nullptr || vector->buffer == nullptr ||
      vector->capacity <= 0) {
    return -1;
  }
  const PRInt32 room = RoomAtCursor(*vector);
  if (room <= 0) {
    return room;
  }
  const Transfer transfer = Read(descriptor, vector->buffer + vector->offset, room);
  if (transfer.count < 0) {
    return -1;
  }
  ExtendLength(vector, transfer.count);
  return 0;
}

PRInt32 PL_WriteBytesAtOffset(PRFileDesc* descriptor, PLIOVector* vector) {
  if (!HasMethods(descriptor) || vector == nullptr) {
    return -1;
  }
  if (vector->buffer == nullptr) {
    return 0;
  }
  const PRInt32 pending = PendingAtCursor(*vector);
  if (pending <= 0) {
    return pending;
  }
  const Transfer transfer = Write(descriptor, vector->buffer + vector->offset, pending);
  if (transfer.count < 0) {
    return -1;
  }
  AdvanceOffset(vector, transfer.count);
  return 0;
}
