// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics' sinks on Linux: standard error (the default), the
// journal, file:PATH and off. The service around them is every system's
// (diagnostics_text.h).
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

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics_text.h"
#include "platform/env.h"
#include "platform/library_mutex.h"

namespace {

// Where journald takes the lines of its native protocol.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

enum class SinkKind { Stderr, Journal, File, Off };

// The journal's priority of each level.
int journalPriority(LogLevel level) {
    constexpr int kPriorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG};
    return kPriorities[static_cast<int>(level)];
}

// The sink, under the service's lock.
struct Sink {
    SinkKind kind = SinkKind::Stderr;
    int fileFd = -1;
    bool journalFailed = false;  // lines go to standard error instead
};
Sink theSink GUARDED_BY(diagnosticsMutex);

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
    return plainLogLine(timeMilliseconds(), level, subsystem, message);
}

// Journal fields: the message, its priority, the identifier, the subsystem.
int sendToJournal(LogLevel level, std::string_view subsystem, const std::string& message) {
    std::string fields[] = {
        "MESSAGE=" + std::string(subsystem) + ": " + message,
        "PRIORITY=" + std::to_string(journalPriority(level)),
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

}  // namespace

void writeLogLineLocked(LogLevel level, std::string_view subsystem, const std::string& message) {
    Sink& s = theSink;
    switch (s.kind) {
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

void closeLogSinkLocked() {
    if (theSink.fileFd >= 0) ::close(theSink.fileFd);
    theSink.fileFd = -1;
    theSink.kind = SinkKind::Off;
}

void openLogSinkLocked(std::string* problem) {
    closeLogSinkLocked();
    Sink& s = theSink;
    s.journalFailed = false;
    std::string sink = platformSetting("GNSSLINK_LOG", "stderr");
    const std::string filePrefix = "file:";
    s.kind = SinkKind::Stderr;
    if (sink == "stderr") {
    } else if (sink == "off") {
        s.kind = SinkKind::Off;
    } else if (sink == "journal") {
        // sd-journal drops lines quietly when no journal listens; here they
        // go to standard error instead, and the first line says why.
        if (::access(kJournalSocket, W_OK) == 0) {
            s.kind = SinkKind::Journal;
        } else {
            *problem = std::string("GNSSLINK_LOG=journal: no journal listens (") + kJournalSocket + ": " +
                       std::strerror(errno) + "); lines go to standard error";
        }
    } else if (sink.rfind(filePrefix, 0) == 0 && sink.size() > filePrefix.size()) {
        // Non-blocking, so that a pipe (/dev/fd/N) whose reader lags drops
        // lines instead of stopping the library.
        std::string path = sink.substr(filePrefix.size());
        s.fileFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (s.fileFd >= 0) {
            s.kind = SinkKind::File;
        } else {
            *problem = "GNSSLINK_LOG=" + sink + ": the file cannot be opened (" + std::strerror(errno) +
                       "); lines go to standard error";
        }
    } else {
        *problem = "GNSSLINK_LOG=" + sink + " is not stderr, journal, file:PATH or off; stderr is used";
    }
}
