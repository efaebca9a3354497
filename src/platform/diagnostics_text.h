// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics service of every system (diagnostics.h): the levels, the
// line, the visible form of an event's text and the once-a-minute rule
// (diagnostics_text.cpp, which also holds logEvent and the other functions of
// diagnostics.h). The sink GNSSLINK_LOG names calls the system and is each
// system's own (diagnostics.cpp, win32/diagnostics.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/diagnostics.h"
#include "platform/library_mutex.h"

// "error", "warning", "info" or "debug".
const char* logLevelWord(LogLevel level);

// The level GNSSLINK_LOG_LEVEL names; Warning, with *problem saying so, when
// it names none.
LogLevel logLevelSetting(std::string* problem);

// Appends text with control characters and bytes that are not UTF-8 written
// as \r, \n, \t or \xHH, so that an event stays one line of valid UTF-8.
void appendVisible(std::string& out, std::string_view text);

// "2023-11-14T22:13:20.000Z" for milliseconds since 1970.
std::string utcTimeText(int64_t ms);

// The line of the plain sinks (standard error, files):
// "2023-11-14T22:13:20.000Z gnsslink warning links: the text\n".
std::string plainLogLine(int64_t ms, LogLevel level, std::string_view subsystem, std::string_view message);

// A line written less than a minute ago (on the library clock) is held back;
// written again, it says how often it was held back. Not thread-safe: the
// service's lock guards it.
class RepeatRule {
public:
    // The text to write now, or nothing when the line is held back.
    std::optional<std::string> admit(int64_t nowMs, LogLevel level, std::string_view subsystem,
                                     const std::string& message);
    // Forgets every line, so that each may be written at once again.
    void forget() { seen_.clear(); }

private:
    struct Seen {
        int64_t lastMs = 0;
        int heldBack = 0;  // repeats not written since lastMs
    };
    std::unordered_map<std::string, Seen> seen_;
};

// The service's lock: the sink's functions are called with it held, one at a
// time.
extern LibraryMutex diagnosticsMutex;

// Each system's sink. Opens the sink GNSSLINK_LOG names (after closing the
// one before); a setting that cannot be followed leaves standard error as the
// sink and says why in *problem.
void openLogSinkLocked(std::string* problem) REQUIRES(diagnosticsMutex);
// Writes one event's line (message already visible and counted by the
// repeat rule).
void writeLogLineLocked(LogLevel level, std::string_view subsystem, const std::string& message)
    REQUIRES(diagnosticsMutex);
// Closes the sink: nothing is written until it is opened again.
void closeLogSinkLocked() REQUIRES(diagnosticsMutex);
