#include "platform/barrier.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/diagnostics.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kRepeatAfter = std::chrono::minutes(1);

// The places reported lately, without allocating: the failure may be that
// memory ran out.
struct Reported {
    const char* where = nullptr;
    SteadyClock::time_point at;
};
std::mutex reportedMutex;
std::array<Reported, 32> reported;

bool reportedLately(const char* where) {
    std::lock_guard lock(reportedMutex);
    const auto now = SteadyClock::now();
    Reported* oldest = &reported.front();
    for (Reported& entry : reported) {
        if (entry.where == where) {
            if (now - entry.at < kRepeatAfter) return true;
            entry.at = now;
            return false;
        }
        if (entry.at < oldest->at) oldest = &entry;
    }
    *oldest = {where, now};
    return false;
}

const char* describeCurrent() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void reportInternalFailure(const char* where) noexcept {
    try {
        if (reportedLately(where)) return;
    } catch (...) {
        // The mutex could not be taken: report anyway.
    }
    const char* what = describeCurrent();
    try {
        logEvent(LogLevel::Error, "library", std::string(where) + ": internal failure: " + what);
    } catch (...) {
        // No memory even for the line: the plain one, straight to standard error.
        std::fprintf(stderr, "gnsslink: %s: internal failure: %s\n", where, what);
    }
}
