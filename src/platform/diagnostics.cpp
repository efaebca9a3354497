// SPDX-License-Identifier: BSD-2-Clause
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <syslog.h>
// The journal entries carry the subsystem; the source location of this file
// would say nothing and name the build machine's folders.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/library_mutex.h"

namespace {

constexpr int64_t kRepeatAfterMs = 60'000;
// Where journald takes the lines of its native protocol.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// Distinct lines remembered for the repeat rule; when full, those older
// than the repeat interval are forgotten, and if that frees nothing, all.
constexpr size_t kRememberedLines = 256;

enum class SinkKind { Stderr, Journal, File, Off };

struct LevelInfo {
    LogLevel level;
    const char* word;
    int priority;  // syslog priority for the journal
};
constexpr LevelInfo kLevels[] = {
    {LogLevel::Error, "error", LOG_ERR},
    {LogLevel::Warning, "warning", LOG_WARNING},
    {LogLevel::Info, "info", LOG_INFO},
    {LogLevel::Debug, "debug", LOG_DEBUG},
};
const LevelInfo& levelInfo(LogLevel level) { return kLevels[static_cast<int>(level)]; }

struct Seen {
    int64_t lastMs = 0;
    int heldBack = 0;  // repeats not written since lastMs
};

struct Service {
    LibraryMutex mutex;
    std::atomic<bool> configured{false};
    std::atomic<int> maxLevel{static_cast<int>(LogLevel::Warning)};
    SinkKind sink GUARDED_BY(mutex) = SinkKind::Stderr;
    int fileFd GUARDED_BY(mutex) = -1;
    bool journalFailed GUARDED_BY(mutex) = false;  // lines go to standard error instead
    std::unordered_map<std::string, Seen> seen GUARDED_BY(mutex);
};

// Made when the library is loaded, like every record a library thread uses,
// so that it outlives the threads of a host that exits without DllUnload.
Service theService;

Service& service() { return theService; }

// ---------------------------------------------------------------------------
// Text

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

// Control characters and stray bytes made visible, so that an event stays one
// line and the journal gets valid UTF-8.
void appendVisible(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (size_t length = utf8SequenceAt(text, i)) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        char escape[5];
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
        ++i;
    }
}

// "2023-11-14T22:13:20.000Z" for milliseconds since 1970.
std::string utcTime(int64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];  // room for any year the int fields can hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// ---------------------------------------------------------------------------
// Sinks

