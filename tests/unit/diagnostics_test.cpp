// SPDX-License-Identifier: BSD-2-Clause
// The diagnostics service on the virtual clock: the exact line form, what is
// made visible, the levels, the once-a-minute rule, and each sink (stderr,
// file, a pipe that is not read, off, journal) with the settings that name
// none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/log_capture.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/test_support.h"

namespace {

using Events = std::vector<std::string>;

// Lines carry the library clock's time and the once-a-minute rule counts on it, so the tests start
// at virtual time 0 and give the real clock back afterwards.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override { useVirtualClock(0); }
    void TearDown() override { useRealClock(); }
};

// Runs work with the service on a sink set up by the settings, and returns
// what reached standard error.
std::string stderrOf(const char* log, const char* level, const std::function<void()>& work) {
    // A null value stands for a setting that is not set. Both settings have to be in place before
    // configureDiagnostics reads them.
    ScopedSetting sink("GNSSLINK_LOG", log);
    ScopedSetting threshold("GNSSLINK_LOG_LEVEL", level);
    // Capturing starts before the service is configured, because configuring may itself complain
    // about a setting and that line must be caught too.
    testing::internal::CaptureStderr();
    configureDiagnostics();
    work();
    std::string said = testing::internal::GetCapturedStderr();
    return said;
}

// Goes from the most to the least severe, so whatever the threshold, the lines written are the
// first ones of this sequence.
void oneOfEachLevel() {
    logEvent(LogLevel::Error, "test", "an error");
    logEvent(LogLevel::Warning, "test", "a warning");
    logEvent(LogLevel::Info, "test", "an info");
    logEvent(LogLevel::Debug, "test", "a debug");
}

