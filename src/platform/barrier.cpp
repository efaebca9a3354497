// SPDX-License-Identifier: BSD-2-Clause
#include "platform/barrier.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/diagnostics.h"

namespace {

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

// The diagnostics write a repeated line at most once a minute, so a place
// that keeps failing for one cause says so once.
void reportInternalFailure(const char* where) noexcept {
    const char* what = describeCurrent();
    try {
        logEvent(LogLevel::Error, "library", std::string(where) + ": internal failure: " + what);
    } catch (...) {
        // No memory even for the line: the plain one, straight to standard error.
        std::fprintf(stderr, "gnsslink: %s: internal failure: %s\n", where, what);
    }
}
