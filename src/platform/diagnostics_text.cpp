// SPDX-License-Identifier: BSD-2-Clause
#include "platform/diagnostics_text.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/env.h"

namespace {

constexpr int64_t kRepeatAfterMs = 60'000;
// Distinct lines remembered for the repeat rule; when full, those older
// than the repeat interval are forgotten, and if that frees nothing, all.
constexpr size_t kRememberedLines = 256;

constexpr LogLevel kLevels[] = {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug};
constexpr const char* kLevelWords[] = {"error", "warning", "info", "debug"};

// Length of the well-formed UTF-8 sequence at text[i] (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0 when there is none.
size_t utf8SequenceAt(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // The second byte's range narrows after the leads that could start an
    // overlong form, a surrogate or a code point past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

struct Service {
    std::atomic<bool> configured{false};
    std::atomic<int> maxLevel{static_cast<int>(LogLevel::Warning)};
    RepeatRule repeats GUARDED_BY(diagnosticsMutex);
};

// Made when the library is loaded, like every record a library thread uses,
// so that it outlives the threads of a host that exits without DllUnload.
Service theService;

// The repeat rule, then the sink.
void emitLocked(LogLevel level, std::string_view subsystem, const std::string& message)
    REQUIRES(diagnosticsMutex) {
    if (std::optional<std::string> text = theService.repeats.admit(nowMs(), level, subsystem, message))
        writeLogLineLocked(level, subsystem, *text);
}

// Configures from the settings. The problems found are written once the new
// sink is in place, whatever the level: a mistyped setting must not hide
// itself.
void configureLocked() REQUIRES(diagnosticsMutex) {
    theService.repeats.forget();
    std::string problems[2];
    theService.maxLevel = static_cast<int>(logLevelSetting(&problems[0]));
    openLogSinkLocked(&problems[1]);
    theService.configured = true;
    for (const std::string& problem : problems) {
        if (!problem.empty()) emitLocked(LogLevel::Warning, "diagnostics", problem);
    }
}

void ensureConfigured() {
    if (theService.configured) return;
    LibraryLock lock(diagnosticsMutex);
    if (!theService.configured) configureLocked();
}

}  // namespace

LibraryMutex diagnosticsMutex;

bool logLevelOn(LogLevel level) {
    ensureConfigured();
    return static_cast<int>(level) <= theService.maxLevel;
}

void logEvent(LogLevel level, std::string_view subsystem, std::string_view text) {
    if (!logLevelOn(level)) return;
    std::string message;
    appendVisible(message, text);
    LibraryLock lock(diagnosticsMutex);
    emitLocked(level, subsystem, message);
}

void configureDiagnostics() {
    LibraryLock lock(diagnosticsMutex);
    configureLocked();
}

void stopDiagnostics() {
    LibraryLock lock(diagnosticsMutex);
    closeLogSinkLocked();
    theService.configured = false;
}

const char* logLevelWord(LogLevel level) { return kLevelWords[static_cast<int>(level)]; }

LogLevel logLevelSetting(std::string* problem) {
    std::string word = platformSetting("GNSSLINK_LOG_LEVEL", "warning");
    for (LogLevel level : kLevels) {
        if (word == logLevelWord(level)) return level;
    }
    *problem = "GNSSLINK_LOG_LEVEL=" + word + " is not error, warning, info or debug; warning is used";
    return LogLevel::Warning;
}

void appendVisible(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c >= 0x80 ? utf8SequenceAt(text, i) : (c >= 0x20 && c < 0x7F);
        if (length) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : escape;
        ++i;
    }
}

std::string utcTimeText(int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds{ms}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    char text[64];  // room for any year the calendar holds
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string plainLogLine(int64_t ms, LogLevel level, std::string_view subsystem, std::string_view message) {
    std::string line = utcTimeText(ms) + " gnsslink " + logLevelWord(level) + " ";
    line.append(subsystem).append(": ").append(message) += '\n';
    return line;
}

std::optional<std::string> RepeatRule::admit(int64_t nowMs, LogLevel level, std::string_view subsystem,
                                             const std::string& message) {
    std::string key = std::string(logLevelWord(level)) + ' ' + std::string(subsystem) + ": " + message;
    auto it = seen_.find(key);
    if (it != seen_.end() && nowMs - it->second.lastMs < kRepeatAfterMs && nowMs >= it->second.lastMs) {
        ++it->second.heldBack;
        return std::nullopt;
    }
    int heldBack = it == seen_.end() ? 0 : it->second.heldBack;
    if (it == seen_.end() && seen_.size() >= kRememberedLines) {
        std::erase_if(seen_, [&](const auto& entry) { return nowMs - entry.second.lastMs >= kRepeatAfterMs; });
        if (seen_.size() >= kRememberedLines) seen_.clear();
    }
    seen_[std::move(key)] = Seen{nowMs, 0};
    std::string text = message;
    if (heldBack > 0) text += " (" + std::to_string(heldBack) + " more times since it was last written)";
    return text;
}
