// SPDX-License-Identifier: BSD-2-Clause
// When the field monitor sets a receiver's correction stream up again after
// its corrections were lost, within the rules casters keep: growing waits
// between attempts with a little random spread, a bound on the attempts in
// any hour, no retry after a refusal that retrying cannot mend. Pure logic
// on the console's clock (milliseconds, GNSSLINK_TIME_SCALE applied by the
// caller), so it is tested without waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ReconnectRules {
    int64_t minWaitMs = 30'000;   // before the second attempt
    int64_t maxWaitMs = 600'000;  // the waits double up to this
    int perHour = 6;              // attempts in any 60 minutes
    double spread = 0.1;          // each wait is off by up to this share, either way
    bool on = true;
};

// After a stream was set up its corrections take a while to show in the
// fix: a loss seen earlier than this is the old one.
constexpr int64_t kSetUpSettleMs = 30'000;
constexpr int64_t kHourMs = 3'600'000;

class ReconnectPlan {
public:
    // random() gives a number in [0, 1) for the spread.
    ReconnectPlan(ReconnectRules rules, std::function<double()> random);

    // The library set the receiver's stream up (by the user or by a
    // reconnect): its mount point, and the waits start again.
    void streamSetUp(const std::string& mountPoint, int64_t nowMs);
    // The caster refused in a way retrying cannot mend: no more attempts
    // until the user sets a stream up again.
    void refusedForGood(const std::string& why);

    // Whether an attempt should start now: a stream was set up in this
    // session, its corrections are lost (lost), the receiver can be reached
    // (reachable), and the waits and the hourly bound allow it.
    bool due(bool lost, bool reachable, int64_t nowMs);
    // An attempt started now; its number in this loss.
    int attemptStarted(int64_t nowMs);
    // The attempt ended now; the next one waits from here.
    void attemptFailed(int64_t nowMs);

    const std::string& mountPoint() const { return mount_; }
    bool stopped() const { return !stoppedWhy_.empty(); }
    const std::string& stoppedWhy() const { return stoppedWhy_; }
    // "reconnecting to MAD0, attempt 2, next in 60 s" while a loss is being
    // mended, the refusal once stopped, else empty.
    std::string status(int64_t nowMs) const;
    // When the next attempt may start, while one is planned.
    std::optional<int64_t> nextAttemptMs() const;

private:
    int64_t spreadWait(int64_t waitMs);
    int64_t hourlyBoundFrom(int64_t nowMs);

    ReconnectRules rules_;
    std::function<double()> random_;
    std::string mount_;
    std::string stoppedWhy_;
    int64_t setUpMs_ = 0;
    bool mending_ = false;  // a loss is being mended
    int attempts_ = 0;      // in this loss
    int64_t notBeforeMs_ = 0;
    std::deque<int64_t> started_;  // attempts of the last hour
};

// What the library's diagnostics line says about a receiver's stream
// ("base" or "rover"): set up, with its mount point, or refused for good.
struct StreamNews {
    enum Kind { None, SetUp, RefusedForGood } kind = None;
    int receiver = -1;  // 0 base, 1 rover
    std::string mountPoint;
    std::string why;
};
StreamNews readStreamNews(std::string_view diagnosticsLine);

// The dialog script that sets the stream of the current NTRIP selection up
// again with that mount point; each step waits up to stepTimeoutS seconds
// on the library's clock.
std::string reconnectScript(const std::string& mountPoint, int stepTimeoutS);
