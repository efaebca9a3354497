// SPDX-License-Identifier: BSD-2-Clause
#include "reconnect.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Decides when a lost correction stream may be set up again, reads the diagnostics lines that
// report on streams, and writes the script for an attempt. A stream must have been set up before
// due() can say yes. The caller then reports attemptStarted() and, on failure, attemptFailed(),
// which sets the next wait; due() itself does not know that an attempt is running. A new set-up
// ends the loss and lifts a refusal.
ReconnectPlan::ReconnectPlan(ReconnectRules rules, std::function<double()> random)
    : rules_(rules), random_(std::move(random)) {}

void ReconnectPlan::streamSetUp(const std::string& mountPoint, int64_t nowMs) {
    mount_ = mountPoint;
    // Clearing the reason is what lifts a stop. The starts of the last hour are kept, so a set-up
    // does not reset the hourly bound.
    stoppedWhy_.clear();
    setUpMs_ = nowMs;
    mending_ = false;
    attempts_ = 0;
}

void ReconnectPlan::refusedForGood(const std::string& why) {
    stoppedWhy_ = why.empty() ? "refused" : why;
    mending_ = false;
}

bool ReconnectPlan::due(bool lost, bool reachable, int64_t nowMs) {
    if (!rules_.on || mount_.empty() || stopped()) return false;
    if (!lost) {
        // The corrections came back by themselves: the loss is over.
        mending_ = false;
        attempts_ = 0;
        return false;
    }
    // A loss seen this soon after a set-up may still be the old one, so mending does not begin
    // yet.
    if (nowMs - setUpMs_ < kSetUpSettleMs) return false;
    if (!mending_) {
        mending_ = true;
        attempts_ = 0;
        // The first attempt of a loss has no wait of its own; the hourly bound can still delay it.
        notBeforeMs_ = nowMs;
    }
    return reachable && nowMs >= std::max(notBeforeMs_, hourlyBoundFrom(nowMs));
}

int ReconnectPlan::attemptStarted(int64_t nowMs) {
    started_.push_back(nowMs);
    return ++attempts_;
}

void ReconnectPlan::attemptFailed(int64_t nowMs) {
    // 30 s, 60 s, 120 s ... before the second, third, fourth attempt.
    double wait = static_cast<double>(rules_.minWaitMs) * std::pow(2.0, std::max(0, attempts_ - 1));
    // Capped while still a double, so a high attempt count cannot overflow the integer conversion.
    // With the default rules the sixth wait would be 960 s and becomes 600 s.
    wait = std::min(wait, static_cast<double>(rules_.maxWaitMs));
    notBeforeMs_ = nowMs + spreadWait(static_cast<int64_t>(wait));
}

int64_t ReconnectPlan::spreadWait(int64_t waitMs) {
    // Maps [0, 1) to [-spread, +spread): at 0.1, a wait of 30 s ends up between 27 s and 33 s. The
    // spread comes after the cap, so a wait can exceed maxWaitMs a little.
    double off = rules_.spread * (2.0 * random_() - 1.0);
    return std::max<int64_t>(0, static_cast<int64_t>(std::llround(static_cast<double>(waitMs) * (1.0 + off))));
}

int64_t ReconnectPlan::hourlyBoundFrom(int64_t nowMs) {
    while (!started_.empty() && started_.front() <= nowMs - kHourMs) started_.pop_front();
    // Below the bound the answer is now, which holds nothing back. Otherwise the perHour-th latest
    // start decides: once it is an hour old, fewer than perHour remain.
    if (static_cast<int>(started_.size()) < rules_.perHour) return nowMs;
    // The oldest of the hour's attempts must leave the hour first.
    return started_[started_.size() - static_cast<size_t>(rules_.perHour)] + kHourMs;
}

std::optional<int64_t> ReconnectPlan::nextAttemptMs() const {
    if (!mending_ || stopped()) return std::nullopt;
    int64_t next = notBeforeMs_;
    // Being const, this cannot drop old starts as hourlyBoundFrom() does. A start that has already
    // left the hour gives a time in the past, so it does not delay the next attempt.
    if (static_cast<int>(started_.size()) >= rules_.perHour)
        next = std::max(next, started_[started_.size() - static_cast<size_t>(rules_.perHour)] + kHourMs);
    return next;
}

std::string ReconnectPlan::status(int64_t nowMs) const {
    if (stopped()) return "reconnect to " + mount_ + " stopped: " + stoppedWhy_;
    std::optional<int64_t> next = nextAttemptMs();
    if (!next) return {};
    std::string text = "reconnecting to " + mount_ + ", attempt " + std::to_string(attempts_ + 1);
    // Rounded up to whole seconds, so 1 ms left shows as 1 s and not 0 s.
    if (*next > nowMs) text += ", next in " + std::to_string((*next - nowMs + 999) / 1000) + " s";
    return text;
}

namespace {

int receiverNamed(std::string_view line, std::string_view before) {
    if (line.find(std::string(before) + "rover") != std::string_view::npos) return 1;
    if (line.find(std::string(before) + "base") != std::string_view::npos) return 0;
    return -1;
}

}  // namespace

StreamNews readStreamNews(std::string_view line) {
    StreamNews news;
    constexpr std::string_view kSetUp = "ntrip: correction stream set up for the ";
    constexpr std::string_view kMount = ", mount point \"";
    constexpr std::string_view kShown = " (shown: ";
    if (size_t at = line.find(kSetUp); at != std::string_view::npos) {
        size_t mount = line.rfind(kMount);
        size_t end = line.rfind('"');
        // kMount ends with the opening quote. If the last quote in the line is that one, the
        // closing quote is missing and the news stays None.
        if (mount == std::string_view::npos || end <= mount + kMount.size() - 1) return news;
        news.receiver = receiverNamed(line.substr(at), kSetUp);
        news.mountPoint = std::string(line.substr(mount + kMount.size(), end - mount - kMount.size()));
        news.kind = news.receiver < 0 || news.mountPoint.empty() ? StreamNews::None : StreamNews::SetUp;
        return news;
    }
    // Only a refusal that retrying cannot mend gets a text of its own in the
    // status line, and the line says which.
    size_t shown = line.rfind(kShown);
    // back() is reached only after both searches matched, so the line is not empty there.
    if (line.find("ntrip: the caster ") == std::string_view::npos || shown == std::string_view::npos ||
        line.back() != ')')
        return news;
    news.receiver = receiverNamed(line, "\" for the ");
    news.why = std::string(line.substr(shown + kShown.size(), line.size() - shown - kShown.size() - 1));
    news.kind = news.receiver < 0 ? StreamNews::None : StreamNews::RefusedForGood;
    return news;
}

std::string reconnectScript(const std::string& mountPoint, int stepTimeoutS) {
    std::string quoted = "\"";
    for (char c : mountPoint) {
        // A quote or backslash in the name gets a backslash before it, so a"b is written "a\"b"
        // and does not end the quoted text early.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "# gnsslink-console: the correction stream set up again after its loss\n"
           "timeout " +
           std::to_string(stepTimeoutS) +
           "\n"
           "dialog 105\n"
           "click 1001\n"
           "dialog 106\n"
           "select 1024 " +
           quoted +
           "\n"
           "click 1001\n"
           "message \"GSM configurado correctamente\" ok\n";
}
