// SPDX-License-Identifier: BSD-2-Clause
// The simulator's single-threaded event loop: file descriptors watched with
// poll and timers, all on the monotonic clock. Box time is scaled: a period of
// n box milliseconds lasts n * timeScale real milliseconds, so tests run the
// boxes faster in step with the library's GNSSLINK_TIME_SCALE.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

using Clock = std::chrono::steady_clock;
using TimerId = uint64_t;
constexpr TimerId kNoTimer = 0;

class EventLoop {
  public:
    using FdHandler = std::function<void(short revents)>;

    explicit EventLoop(double timeScale) : timeScale_(timeScale) {}

    // Real duration of boxMs box milliseconds.
    Clock::duration scaled(double boxMs) const;
    // Box milliseconds that a real duration stands for.
    double boxMs(Clock::duration real) const;

    TimerId at(Clock::time_point when, std::function<void()> action);
    TimerId after(double boxMs, std::function<void()> action);
    // Cancelling a timer that has fired or kNoTimer does nothing.
    void cancel(TimerId id);

    // One handler per descriptor; watching it again replaces the handler.
    void watch(int fd, short events, FdHandler handler);
    void setEvents(int fd, short events);
    void unwatch(int fd);

    // Runs until stop(); due timers fire in deadline order, timers with the
    // same deadline in the order they were set.
    void run();
    void stop() { stopped_ = true; }

  private:
    struct Watch {
        short events;
        uint64_t generation;
        FdHandler handler;
    };
    using TimerKey = std::pair<Clock::time_point, TimerId>;

    void fireDueTimers();
    void pollOnce();

    double timeScale_;
    bool stopped_ = false;
    TimerId nextTimer_ = 1;
    uint64_t nextGeneration_ = 1;
    std::map<TimerKey, std::function<void()>> timers_;
    std::map<TimerId, Clock::time_point> timerDeadlines_;
    std::map<int, Watch> watches_;
};
