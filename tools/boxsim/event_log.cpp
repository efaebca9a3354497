// SPDX-License-Identifier: BSD-2-Clause
#include "event_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
bool verboseOn = false;
}

void setVerbose(bool on) {
    verboseOn = on;
}
bool verbose() {
    return verboseOn;
}

void logEvent(const char* format, ...) {
    if (!verboseOn) return;
    char line[600];
    va_list args;
    va_start(args, format);
    // Text beyond 599 characters is cut off, so a long event is shortened and not written past the
    // buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "gnssbox-sim: %s\n", line);
}
