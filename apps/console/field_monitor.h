// SPDX-License-Identifier: BSD-2-Clause
// One link as the console's field monitor shows it: the age of its latest
// data, the latest fix, accuracy and box status line, and the health of its
// corrections, from the chunks the read exports return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmea_view.h"

// Data older than this is stale: receivers send every second.
constexpr int64_t kStaleAfterMs = 3000;
// Corrections older than this no longer hold an RTK fix for long.
constexpr double kOldCorrectionsSeconds = 10.0;

// GGA's fix quality of an RTK fixed solution.
constexpr int kRtkFixed = 4;

// Something that happened on a link, for the log; an alarm is one the
// surveyor must notice (a bell and a highlighted line).
struct MonitorEvent {
    std::string text;
    bool alarm = false;
    bool operator==(const MonitorEvent&) const = default;
};

class LinkMonitor {
public:
    explicit LinkMonitor(std::string name) : name_(std::move(name)) {}

    // The bytes of one read, delivered at nowMs (the console's clock).
    void add(std::string_view chunk, int64_t nowMs);

    // Milliseconds since the latest bytes; nothing before any came.
    std::optional<int64_t> dataAgeMs(int64_t nowMs) const;
    // Nothing came for more than kStaleAfterMs.
    bool stale(int64_t nowMs) const;

    const std::optional<GgaFix>& gga() const { return gga_; }
    const std::optional<GstAccuracy>& gst() const { return gst_; }
    const std::string& statusLine() const { return status_; }
    long lines() const { return lines_; }

    // The latest fix's age of corrections is over kOldCorrectionsSeconds.
    bool correctionsOld() const { return correctionsOld_; }
    // The UTC time of the first fix after an RTK fix (fixed or float) fell to
    // a fix without corrections; empty while corrected or before.
    const std::string& correctionsLostAt() const { return lostAt_; }
    // What happened since the last call, oldest first: every change of the
    // fix, and the health of the corrections. Alarms: the corrections lost,
    // and a fix falling from RTK fixed.
    std::vector<MonitorEvent> takeEvents();

private:
    void take(const std::string& line);
    void checkFix(const GgaFix& fix);

    std::string name_;
    std::string partial_;
    std::optional<int64_t> lastDataMs_;
    std::optional<GgaFix> gga_;
    std::optional<GstAccuracy> gst_;
    std::string status_;
    long lines_ = 0;
    bool correctionsOld_ = false;
    std::string lostAt_;
    std::vector<MonitorEvent> events_;
};

// "2 s ago", or "no data yet".
std::string dataAgeText(const std::optional<int64_t>& ageMs);
