// SPDX-License-Identifier: BSD-2-Clause
// The console's log area: the library's diagnostics (its standard error),
// the dialog transcript and the console's own events, each with the time it
// came, kept for the screen and written to the --log file.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A line of the log with its time and source; an alarm is shown highlighted.
struct LogLine {
    std::string text;
    bool alarm = false;
};

class ConsoleLog {
public:
    ~ConsoleLog();
    // Appends every line to the file as well; false with error set when it
    // cannot be opened.
    bool openFile(const std::string& path, std::string& error);
    // An alarm's text starts with "ALARM" in the log and its file.
    void add(const std::string& source, const std::string& text, bool alarm = false);
    // The latest count lines, oldest first.
    std::vector<LogLine> latest(size_t count) const;
    // The lines added since the last call, for a plain log.
    std::vector<std::string> takeNew();
    // How many alarms came so far, and the latest one's line.
    std::pair<size_t, std::string> latestAlarm() const;

private:
    mutable std::mutex mutex_;
    std::deque<LogLine> lines_;
    size_t unseen_ = 0;
    size_t alarms_ = 0;
    std::string latestAlarm_;
    std::FILE* file_ = nullptr;
};

// Takes over the process's standard error while it lives, so that what the
// library writes there goes into the log instead of over the screen.
// Messages of the console itself go to the original one (originalFd()).
class StderrCapture {
public:
    // Each line goes, when given, to observe first (on the capture's own
    // thread), and to the log unless observe says to leave it out.
    StderrCapture(ConsoleLog& log, const std::string& source,
                  std::function<bool(const std::string&)> observe = nullptr);
    ~StderrCapture();  // gives standard error back
    int originalFd() const { return original_; }

private:
    int original_ = -1;
    int readEnd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
};

// Follows a file that another part of the process appends lines to.
class FileTail {
public:
    explicit FileTail(std::string path) : path_(std::move(path)) {}
    // The complete lines added since the last call; from any thread.
    std::vector<std::string> newLines();

private:
    std::mutex mutex_;
    std::string path_;
    long offset_ = 0;
    std::string partial_;
};