// A write to a pipe whose reader has gone raises SIGPIPE, which would end
// the host: the signal is blocked for the write, and one that the write
// raised is taken back before it is unblocked.
void writeAll(int fd, const std::string& line) {
    sigset_t pipeSignal, old, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigpending(&pending);
    bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE && !pendingBefore) {
            timespec none{};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        if (n <= 0) break;  // a full pipe or a gone reader: the line is dropped
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::string plainLine(LogLevel level, std::string_view subsystem, const std::string& message) {
    return utcTime(timeMilliseconds()) + " gnsslink " + levelInfo(level).word + " " +
           std::string(subsystem) + ": " + message + "\n";
}

// Journal fields: the message, its priority, the identifier, the subsystem.
int sendToJournal(LogLevel level, std::string_view subsystem, const std::string& message) {
    std::string fields[] = {
        "MESSAGE=" + std::string(subsystem) + ": " + message,
        "PRIORITY=" + std::to_string(levelInfo(level).priority),
        "SYSLOG_IDENTIFIER=gnsslink",
        "GNSSLINK_SUBSYSTEM=" + std::string(subsystem),
    };
    iovec parts[std::size(fields)];
    for (size_t i = 0; i < std::size(fields); ++i) {
        parts[i].iov_base = fields[i].data();
        parts[i].iov_len = fields[i].size();
    }
    return sd_journal_sendv(parts, static_cast<int>(std::size(parts)));
}

void writeLocked(Service& s, LogLevel level, std::string_view subsystem, const std::string& message)
    REQUIRES(s.mutex) {
    switch (s.sink) {
        case SinkKind::Off:
            return;
        case SinkKind::File:
            writeAll(s.fileFd, plainLine(level, subsystem, message));
            return;
        case SinkKind::Journal:
            if (!s.journalFailed) {
                int result = sendToJournal(level, subsystem, message);
                if (result >= 0) return;
                // Nothing is lost when the journal refuses lines: standard
                // error takes them from here on, and says why first.
                s.journalFailed = true;
                writeAll(STDERR_FILENO,
                         plainLine(LogLevel::Warning, "diagnostics",
                                   std::string("GNSSLINK_LOG=journal: the journal refused a line (") +
                                       std::strerror(-result) + "); lines go to standard error"));
            }
            [[fallthrough]];
        case SinkKind::Stderr:
            writeAll(STDERR_FILENO, plainLine(level, subsystem, message));
            return;
    }
}

// The repeat rule, then the sink.
void emitLocked(Service& s, LogLevel level, std::string_view subsystem, const std::string& message)
    REQUIRES(s.mutex) {
    int64_t now = nowMs();
    std::string key = std::string(levelInfo(level).word) + ' ' + std::string(subsystem) + ": " + message;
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

// ---------------------------------------------------------------------------
// Settings

void closeFileLocked(Service& s) REQUIRES(s.mutex) {
    if (s.fileFd >= 0) ::close(s.fileFd);
    s.fileFd = -1;
}

// Configures from the settings. The problems found are written once the new
// sink is in place, whatever the level: a mistyped setting must not hide
// itself.
void configureLocked(Service& s) REQUIRES(s.mutex) {
    closeFileLocked(s);
    s.seen.clear();
    s.journalFailed = false;
    std::string problems[2];

    std::string level = platformSetting("GNSSLINK_LOG_LEVEL", "warning");
    s.maxLevel = static_cast<int>(LogLevel::Warning);
    bool levelKnown = false;
    for (const LevelInfo& info : kLevels) {
        if (level == info.word) {
            s.maxLevel = static_cast<int>(info.level);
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
    } else if (sink == "journal") {
        // sd-journal drops lines quietly when no journal listens; here they
        // go to standard error instead, and the first line says why.
        if (::access(kJournalSocket, W_OK) == 0) {
            s.sink = SinkKind::Journal;
        } else {
            problems[1] = std::string("GNSSLINK_LOG=journal: no journal listens (") + kJournalSocket + ": " +
                          std::strerror(errno) + "); lines go to standard error";
        }
    } else if (sink.rfind(filePrefix, 0) == 0 && sink.size() > filePrefix.size()) {
        // Non-blocking, so that a pipe (/dev/fd/N) whose reader lags drops
        // lines instead of stopping the library.
        std::string path = sink.substr(filePrefix.size());
        s.fileFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (s.fileFd >= 0) {
            s.sink = SinkKind::File;
        } else {
            problems[1] = "GNSSLINK_LOG=" + sink + ": the file cannot be opened (" + std::strerror(errno) +
                          "); lines go to standard error";
        }
    } else {
        problems[1] = "GNSSLINK_LOG=" + sink + " is not stderr, journal, file:PATH or off; stderr is used";
    }
    s.configured = true;
    for (const std::string& problem : problems) {
        if (!problem.empty()) emitLocked(s, LogLevel::Warning, "diagnostics", problem);
    }
}

void ensureConfigured(Service& s) {
    if (s.configured) return;
    LibraryLock lock(s.mutex);
    if (!s.configured) configureLocked(s);
}

}  // namespace

bool logLevelOn(LogLevel level) {
    Service& s = service();
    ensureConfigured(s);
    return static_cast<int>(level) <= s.maxLevel;
}

void logEvent(LogLevel level, std::string_view subsystem, std::string_view text) {
    if (!logLevelOn(level)) return;
    std::string message;
    appendVisible(message, text);
    Service& s = service();
    LibraryLock lock(s.mutex);
    emitLocked(s, level, subsystem, message);
}

void configureDiagnostics() {
    Service& s = service();
    LibraryLock lock(s.mutex);
    configureLocked(s);
}

void stopDiagnostics() {
    Service& s = service();
    LibraryLock lock(s.mutex);
    closeFileLocked(s);
    s.sink = SinkKind::Off;
    s.configured = false;
}
