// SPDX-License-Identifier: BSD-2-Clause
// A reply pause on a port or socket that ends as soon as bytes are there to
// receive. A device that cannot wait for data (or whose peer has gone) makes
// it last its whole bound, as the sleep it stands for.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// wait() waits up to boundMs for bytes: 1 when they are there, 0 at the
// bound, -1 when the device cannot wait. True when bytes are there.
template <class Wait>
bool pauseUntilReadable(int64_t boundMs, Wait&& wait) {
    if (boundMs <= 0) return false;
    const int64_t end = nowMs() + boundMs;
    int ready = wait();
    if (ready > 0) return true;
    if (ready < 0) sleepMs(end - nowMs());
    return false;
}
