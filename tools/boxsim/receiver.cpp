#include "receiver.h"

#include <cmath>

#include "receiver_logs.h"

Receiver::Receiver(EventLoop& loop, ReceiverSetup setup, Output output, RateChanged rateChanged)
    : loop_(loop),
      setup_(setup),
      output_(std::move(output)),
      rateChanged_(std::move(rateChanged)),
      origin_(Clock::now()) {}

Receiver::~Receiver() {
    for (TimerId id : logTimers_) loop_.cancel(id);
}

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

double Receiver::correctionAgeS() const {
    return loop_.boxMs(Clock::now() - lastFrame_) / 1000.0;
}

void Receiver::correctionFrame(int stationId) {
    // Corrections dropped as too old: the solution starts again.
    if (correctionFrames_ > 0 && correctionAgeS() > setup_.rtkLostAfterS) correctionFrames_ = 0;
    ++correctionFrames_;
    lastFrame_ = Clock::now();
    if (stationId >= 0) stationId_ = stationId;
}

void Receiver::received(ReceiverPort port, std::string_view bytes) {
    switch (correctionFormat(port)) {
        case CorrectionFormat::Rtcm3:
            return rtcm3_.feed(bytes, [this](std::string_view payload) {
                correctionFrame(rtcm3StationId(payload));
            });
        case CorrectionFormat::Rtcm2:
            return rtcm2_.feed(bytes, [this](const Rtcm2Message& message) {
                correctionFrame(message.stationId);
            });
        case CorrectionFormat::Cmr:
            return cmr_.feed(bytes, [this](const CmrFrame& frame) {
                correctionFrame(cmrStationId(frame));
            });
        case CorrectionFormat::None:
            return;
    }
}

RtkStatus Receiver::rtkStatus() const {
    RtkStatus status;
    const double age = correctionAgeS();
    const bool corrections = correctionFrames_ >= kFramesForFix &&
                             correctionFormat(ReceiverPort::Com2) != CorrectionFormat::None &&
                             age <= setup_.rtkLostAfterS;
    if (!corrections || !hasFix(setup_, state_)) return status;
    status.solution = age <= setup_.rtkFloatAfterS ? RtkStatus::Solution::Fixed
                                                   : RtkStatus::Solution::Float;
    status.ageS = age;
    status.stationId = stationId_;
    return status;
}

void Receiver::writeLog(const LogRequest& log) {
    const std::string text = buildLog(log.message, log.port, setup_, state_,
                                      std::chrono::system_clock::now(), rtkStatus());
    if (!text.empty()) output_(log.port, text);
}

void Receiver::rescheduleLogs() {
    for (TimerId id : logTimers_) loop_.cancel(id);
    logTimers_.assign(state_.periodicLogs.size(), kNoTimer);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < state_.periodicLogs.size(); ++i) {
        const Clock::duration period = loop_.scaled(state_.periodicLogs[i].periodS * 1000);
        const auto periodsDone = period.count() > 0 ? (now - origin_) / period : 0;
        scheduleLog(i, origin_ + (periodsDone + 1) * period);
    }
}

void Receiver::scheduleLog(size_t index, Clock::time_point when) {
    logTimers_[index] = loop_.at(when, [this, index, when] {
        const LogRequest log = state_.periodicLogs[index];
        const Clock::duration period = loop_.scaled(log.periodS * 1000);
        // A loop that fell behind skips the logs it missed instead of
        // writing them in a burst.
        Clock::time_point next = when + period;
        const Clock::time_point now = Clock::now();
        if (next <= now && period.count() > 0) next += ((now - next) / period + 1) * period;
        scheduleLog(index, next);
        writeLog(log);
    });
}
