// SPDX-License-Identifier: BSD-2-Clause
// Trace of what the boxes see and do, on standard error when --verbose is
// given: connections, received lines, faults.
#pragma once

void setVerbose(bool on);
bool verbose();
// printf-style; the line gets the "gnssbox-sim: " prefix and a line feed.
[[gnu::format(printf, 1, 2)]] void logEvent(const char* format, ...);
