// SPDX-License-Identifier: BSD-2-Clause
#include "field_monitor.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Joins the chunks read from one link into lines, decodes them and compares each new GGA fix with
// the one before, queueing events until the caller collects them. Data age comes from the caller's
// clock, not from the times in the sentences. There is no locking here, so callers on several
// threads must hold a lock of their own.
constexpr size_t kMaxLine = 512;  // longer lines are noise, not NMEA

}  // namespace

void LinkMonitor::add(std::string_view chunk, int64_t nowMs) {
    if (chunk.empty()) return;
    lastDataMs_ = nowMs;
    for (char c : chunk) {
        if (c == '\0') continue;
        if (c == '\n') {
            take(partial_);
            partial_.clear();
        } else if (partial_.size() < kMaxLine) {
            // Past the limit the rest of a line is dropped up to its newline, and the shortened
            // line still goes to take().
            partial_ += c;
        }
    }
}

std::optional<int64_t> LinkMonitor::dataAgeMs(int64_t nowMs) const {
    if (!lastDataMs_) return std::nullopt;
    return nowMs - *lastDataMs_;
}

bool LinkMonitor::stale(int64_t nowMs) const {
    auto age = dataAgeMs(nowMs);
    // Exactly 3000 ms is still fresh, 3001 is stale; a link that has delivered nothing yet is not
    // stale.
    return age && *age > kStaleAfterMs;
}

std::vector<MonitorEvent> LinkMonitor::takeEvents() {
    std::vector<MonitorEvent> out;
    out.swap(events_);
    return out;
}

void LinkMonitor::take(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) return;
    ++lines_;
    if (text.rfind("STATUS,", 0) == 0) {
        status_ = text;
    } else if (auto fix = decodeGga(text)) {
        // Compare before storing: checkFix() reads gga_ as the previous fix.
        checkFix(*fix);
        gga_ = fix;
    } else if (auto accuracy = decodeGst(text)) {
        gst_ = accuracy;
    }
}

void LinkMonitor::checkFix(const GgaFix& fix) {
    std::string at = utcClock(fix.utcTime) + " UTC";
    if (!gga_) {
        events_.push_back({name_ + ": fix " + fixQualityName(fix.quality) + " at " + at, false});
    } else if (gga_->quality != fix.quality) {
        // Falling from RTK fixed costs the surveyor the centimetres.
        events_.push_back({name_ + ": fix " + fixQualityName(gga_->quality) + " -> " + fixQualityName(fix.quality) +
                               " at " + at,
                           gga_->quality == kRtkFixed});
    }
    // Checked apart from the change above, so a drop from RTK fixed to an uncorrected fix queues
    // two alarms.
    bool wasCorrected = gga_ && correctedFix(gga_->quality);
    if (wasCorrected && !correctedFix(fix.quality)) {
        lostAt_ = at;
        events_.push_back({name_ + ": corrections lost at " + at + ": " + fixQualityName(gga_->quality) +
                               " fell to " + fixQualityName(fix.quality),
                           true});
    } else if (!lostAt_.empty() && correctedFix(fix.quality)) {
        lostAt_.clear();
        events_.push_back({name_ + ": " + fixQualityName(fix.quality) + " again at " + at, false});
    }
    bool old = !fix.age.empty() && std::atof(fix.age.c_str()) > kOldCorrectionsSeconds;
    // Warns only on crossing the limit: ages 9, 11, 12, 8, 11 give two warnings.
    if (old && !correctionsOld_)
        events_.push_back({name_ + ": warning: age of corrections " + fix.age + " s at " + at + ", over 10 s", false});
    correctionsOld_ = old;
}

std::string dataAgeText(const std::optional<int64_t>& ageMs) {
    if (!ageMs) return "no data yet";
    return std::to_string(*ageMs / 1000) + " s ago";
}
