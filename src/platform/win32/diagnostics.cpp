// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics on Windows: sinks standard error (the default), debugger
// (OutputDebugString, seen in a debugger or DebugView), file:PATH and off.
// Lines, levels and the repeat rule are as on every platform (diagnostics.h).
#include "platform/diagnostics.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/win32/text_win.h"

namespace {

constexpr int64_t kRepeatAfterMs = 60'000;
// Distinct lines remembered for the repeat rule; when full, those older
// than the repeat interval are forgotten, and if that frees nothing, all.
constexpr size_t kRememberedLines = 256;

enum class SinkKind { Stderr, Debugger, File, Off };

constexpr const char* kLevelWords[] = {"error", "warning", "info", "debug"};

struct Seen {
    int64_t lastMs = 0;
    int heldBack = 0;  // repeats not written since lastMs
};

struct Service {
    std::mutex mutex;
    std::atomic<bool> configured{false};
    std::atomic<int> maxLevel{static_cast<int>(LogLevel::Warning)};
    SinkKind sink = SinkKind::Stderr;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unordered_map<std::string, Seen> seen;
};

// Made when the library is loaded, like every record a library thread uses.
Service theService;

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
size_t utf8SequenceAt(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Control characters and stray bytes made visible, so an event stays one line.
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

std::string utcTime(int64_t ms) {
    __time64_t seconds = ms / 1000;
    tm parts{};
    _gmtime64_s(&parts, &seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string plainLine(LogLevel level, std::string_view subsystem, const std::string& message) {
    return utcTime(timeMilliseconds()) + " gnsslink " + kLevelWords[static_cast<int>(level)] + " " +
           std::string(subsystem) + ": " + message + "\n";
}

// A line that cannot be written (no console, a full pipe) is dropped.
void writeAll(HANDLE handle, const std::string& line) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    DWORD put = 0;
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
}

void writeLocked(Service& s, LogLevel level, std::string_view subsystem, const std::string& message) {
    switch (s.sink) {
        case SinkKind::Off:
            return;
        case SinkKind::File:
            writeAll(s.file, plainLine(level, subsystem, message));
            return;
        case SinkKind::Debugger:
            OutputDebugStringW(widePath(plainLine(level, subsystem, message)).c_str());
            return;
        case SinkKind::Stderr:
            writeAll(GetStdHandle(STD_ERROR_HANDLE), plainLine(level, subsystem, message));
            return;
    }
}

// The repeat rule, then the sink.
void emitLocked(Service& s, LogLevel level, std::string_view subsystem, const std::string& message) {
    int64_t now = nowMs();
    std::string key = std::string(kLevelWords[static_cast<int>(level)]) + ' ' + std::string(subsystem) + ": " + message;
    auto it = s.seen.find(key);
    if (it != s.seen.end() && now - it->second.lastMs < kRepeatAfterMs && now >= it->second.lastMs) {
        ++it->second.heldBack;
        return;
    }
    int heldBack = it == s.seen.end() ? 0 : it->second.heldBack;
    if (it == s.seen.end() && s.seen.size() >= kRememberedLines) {
        std::erase_if(s.seen, [&](const auto& entry) { return now - entry.second.lastMs >= kRepeatAfterMs; });
        if (s.seen.size() >= kRememberedLines) s.seen.clear();
    }
    s.seen[key] = Seen{now, 0};
    std::string text = message;
    if (heldBack > 0) text += " (" + std::to_string(heldBack) + " more times since it was last written)";
    writeLocked(s, level, subsystem, text);
}

void closeFileLocked(Service& s) {
    if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
}

// Configures from the settings; problems found are written once the new
// sink is in place, whatever the level.
void configureLocked(Service& s) {
    closeFileLocked(s);
    s.seen.clear();
    std::string problems[2];

    std::string level = platformSetting("GNSSLINK_LOG_LEVEL", "warning");
    s.maxLevel = static_cast<int>(LogLevel::Warning);
    bool levelKnown = false;
    for (int i = 0; i < 4; ++i) {
        if (level == kLevelWords[i]) {
            s.maxLevel = i;
            levelKnown = true;
        }
    }
    if (!levelKnown)
        problems[0] = "GNSSLINK_LOG_LEVEL=" + level + " is not error, warning, info or debug; warning is used";

    std::string sink = platformSetting("GNSSLINK_LOG", "stderr");
    const std::string filePrefix = "file:";
    s.sink = SinkKind::Stderr;
    if (sink == "stderr") {
    } else if (sink == "off") {
        s.sink = SinkKind::Off;
    } else if (sink == "debugger") {
        s.sink = SinkKind::Debugger;
    } else if (sink.rfind(filePrefix, 0) == 0 && sink.size() > filePrefix.size()) {
        std::string path = sink.substr(filePrefix.size());
        s.file = CreateFileW(widePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.file != INVALID_HANDLE_VALUE) {
            s.sink = SinkKind::File;
        } else {
            problems[1] = "GNSSLINK_LOG=" + sink + ": the file cannot be opened (" + errorText(GetLastError()) +
                          "); lines go to standard error";
        }
    } else {
        problems[1] = "GNSSLINK_LOG=" + sink + " is not stderr, debugger, file:PATH or off; stderr is used";
    }
    s.configured = true;
    for (const std::string& problem : problems) {
        if (!problem.empty()) emitLocked(s, LogLevel::Warning, "diagnostics", problem);
    }
}

void ensureConfigured(Service& s) {
    if (s.configured) return;
    std::lock_guard lock(s.mutex);
    if (!s.configured) configureLocked(s);
}

}  // namespace

bool logLevelOn(LogLevel level) {
    ensureConfigured(theService);
    return static_cast<int>(level) <= theService.maxLevel;
}

void logEvent(LogLevel level, std::string_view subsystem, std::string_view text) {
    if (!logLevelOn(level)) return;
    std::string message;
    appendVisible(message, text);
    std::lock_guard lock(theService.mutex);
    emitLocked(theService, level, subsystem, message);
}

void configureDiagnostics() {
    std::lock_guard lock(theService.mutex);
    configureLocked(theService);
}

void stopDiagnostics() {
    std::lock_guard lock(theService.mutex);
    closeFileLocked(theService);
    theService.sink = SinkKind::Off;
    theService.configured = false;
}
