#ifndef DOVRANE_SIGNALS_H
#define DOVRANE_SIGNALS_H

#include <atomic>

// SIGINT and SIGTERM, taken by a thread of their own (the main loop's quit
// is not safe in a signal handler): each one sets the flag below and asks
// the main loop to quit. Call once, before any other thread starts, so that
// every thread inherits the blocked signals.
void DovraneWatchSignals();

// Set once SIGINT or SIGTERM arrived.
const std::atomic<bool>& DovraneInterrupted();

#endif
