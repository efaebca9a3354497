// SPDX-License-Identifier: BSD-2-Clause
// The library's diagnostics caught in a scratch file for one test:
// GNSSLINK_LOG points at it and GNSSLINK_LOG_LEVEL is the given level while
// the object lives (both restored, and the service reconfigured, after).
#pragma once

#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(const char* level = "debug");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& path() const { return path_; }
    // Everything written so far.
    std::string text() const;
    // The lines without their time and the "gnsslink" word:
    // "warning files: the text".
    std::vector<std::string> events() const;
    // Starts afresh: an empty file, and the service forgets the lines it wrote.
    void clear();

private:
    std::string directory_;
    std::string path_;
    std::string oldLog_, oldLevel_;
    bool hadLog_ = false, hadLevel_ = false;
};

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};
