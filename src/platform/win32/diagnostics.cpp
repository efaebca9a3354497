// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics on Windows: sinks standard error (the default), debugger
// (OutputDebugString, seen in a debugger or DebugView), file:PATH and off.
// The service around them is every system's (diagnostics_text.h).
#include "platform/diagnostics.h"

#include <windows.h>

#include <string>

#include "platform/clock.h"
#include "platform/diagnostics_text.h"
#include "platform/env.h"
#include "platform/win32/text_win.h"

namespace {

// Sends each log line to the one destination kept in a shared record. openLogSinkLocked chooses it
// from a setting, writeLogLineLocked formats and delivers by its kind, and closeLogSinkLocked
// releases the file and silences output. None of them locks, so the caller must already hold
// diagnosticsMutex.
enum class SinkKind { Stderr, Debugger, File, Off };

// The sink, under the service's lock.
struct Sink {
    SinkKind kind = SinkKind::Stderr;
    HANDLE file = INVALID_HANDLE_VALUE;
};
Sink theSink GUARDED_BY(diagnosticsMutex);

std::string plainLine(LogLevel level, std::string_view subsystem, const std::string& message) {
    return plainLogLine(timeMilliseconds(), level, subsystem, message);
}

// A line that cannot be written (no console, a full pipe) is dropped.
void writeAll(HANDLE handle, const std::string& line) {
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when it
    // fails.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    DWORD put = 0;
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
}

}  // namespace

void writeLogLineLocked(LogLevel level, std::string_view subsystem, const std::string& message) {
    Sink& s = theSink;
    switch (s.kind) {
        case SinkKind::Off:
            return;
        case SinkKind::File:
            writeAll(s.file, plainLine(level, subsystem, message));
            return;
        case SinkKind::Debugger:
            OutputDebugStringW(widePath(plainLine(level, subsystem, message)).c_str());
            return;
        case SinkKind::Stderr:
            // Looked up for each line, so a later redirection takes effect; the handle is not
            // owned here and never closed.
            writeAll(GetStdHandle(STD_ERROR_HANDLE), plainLine(level, subsystem, message));
            return;
    }
}

void closeLogSinkLocked() {
    if (theSink.file != INVALID_HANDLE_VALUE) CloseHandle(theSink.file);
    theSink.file = INVALID_HANDLE_VALUE;
    theSink.kind = SinkKind::Off;
}

// problem is written only when the setting cannot be honoured, and must then not be null.
void openLogSinkLocked(std::string* problem) {
    closeLogSinkLocked();
    Sink& s = theSink;
    std::string sink = platformSetting("GNSSLINK_LOG", "stderr");
    const std::string filePrefix = "file:";
    // Replaces the Off left by closing, so both failure branches below fall back to standard
    // error.
    s.kind = SinkKind::Stderr;
    if (sink == "stderr") {
    } else if (sink == "off") {
        s.kind = SinkKind::Off;
    } else if (sink == "debugger") {
        s.kind = SinkKind::Debugger;
    } else if (sink.rfind(filePrefix, 0) == 0 && sink.size() > filePrefix.size()) {
        // "file:C:\a.log" gives "C:\a.log"; a bare "file:" has no path and ends in the last
        // branch.
        std::string path = sink.substr(filePrefix.size());
        // Append access alone puts each write at the end, and OPEN_ALWAYS keeps earlier lines.
        s.file = CreateFileW(widePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.file != INVALID_HANDLE_VALUE) {
            s.kind = SinkKind::File;
        } else {
            *problem = "GNSSLINK_LOG=" + sink + ": the file cannot be opened (" + errorText(GetLastError()) +
                       "); lines go to standard error";
        }
    } else {
        *problem = "GNSSLINK_LOG=" + sink + " is not stderr, debugger, file:PATH or off; stderr is used";
    }
}
