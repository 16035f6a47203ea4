#ifndef AM_PICKUP_FAILURES_H
#define AM_PICKUP_FAILURES_H

#include "platform/xpcom/nsError.h"
#include "siblings/locator/amIServantLocator.h"

// What a pickup load found wrong with the peer at the servant's address,
// where the network's standard codes would only say NS_ERROR_FAILURE. The
// pickup channel stops with one of these, the transfers carry it unchanged
// to their listener, and the program puts it in words. A module number of
// our own keeps them apart from every standard code.
inline constexpr nsresult kPickupFailureBase = 0x80DF0000;

// A peer whose TLS key is not the one the servant id pins is the locator's
// AM_ERROR_SERVANT_KEY_MISMATCH (amIServantLocator.h), whether the race of
// the endpoints or the channel's own pin found it.
// No TLS handshake came about: what listens there speaks something else.
inline constexpr nsresult AM_PICKUP_ERROR_NOT_TLS = kPickupFailureBase + 2;
// After the handshake came bytes that are no HTTP answer.
inline constexpr nsresult AM_PICKUP_ERROR_NOT_HTTP = kPickupFailureBase + 3;
// The answer's head grew beyond what a servant ever sends.
inline constexpr nsresult AM_PICKUP_ERROR_HUGE_HEADER = kPickupFailureBase + 4;
// A 206 for another range than the one asked for, or a length that does
// not fit it.
inline constexpr nsresult AM_PICKUP_ERROR_OTHER_RANGE = kPickupFailureBase + 5;
// More bytes than the range holds.
inline constexpr nsresult AM_PICKUP_ERROR_TOO_MUCH = kPickupFailureBase + 6;
// A whole-file answer that does not say how long it is.
inline constexpr nsresult AM_PICKUP_ERROR_NO_LENGTH = kPickupFailureBase + 7;
// The servant's file is shorter than the range the slip asks for.
inline constexpr nsresult AM_PICKUP_ERROR_SHORT_FILE = kPickupFailureBase + 8;
// The answers to the segments of one range came from different versions
// of the file.
inline constexpr nsresult AM_PICKUP_ERROR_FILE_CHANGED = kPickupFailureBase + 9;
// A body under a Content-Encoding (gzip, ...): not the file's own bytes.
inline constexpr nsresult AM_PICKUP_ERROR_ENCODED = kPickupFailureBase + 10;
// No endpoint of the servant answered: every connection found no route or
// timed out before it was set up (a LAN address of another network, a
// router that lets nothing in, a machine that is off). A refusal is
// NS_ERROR_CONNECTION_REFUSED instead: something there answered.
inline constexpr nsresult AM_PICKUP_ERROR_UNREACHABLE = kPickupFailureBase + 11;

// An HTTP status that the channel cannot take (a redirect, 503, 500, ...)
// travels as kPickupHttpStatusBase + the status; 404 is the standard
// NS_ERROR_FILE_NOT_FOUND instead.
inline constexpr nsresult kPickupHttpStatusBase = kPickupFailureBase + 0x1000;

constexpr nsresult amPickupHttpFailure(long status) {
  return status > 0 && status < 1000 ? kPickupHttpStatusBase + static_cast<nsresult>(status)
                                     : kPickupHttpStatusBase;
}
// The HTTP status a failure carries; 0 when it carries none.
constexpr long amPickupHttpStatusOf(nsresult failure) {
  return failure > kPickupHttpStatusBase && failure < kPickupHttpStatusBase + 1000
             ? static_cast<long>(failure - kPickupHttpStatusBase)
             : 0;
}

#endif
