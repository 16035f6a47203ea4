#ifndef AM_PICKUP_SLIP_H
#define AM_PICKUP_SLIP_H

#include <prtypes.h>

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsStringTypes.h"

// The armor in which a stub pointer's binary form travels between people:
// ASCII lines joined by "\r\n", the begin marker, the upper-case Base32 text
// in lines of at most kPickupSlipLineLength symbols, and the end marker with
// no line break after it. Readers take the lines strictly between the markers
// and hand them to PL_Base32Decode, which skips the line breaks.
inline constexpr char kPickupSlipBegin[] = "[BEGIN AMBREL DOVRANE PICKUP SLIP]";
inline constexpr char kPickupSlipEnd[] = "[END AMBREL DOVRANE PICKUP SLIP]";
inline constexpr PRInt32 kPickupSlipLineLength = 41;

// Replaces `out` with the slip of the given bytes; any thread.
//   NS_ERROR_NULL_POINTER   bytes is null
//   NS_ERROR_OUT_OF_MEMORY  no room for the text
//   NS_ERROR_FAILURE        the encoder produced nothing
// On failure `out` is left as it was.
nsresult WritePickupSlip(const PRUint8* bytes, PRUint32 length, nsACString& out);

#endif
