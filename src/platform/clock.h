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

// Sleeps for ms library milliseconds. On a library worker thread the sleep
// ends early when the thread is asked to stop (see threads.h), and a stop or a
// pause takes effect right after it.
void sleepMs(int64_t ms);

// Converts library milliseconds into real milliseconds (the time scale
// applied). Platform code uses it for the time-outs it hands to the kernel.
int64_t realMsFor(int64_t libraryMs);

// Test support: the virtual clock. While it is on, time moves only when a
// sleep or a fake peer advances it; sleeping advances it at once.
void useVirtualClock(int64_t startMs = 0, int64_t startSeconds = 1'700'000'000);
void useRealClock();
bool virtualClockOn();
void advanceVirtualClock(int64_t ms);
// Test support: replaces the time scale of the real clock.
void setRealClockScale(double scale);
