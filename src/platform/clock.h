// SPDX-License-Identifier: BSD-2-Clause
// The library's one clock. Every sleep, time-out and time() of the system goes
// through here, so that unit tests can run on a virtual clock and integration
// tests can speed the library up with GNSSLINK_TIME_SCALE.
#pragma once

#include <cstdint>

// Milliseconds on the library clock (monotonic).
int64_t nowMs();

// Seconds since 1 January 1970 on the library clock, like the run-time
// library's time().
int64_t timeSeconds();

// Milliseconds since 1 January 1970 on the library clock: timeSeconds() with
// its fraction.
int64_t timeMilliseconds();

// timeSeconds() read where Linux offers it from the clock that the kernel
// advances at each of its ticks (a few milliseconds): it may lag by a tick and
// costs a fifth of a precise reading. For rules counted in whole seconds
// that run on every read.
int64_t timeSecondsCoarse();

// Sleeps for ms library milliseconds. On a library worker thread the sleep
// ends early when the thread is asked to stop (see threads.h), and a stop or a
// pause takes effect right after it.
void sleepMs(int64_t ms);

// Converts library milliseconds into real milliseconds (the time scale
// applied). Platform code uses it for the time-outs it hands to the kernel.
int64_t realMsFor(int64_t libraryMs);

