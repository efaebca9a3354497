// SPDX-License-Identifier: BSD-2-Clause
#include "platform/clock.h"
#include "platform/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/env.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Readings come either from the steady clock, divided by a scale, or from atomics that move only
// when set, slept on or advanced; virtualOn picks the source at each call. Wall time is a start in
// whole seconds plus elapsed library time, so later changes to the system clock do not show.
struct RealClock {
    SteadyClock::time_point start = SteadyClock::now();
    int64_t startSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    std::atomic<double> scale{1.0};  // real time = library time * scale

    RealClock() {
        double setting = std::atof(platformSetting("GNSSLINK_TIME_SCALE", "1").c_str());
        // Text that is no number parses as 0 and, like a negative value, leaves the scale at 1.
        if (setting > 0.0) scale = setting;
    }
};

RealClock& realClock() {
    static RealClock clock;
    return clock;
}

std::atomic<bool> virtualOn{false};
std::atomic<int64_t> virtualMs{0};
std::atomic<int64_t> virtualStartSeconds{0};

}  // namespace

int64_t nowMs() {
    if (virtualOn) return virtualMs.load();
    const RealClock& clock = realClock();
    auto real = std::chrono::duration<double, std::milli>(SteadyClock::now() - clock.start);
    // With a scale of 0.1, 500 real milliseconds read as 5000.
    return static_cast<int64_t>(real.count() / clock.scale);
}

int64_t timeSeconds() { return timeMilliseconds() / 1000; }

int64_t timeMilliseconds() {
    if (virtualOn) return virtualStartSeconds * 1000 + virtualMs;
    return realClock().startSeconds * 1000 + nowMs();
}

int64_t timeSecondsCoarse() {
#if defined(__linux__)
    // The steady clock is CLOCK_MONOTONIC; its coarse form counts from the
    // same origin.
    timespec coarse{};
    if (!virtualOn && clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
        const RealClock& clock = realClock();
        auto sinceStart = std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec) -
                          clock.start.time_since_epoch();
        auto ms = static_cast<int64_t>(std::chrono::duration<double, std::milli>(sinceStart).count() / clock.scale);
        return (clock.startSeconds * 1000 + ms) / 1000;
    }
#endif
    return timeSeconds();
}

int64_t realMsFor(int64_t libraryMs) {
    if (libraryMs <= 0) return libraryMs;
    int64_t real = static_cast<int64_t>(static_cast<double>(libraryMs) * realClock().scale);
    // At a scale of 0.1, 5 ms becomes 0.5 and is cut to 0; returning 1 keeps a positive wait from
    // turning into none.
    return real > 0 ? real : 1;
}

void sleepMs(int64_t ms) {
    checkpoint();
    if (virtualOn) {
        // A virtual sleep returns without blocking and moves the time for every thread.
        if (ms > 0) virtualMs += ms;
    } else if (ms > 0) {
        waitForStopOrTimeout(realMsFor(ms));
    }
    checkpoint();
}

void useVirtualClock(int64_t startMs, int64_t startSeconds) {
    virtualMs = startMs;
    virtualStartSeconds = startSeconds;
    // Switched on last, so a thread that sees the virtual clock on also sees its start values.
    virtualOn = true;
}

void useRealClock() { virtualOn = false; }
bool virtualClockOn() { return virtualOn; }
void advanceVirtualClock(int64_t ms) { virtualMs += ms; }
void setRealClockScale(double scale) {
    // nowMs divides by the scale, so zero and negative values are ignored.
    if (scale > 0.0) realClock().scale = scale;
}
