// SPDX-License-Identifier: BSD-2-Clause
// A simulated receiver: runs its commands and writes its logs on time.
// Periodic logs are aligned to whole multiples of their period from the
// receiver's start, so logs of the same period come out together.
//
// COM2 takes corrections in the format its input mode names
// (INTERFACEMODE COM2 ...): RTCM 3 frames in "RTCMV3", RTCM 2 messages in
// "RTCM", CMR frames in "CMR"; in any other mode, and in another format than
// the mode's, the bytes mean nothing to it. What a valid frame gives follows
// its content, as a rover solves with it:
// - RTK corrections: RTCM 3 observations of the station whose position
//   (1005/1006) came before, RTCM 2 types 18 to 21, CMR and CMR+ frames. They
//   give a float solution, fixed once they have come for rtkFixedAfterS;
// - code corrections, RTCM 2 types 1 and 9: DGPS;
// - anything else (ephemerides, descriptors, transformation messages)
//   changes nothing.
// When corrections stop, a fixed solution becomes float after rtkFloatAfterS
// and the corrections are dropped after rtkLostAfterS: GGA shows the plain
// fix again, and a new stream starts from nothing.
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
    // Valid frames of the input mode's format taken so far, and what GGA
    // reports now.
    int correctionFrames() const { return correctionFrames_; }
    RtkStatus rtkStatus() const;

  private:
    void rescheduleLogs();
    void scheduleLog(size_t index, Clock::time_point when);
    void writeLog(const LogRequest& log);
    enum class CorrectionFormat { None, Rtcm3, Rtcm2, Cmr };
    CorrectionFormat correctionFormat(ReceiverPort port) const;
    // A valid frame came; the corrections of a stream that fell silent for
    // longer than rtkLostAfterS are forgotten first.
    void validFrame();
    void rtcm3Frame(std::string_view payload);
    double ageS(Clock::time_point since) const;

    // Corrections of one kind (RTK or code) while they keep coming: since
    // when, the last one, and the station it came from.
    struct Corrections {
        bool active = false;
        Clock::time_point since{};
        Clock::time_point last{};
        int stationId = 0;
    };
    void corrected(Corrections* corrections, int stationId);
    // Not yet too old to be used.
    bool current(const Corrections& corrections) const;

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
    int positionedStation_ = -1;  // the station of the last 1005/1006
    Corrections rtk_, dgps_;
};
