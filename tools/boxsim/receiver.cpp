// SPDX-License-Identifier: BSD-2-Clause
#include "receiver.h"

#include <cmath>

#include "receiver_logs.h"

// origin_ is taken once here and anchors the grid of all periodic logs, however late they are
// requested.
Receiver::Receiver(EventLoop& loop, ReceiverSetup setup, Output output, RateChanged rateChanged)
    : loop_(loop),
      setup_(setup),
      output_(std::move(output)),
      rateChanged_(std::move(rateChanged)),
      origin_(Clock::now()) {}

// The timer callbacks capture this, so they must not outlive the receiver.
Receiver::~Receiver() {
    for (TimerId id : logTimers_) loop_.cancel(id);
}

// The state changes first, then the reply goes out ahead of any log the command asked for.
// rateChanged_ comes last, after the reply has been handed to output_.
void Receiver::command(ReceiverPort from, std::string_view line) {
    CommandResult result = runReceiverCommand(state_, from, line);
    output_(from, result.reply);
    for (const LogRequest& log : result.onceLogs) writeLog(log);
    if (result.periodicLogsChanged) rescheduleLogs();
    if (result.rateChange) rateChanged_(result.rateChange->port, result.rateChange->baudRate);
}

Receiver::CorrectionFormat Receiver::correctionFormat(ReceiverPort port) const {
    const std::string& mode = state_.ports[static_cast<int>(port)].rxMode;
    if (mode == "RTCMV3") return CorrectionFormat::Rtcm3;
    if (mode == "RTCM") return CorrectionFormat::Rtcm2;
    if (mode == "CMR") return CorrectionFormat::Cmr;
    return CorrectionFormat::None;
}

double Receiver::ageS(Clock::time_point since) const {
    return loop_.boxMs(Clock::now() - since) / 1000.0;
}

// Any valid frame refreshes lastFrame_, even one without corrections. The gap is measured before
// that refresh; with rtkLostAfterS at 30, a frame 31 s after the last one also clears the station
// position, so RTCM 3 observations count again only after a new position message.
void Receiver::validFrame() {
    if (correctionFrames_ > 0 && ageS(lastFrame_) > setup_.rtkLostAfterS) {
        positionedStation_ = -1;
        rtk_ = dgps_ = Corrections{};
    }
    ++correctionFrames_;
    lastFrame_ = Clock::now();
}

// current() reads active and last, so it must run before they are updated. With the limit at 30 s,
// a 20 s gap keeps since, and an already converged solution is fixed again at once; a 31 s gap
// restarts convergence.
void Receiver::corrected(Corrections* corrections, int stationId) {
    const Clock::time_point now = Clock::now();
    // Corrections dropped as too old: the solution starts again.
    if (!current(*corrections)) corrections->since = now;
    corrections->active = true;
    corrections->last = now;
    // A negative id leaves the station number as it was.
    if (stationId >= 0) corrections->stationId = stationId;
}

bool Receiver::current(const Corrections& corrections) const {
    return corrections.active && ageS(corrections.last) <= setup_.rtkLostAfterS;
}

void Receiver::rtcm3Frame(std::string_view payload) {
    // Must come before the switch: after a long gap it resets positionedStation_, which would
    // otherwise erase the position this very frame brings.
    validFrame();
    const int station = rtcm3StationId(payload);
    switch (rtcm3Content(rtcm3MessageNumber(payload))) {
        case Rtcm3Content::StationPosition:
            positionedStation_ = station;
            return;
        case Rtcm3Content::Observations:
            // Observations are worth nothing without the station's position.
            if (station == positionedStation_) corrected(&rtk_, station);
            return;
        case Rtcm3Content::Other:
            return;
    }
}

