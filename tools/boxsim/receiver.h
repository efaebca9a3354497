// A simulated receiver: runs its commands and writes its logs on time.
// Periodic logs are aligned to whole multiples of their period from the
// receiver's start, so logs of the same period come out together.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "receiver_commands.h"
#include "receiver_state.h"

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

    const ReceiverState& state() const { return state_; }

  private:
    void rescheduleLogs();
    void scheduleLog(size_t index, Clock::time_point when);
    void writeLog(const LogRequest& log);

    EventLoop& loop_;
    ReceiverSetup setup_;
    ReceiverState state_;
    Output output_;
    RateChanged rateChanged_;
    Clock::time_point origin_;
    std::vector<TimerId> logTimers_;
};
