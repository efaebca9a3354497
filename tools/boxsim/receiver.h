// A simulated receiver: runs its commands and writes its logs on time.
// Periodic logs are aligned to whole multiples of their period from the
// receiver's start, so logs of the same period come out together.
//
// A port whose input mode is a correction format (INTERFACEMODE ... RTCMV3,
// RTCM or CMR) takes RTCM 3 frames; once a few frames with a valid CRC have
// come, and while they keep coming, its GGA reports an RTK fixed solution.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "receiver_commands.h"
#include "receiver_logs.h"
#include "receiver_state.h"
#include "rtcm3.h"

class Receiver {
  public:
    using Output = std::function<void(ReceiverPort port, std::string_view text)>;
    using RateChanged = std::function<void(ReceiverPort port, int baudRate)>;

    Receiver(EventLoop& loop, ReceiverSetup setup, Output output, RateChanged rateChanged);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Runs one command line (without its line end) that came in on port; the
    // reply goes out on the same port.
    void command(ReceiverPort from, std::string_view line);

    // Bytes that arrive on a port as data rather than command lines: the
    // correction stream on COM2.
    void received(ReceiverPort port, std::string_view bytes);

    const ReceiverState& state() const { return state_; }
    // Valid correction frames taken so far, and what GGA reports now.
    int correctionFrames() const { return correctionFrames_; }
    RtkStatus rtkStatus() const;

    // Frames needed for a fix, and the age at which corrections are stale.
    static constexpr int kFramesForFix = 3;
    static constexpr double kMaxCorrectionAgeS = 60;

  private:
    void rescheduleLogs();
    void scheduleLog(size_t index, Clock::time_point when);
    void writeLog(const LogRequest& log);
    bool takesCorrections(ReceiverPort port) const;
    double correctionAgeS() const;

    EventLoop& loop_;
    ReceiverSetup setup_;
    ReceiverState state_;
    Output output_;
    RateChanged rateChanged_;
    Clock::time_point origin_;
    std::vector<TimerId> logTimers_;
    Rtcm3Framer framer_;
    int correctionFrames_ = 0;
    Clock::time_point lastFrame_{};
    int stationId_ = 0;
};
