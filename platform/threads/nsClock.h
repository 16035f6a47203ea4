#ifndef NS_CLOCK_H
#define NS_CLOCK_H

#include <prtime.h>

// The one place the platform reads the time. Everything that stamps or
// compares times (timers, parcel expiry, transfer retries) asks NS_Now, so a
// test can move the whole process into the past or the future without
// waiting.
//
// NS_Now answers the system time (PR_Now) plus an offset, or, while the
// clock is frozen, a fixed time. Timers are ordered and fired on this clock:
// a test freezes the clock, arms timers, calls NS_AdvanceClock and then
// NS_ProcessPendingEvents to fire exactly the timers that have come due,
// with no sleeping. A main loop that waits for the next timer while the
// clock is frozen waits for a posted event or a clock change instead,
// because frozen time never reaches the deadline by itself.
//
// The hooks may be called from any thread; moving the clock wakes a waiting
// main loop so it can fire what has come due.

// Microseconds since 1970-01-01 00:00 UTC.
PRTime NS_Now();

// Test hooks.
// Freezes the clock at `time` until NS_ResetClock.
void NS_FreezeClock(PRTime time);
// Runs the clock `offset` microseconds ahead of (or, negative, behind) the
// system time; unfreezes a frozen clock.
void NS_SetClockOffset(PRTime offset);
// Moves the clock forward (or back, negative) by `delta` microseconds,
// frozen or not.
void NS_AdvanceClock(PRTime delta);
// Back to the plain system time.
void NS_ResetClock();
// Whether the clock is frozen.
bool NS_IsClockFrozen();

#endif
