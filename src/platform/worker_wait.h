// SPDX-License-Identifier: BSD-2-Clause
// Waiting inside the platform layer in a way that a worker's stop request
// ends (and that lets a pause take effect meanwhile).
#pragma once

#include <cstdint>

// Waits up to realMs real milliseconds; returns early when the calling worker
// is asked to stop. On other threads it is a plain sleep.
void waitForStopOrTimeout(int64_t realMs);

// Polls the descriptor for the events, together with the extra descriptor
// (-1 for none) and the calling worker's stop descriptor. Returns the revents
// of fd, 0 on time-out, -1 when the extra descriptor or a stop woke it or poll
// failed. timeoutRealMs < 0 waits without limit.
int pollWithWakeups(int fd, short events, int extraFd, int64_t timeoutRealMs);

// pollWithWakeups for a wait that stands for a pause: the calling worker
// counts as parked meanwhile (it makes no other platform call before its
// next checkpoint), so that a pause of it takes effect at once, as during a
// sleep.
int pollParked(int fd, short events, int extraFd, int64_t timeoutRealMs);