TEST_F(Diagnostics, ALineHasTheUtcTimeOnTheLibraryClockTheLevelAndTheSubsystem) {
    // The second argument is the UTC time in seconds at virtual time 0: 1,700,000,000 is
    // 2023-11-14T22:13:20Z, and the 1234 ms on the clock make it 22:13:21.234.
    useVirtualClock(1234, 1'700'000'000);
    LogCapture log;
    logEvent(LogLevel::Warning, "files", "the text");
    // One day, one hour and 5 ms: the date, the hour and the milliseconds all move, giving
    // 2023-11-15T23:13:21.239.
    advanceVirtualClock(86'400'000 + 3'600'000 + 5);
    logEvent(LogLevel::Debug, "gsm", "later");
    EXPECT_EQ(log.text(),
              "2023-11-14T22:13:21.234Z gnsslink warning files: the text\n"
              "2023-11-15T23:13:21.239Z gnsslink debug gsm: later\n");
}

TEST_F(Diagnostics, ControlCharactersAndStrayBytesAreMadeVisible) {
    struct Case {
        // A std::string and not a plain pointer, so that the text with a NUL inside keeps its full
        // length of 5. In the table, "\xf1" and "a" are separate literals because the hex escape
        // would otherwise take the "a" as another digit.
        std::string text;
        std::string written;
    } cases[] = {
        {"\r\nERROR\r\n", "\\r\\nERROR\\r\\n"},
        {"a\tb", "a\\tb"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xb0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xb0"},  // UTF-8 stays
        {"Espa\xf1" "a", "Espa\\xF1a"},  // Windows-1252 is no UTF-8
        {"\xc0\xaf", "\\xC0\\xAF"},      // overlong
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},  // overlong in three bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        LogCapture log;
        logEvent(LogLevel::Error, "t", c.text);
        EXPECT_EQ(log.events(), Events{"error t: " + c.written});
    }
}

TEST_F(Diagnostics, EachLevelWritesItselfAndTheMoreSevereOnes) {
    struct Case {
        const char* setting;  // nullptr: unset
        Events written;
    } cases[] = {
        {"error", {"error test: an error"}},
        {"warning", {"error test: an error", "warning test: a warning"}},
        {nullptr, {"error test: an error", "warning test: a warning"}},
        {"info", {"error test: an error", "warning test: a warning", "info test: an info"}},
        {"debug", {"error test: an error", "warning test: a warning", "info test: an info", "debug test: a debug"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        // The capture comes first and the level is set after it, followed by a new configuration.
        // The other way round, the capture's own level would decide what is written.
        LogCapture log;
        ScopedSetting level("GNSSLINK_LOG_LEVEL", c.setting);
        configureDiagnostics();
        oneOfEachLevel();
        EXPECT_EQ(log.events(), c.written);
        // Info is the third line of oneOfEachLevel, so three or more lines written means that the
        // info level is on.
        EXPECT_EQ(logLevelOn(LogLevel::Info), c.written.size() >= 3);
    }
}

TEST_F(Diagnostics, ARepeatedLineIsWrittenAtMostOnceAMinuteOnTheLibraryClock) {
    LogCapture log;
    // Takes absolute times and advances the clock by the difference, so the calls below must be in
    // ascending order. Equal times advance it by 0.
    auto at = [](int64_t ms, LogLevel level, const char* subsystem, const char* text) {
        advanceVirtualClock(ms - nowMs());
        logEvent(level, subsystem, text);
    };
    at(0, LogLevel::Warning, "links", "same");
    at(1'000, LogLevel::Warning, "links", "same");
    at(1'000, LogLevel::Warning, "links", "other text");
    at(1'000, LogLevel::Error, "links", "same");     // another level is another line
    at(1'000, LogLevel::Warning, "serial", "same");  // and so is another subsystem
    at(59'999, LogLevel::Warning, "links", "same");
    // Exactly 60,000 ms after the first writing is late enough. The lines held back at 1,000 and
    // 59,999 are reported here as "2 more times", and the minute starts anew.
    at(60'000, LogLevel::Warning, "links", "same");
    at(60'001, LogLevel::Warning, "links", "same");
    at(119'999, LogLevel::Warning, "links", "same");
    at(120'000, LogLevel::Warning, "links", "same");
    // The last writing was at 120,000 and nothing was held back since, so the line appears without
    // a count.
    at(200'000, LogLevel::Warning, "links", "same");
    at(200'000, LogLevel::Warning, "links", "other text");
    EXPECT_EQ(log.events(), (Events{
                                "warning links: same",
                                "warning links: other text",
                                "error links: same",
                                "warning serial: same",
                                "warning links: same (2 more times since it was last written)",
                                "warning links: same (2 more times since it was last written)",
                                "warning links: same",
                                "warning links: other text",
                            }));
}

TEST_F(Diagnostics, ManyDifferentLinesAreAllWritten) {
    LogCapture log;
    Events expected;
    // A thousand different texts at the same virtual instant: remembering what was written must
    // not cost a new line its place, however many came before.
    for (int i = 0; i < 1000; ++i) {
        logEvent(LogLevel::Warning, "t", "line " + std::to_string(i));
        expected.push_back("warning t: line " + std::to_string(i));
    }
    EXPECT_EQ(log.events(), expected);
}

TEST_F(Diagnostics, ReconfiguringForgetsWhatWasWritten) {
    LogCapture first;
    logEvent(LogLevel::Warning, "t", "same");
    // The second capture configures the service anew. No virtual time has passed, so without that
    // the repeated line would fall under the once-a-minute rule and this capture would stay empty.
    LogCapture second;
    logEvent(LogLevel::Warning, "t", "same");
    EXPECT_EQ(first.events(), Events{"warning t: same"});
    EXPECT_EQ(second.events(), Events{"warning t: same"});
}

TEST_F(Diagnostics, LinesFromManyThreadsStayWholeLines) {
    LogCapture log;
    // Thread and line number make the 1,200 texts distinct, so the repeat rule holds none back and
    // the count below must come out exact. The order between threads is left open.
    constexpr int kThreads = 6, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                logEvent(LogLevel::Error, "t", "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    Events events = log.events();
    ASSERT_EQ(events.size(), size_t(kThreads * kLines));
    for (const std::string& event : events) EXPECT_TRUE(event.starts_with("error t: thread ")) << event;
}

// ---- sinks ----

TEST_F(Diagnostics, StandardErrorIsTheDefaultSink) {
    // The cast gives both list elements the type const char*. A bare nullptr has a type of its
    // own, and the loop's list could not be deduced.
    for (const char* setting : {static_cast<const char*>(nullptr), "stderr"}) {
        std::string said = stderrOf(setting, "warning", oneOfEachLevel);
        EXPECT_NE(said.find(" gnsslink error test: an error\n"), std::string::npos) << said;
        EXPECT_NE(said.find(" gnsslink warning test: a warning\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("an info"), std::string::npos) << said;
    }
}

TEST_F(Diagnostics, AFileIsAppendedToAndMadePrivate) {
    // Serves here for a path of its own to build file names from. The lines go to the files named
    // in the settings passed to stderrOf.
    LogCapture place;
    std::string path = place.path() + ".own";
    {
        std::ofstream(path) << "kept\n";
    }
    std::string said = stderrOf(("file:" + path).c_str(), "error", oneOfEachLevel);
    EXPECT_EQ(said, "");
    std::ifstream in(path);
    std::string first, second, rest;
    std::getline(in, first);
    std::getline(in, second);
    // A third read finds nothing and leaves the string empty, which shows that one line was added
    // at level error and that the old content was not doubled.
    std::getline(in, rest);
    EXPECT_EQ(first, "kept");
    EXPECT_TRUE(second.ends_with(" gnsslink error test: an error")) << second;
    EXPECT_EQ(rest, "");

    // This file does not exist beforehand, so its mode is the one the service creates it with:
    // read and write for the owner, nothing for group and others.
    std::string created = place.path() + ".new";
    stderrOf(("file:" + created).c_str(), "error", oneOfEachLevel);
    struct stat info {};
    ASSERT_EQ(stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The service's end of a pipe: GNSSLINK_LOG=file:/dev/fd/N.
struct LogPipe {
    // The read end comes first, then the write end; -1 marks an end that is closed.
    int ends[2] = {-1, -1};
    ScopedSetting sink{"GNSSLINK_LOG", nullptr};
    LogPipe() {
        // Non-blocking, because fill writes until the pipe is full and drain reads until it is
        // empty. With blocking ends both would hang at that point.
        EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        setenv("GNSSLINK_LOG", ("file:/dev/fd/" + std::to_string(ends[1])).c_str(), 1);
        configureDiagnostics();
    }
    ~LogPipe() {
        // The setting is removed and the service configured again after closing, so that it lets
        // go of the pipe and later tests do not log into it.
        closeEnds();
        unsetenv("GNSSLINK_LOG");
        configureDiagnostics();
    }
    void closeEnds() {
        for (int& end : ends) {
            if (end >= 0) close(end);
            // Marked at once so that a second call does not close the number again, which by then
            // may belong to another file.
            end = -1;
        }
    }
    void fill() const {
        // One byte at a time fills the pipe to the last byte. A larger write could be turned away
        // while some room was still left, and a short line might then fit.
        while (write(ends[1], "x", 1) > 0) {
        }
    }
    std::string drain() const {
        std::string got;
        char scratch[4096];
        for (ssize_t n; (n = read(ends[0], scratch, sizeof scratch)) > 0;) got.append(scratch, n);
        return got;
    }
};

TEST_F(Diagnostics, APipeThatIsNotReadDropsLinesInsteadOfStoppingTheLibrary) {
    // Captured before the pipe is set up, to show that lines the pipe cannot take are not diverted
    // to standard error either.
    testing::internal::CaptureStderr();
    LogPipe pipe;
    pipe.fill();
    // The texts differ, so it is the full pipe and not the once-a-minute rule that keeps them out.
    for (int i = 0; i < 100; ++i) logEvent(LogLevel::Warning, "t", "dropped " + std::to_string(i));
    // Throws away the filling and makes room. The dropped lines must not turn up later, which the
    // check on the second drain confirms.
    pipe.drain();
    logEvent(LogLevel::Warning, "t", "after the reader caught up");
    std::string got = pipe.drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got.find("dropped"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with(" gnsslink warning t: after the reader caught up\n")) << got;
}

TEST_F(Diagnostics, APipeWhoseReaderHasGoneDoesNotEndTheHost) {
    LogPipe pipe;
    // With no reader left, a write to the pipe fails with EPIPE and raises SIGPIPE, whose default
    // action ends the process. The -1 keeps the destructor from closing the number twice.
    close(pipe.ends[0]);
    pipe.ends[0] = -1;
    // SIGPIPE would end this process here.
    logEvent(LogLevel::Error, "t", "nobody reads this");
    logEvent(LogLevel::Error, "t", "nor this");
    sigset_t pending;
    sigpending(&pending);
    // Blocking the signal during the write would not be enough: it would stay pending and strike
    // the host once unblocked. The set must therefore be empty of it.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no signal left behind";
}

TEST_F(Diagnostics, OffWritesNothingAnywhere) {
    LogCapture place;
    // The level is debug, so the silence can come from "off" alone and not from the threshold.
    std::string said = stderrOf("off", "debug", oneOfEachLevel);
    EXPECT_EQ(said, "");
    EXPECT_EQ(place.text(), "");
}

TEST_F(Diagnostics, TheJournalSinkDoesNotFailWithoutAJournal) {
    std::string said = stderrOf("journal", "debug", oneOfEachLevel);
    // The outcome depends on the machine: where the journal's socket exists the lines go there and
    // standard error stays empty, otherwise the fallback below is checked.
    if (std::filesystem::exists("/run/systemd/journal/socket")) {
        EXPECT_EQ(said, "") << "the journal took the lines";
        return;
    }
    // No journal: the lines are not lost, and the first says why.
    EXPECT_NE(said.find(" gnsslink warning diagnostics: GNSSLINK_LOG=journal: no journal listens "
                        "(/run/systemd/journal/socket: No such file or directory); lines go to standard error\n"),
              std::string::npos)
        << said;
    for (const char* line : {"error test: an error", "warning test: a warning", "info test: an info",
                             "debug test: a debug"}) {
        EXPECT_NE(said.find(line), std::string::npos) << said;
    }
    // The first and the last occurrence are at the same place, so the reason is written once
    // although four lines take the fallback.
    EXPECT_EQ(said.find("no journal listens"), said.rfind("no journal listens")) << "said once";
}

TEST_F(Diagnostics, SettingsThatNameNothingAreSaidAndTheDefaultIsUsed) {
    struct Case {
        const char* log;
        const char* level;
        const char* said;
        // Shows which level is in force afterwards. A file that cannot be opened changes the sink
        // but keeps "info", while the unknown level "verbose" falls back to warning and the info
        // line is missing.
        bool infoWritten;
    } cases[] = {
        {"syslog", "warning", "warning diagnostics: GNSSLINK_LOG=syslog is not stderr, journal, file:PATH or off; stderr is used", false},
        {"file:", "warning", "warning diagnostics: GNSSLINK_LOG=file: is not stderr, journal, file:PATH or off; stderr is used", false},
        {"file:/nonexistent/gnsslink/log", "info",
         "warning diagnostics: GNSSLINK_LOG=file:/nonexistent/gnsslink/log: the file cannot be opened (No such file or directory); lines go to standard error",
         true},
        {"stderr", "verbose", "warning diagnostics: GNSSLINK_LOG_LEVEL=verbose is not error, warning, info or debug; warning is used", false},
        // Said whatever the level: a mistyped setting must not hide itself.
        {"jornal", "error", "warning diagnostics: GNSSLINK_LOG=jornal is not stderr, journal, file:PATH or off; stderr is used", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        std::string said = stderrOf(c.log, c.level, oneOfEachLevel);
        // The prefix and the line end enclose the message, so extra words after it would fail the
        // check as well.
        EXPECT_NE(said.find(std::string(" gnsslink ") + c.said + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find("error test: an error"), std::string::npos) << said;
        EXPECT_EQ(said.find("info test: an info") != std::string::npos, c.infoWritten) << said;
    }
    // The settings of the last row are gone by now, but the service still runs on them until it is
    // configured again.
    configureDiagnostics();
}

}  // namespace