void Receiver::received(ReceiverPort port, std::string_view bytes) {
    // The mode is looked up on each call, so a changed input mode applies from the next bytes on.
    switch (correctionFormat(port)) {
        case CorrectionFormat::Rtcm3:
            return rtcm3_.feed(bytes, [this](std::string_view payload) { rtcm3Frame(payload); });
        case CorrectionFormat::Rtcm2:
            return rtcm2_.feed(bytes, [this](const Rtcm2Message& message) {
                validFrame();
                // 18 to 21: carrier phases and pseudoranges for RTK; 1 and 9:
                // pseudorange corrections.
                if (message.type >= 18 && message.type <= 21) {
                    corrected(&rtk_, message.stationId);
                } else if (message.type == 1 || message.type == 9) {
                    corrected(&dgps_, message.stationId);
                }
            });
        case CorrectionFormat::Cmr:
            return cmr_.feed(bytes, [this](const CmrFrame& frame) {
                validFrame();
                corrected(&rtk_, cmrStationId(frame));
            });
        case CorrectionFormat::None:
            return;
    }
}

// RTK wins over DGPS while both are current. Without a correction mode on COM2 or without a fix,
// the default status is returned.
RtkStatus Receiver::rtkStatus() const {
    RtkStatus status;
    if (correctionFormat(ReceiverPort::Com2) == CorrectionFormat::None || !hasFix(setup_, state_)) {
        return status;
    }
    const Corrections* used = nullptr;
    if (current(rtk_)) {
        used = &rtk_;
        // With limits of 5, 10 and 30 s: corrections since 12 s ago, the last 1 s old, give fixed;
        // a last one 15 s old gives float; at 31 s RTK no longer counts and DGPS is tried.
        const bool converged = ageS(rtk_.since) >= setup_.rtkFixedAfterS;
        status.solution = converged && ageS(rtk_.last) <= setup_.rtkFloatAfterS
                              ? RtkStatus::Solution::Fixed
                              : RtkStatus::Solution::Float;
    } else if (current(dgps_)) {
        used = &dgps_;
        status.solution = RtkStatus::Solution::Dgps;
    } else {
        return status;
    }
    status.ageS = ageS(used->last);
    status.stationId = used->stationId;
    return status;
}

void Receiver::writeLog(const LogRequest& log) {
    const std::string text = buildLog(log.message, log.port, setup_, state_,
                                      std::chrono::system_clock::now(), rtkStatus());
    if (!text.empty()) output_(log.port, text);
}

// logTimers_ runs parallel to periodicLogs by index. The old timers are cancelled before assign()
// overwrites their ids.
void Receiver::rescheduleLogs() {
    for (TimerId id : logTimers_) loop_.cancel(id);
    logTimers_.assign(state_.periodicLogs.size(), kNoTimer);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < state_.periodicLogs.size(); ++i) {
        const Clock::duration period = loop_.scaled(state_.periodicLogs[i].periodS * 1000);
        // Whole periods since origin_: with a 1000 ms period and 3400 ms elapsed, 3 are done and
        // the log is due at 4000. The check on the period prevents a division by zero.
        const auto periodsDone = period.count() > 0 ? (now - origin_) / period : 0;
        scheduleLog(i, origin_ + (periodsDone + 1) * period);
    }
}

void Receiver::scheduleLog(size_t index, Clock::time_point when) {
    logTimers_[index] = loop_.at(when, [this, index, when] {
        // A copy, so writeLog() does not depend on the list staying unchanged.
        const LogRequest log = state_.periodicLogs[index];
        const Clock::duration period = loop_.scaled(log.periodS * 1000);
        // A loop that fell behind skips the logs it missed instead of
        // writing them in a burst.
        Clock::time_point next = when + period;
        const Clock::time_point now = Clock::now();
        // Period 1000, due at 4000, run at 6300: next is 5000, then moves on by (1300 / 1000 + 1)
        // periods to 7000, which is past now and still on the grid.
        if (next <= now && period.count() > 0) next += ((now - next) / period + 1) * period;
        scheduleLog(index, next);
        writeLog(log);
    });
}
