// A simulated receiver: runs its commands and writes its logs on time.
// Periodic logs are aligned to whole multiples of their period from the
// receiver's start, so logs of the same period come out together.
//
// COM2 takes corrections in the format its input mode names
// (INTERFACEMODE COM2 ...): RTCM 3 frames in "RTCMV3", RTCM 2 messages in
// "RTCM", CMR frames in "CMR"; in any other mode, and in another format than
// the mode's, the bytes mean nothing to it. Once a few valid frames have
// come, GGA reports an RTK fixed solution while they keep coming, a float
// one when the last is older than the setup's rtkFloatAfterS, and the plain
// fix again when it is older than rtkLostAfterS.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "cmr.h"
#include "event_loop.h"
#include "receiver_commands.h"
#include "receiver_logs.h"
#include "receiver_state.h"
#include "rtcm2.h"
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

    // Frames needed before an RTK solution.
    static constexpr int kFramesForFix = 3;

  private:
    void rescheduleLogs();
    void scheduleLog(size_t index, Clock::time_point when);
    void writeLog(const LogRequest& log);
    enum class CorrectionFormat { None, Rtcm3, Rtcm2, Cmr };
    CorrectionFormat correctionFormat(ReceiverPort port) const;
    void correctionFrame(int stationId);
    double correctionAgeS() const;

    EventLoop& loop_;
    ReceiverSetup setup_;
    ReceiverState state_;
    Output output_;
    RateChanged rateChanged_;
    Clock::time_point origin_;
    std::vector<TimerId> logTimers_;
    Rtcm3Framer rtcm3_;
    Rtcm2Decoder rtcm2_;
    CmrFramer cmr_;
    int correctionFrames_ = 0;
    Clock::time_point lastFrame_{};
    int stationId_ = 0;
};
