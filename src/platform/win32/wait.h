// SPDX-License-Identifier: BSD-2-Clause
// Waiting in the Windows platform layer: every blocking wait is a wait on
// events, so that a worker's stop request or the library's stop ends it at
// once (a shutdown of a socket does not wake a blocked recv everywhere, an
// event always does).
#pragma once

#include <windows.h>

#include <cstdint>

enum class WaitOutcome { Ready, TimedOut, Woken };

// Waits until object is signalled (nullptr: nothing but the time-out and the
// wake-ups), at most timeoutRealMs real milliseconds (< 0: no limit). Woken
// when the extra event (may be nullptr), the calling worker's stop or the
// library's stop came first.
WaitOutcome waitWithWakeups(HANDLE object, HANDLE extra, int64_t timeoutRealMs);

// waitWithWakeups for a wait that stands for a pause: the calling worker
// counts as parked meanwhile (it makes no other platform call before its
// next checkpoint), so that a pause of it takes effect at once, as during a
// sleep.
WaitOutcome waitParked(HANDLE object, HANDLE extra, int64_t timeoutRealMs);

// The loader is detaching the library (DllMain): no thread may be joined,
// since a thread that ends needs the loader lock the detach holds.
// processEnding: the process is exiting and Windows has ended every other
// thread already.
void noteLoaderDetach(bool processEnding);
bool loaderDetaching();
