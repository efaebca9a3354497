// SPDX-License-Identifier: BSD-2-Clause
#include "event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

Clock::duration EventLoop::scaled(double boxMs) const {
    // With a time scale of 0.1, 500 box milliseconds become 500 * 0.1 * 1e6 = 50,000,000 ns, or 50
    // real ones. A negative period becomes zero.
    const double realNs = boxMs * timeScale_ * 1e6;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(realNs < 0 ? 0 : realNs)));
}

double EventLoop::boxMs(Clock::duration real) const {
    return std::chrono::duration<double, std::milli>(real).count() / timeScale_;
}

TimerId EventLoop::at(Clock::time_point when, std::function<void()> action) {
    // Ids start at 1, so no timer is mistaken for kNoTimer, and they differ even when two
    // deadlines are equal, which keeps the map keys distinct.
    const TimerId id = nextTimer_++;
    timers_.emplace(TimerKey{when, id}, std::move(action));
    timerDeadlines_.emplace(id, when);
    return id;
}

TimerId EventLoop::after(double boxMs, std::function<void()> action) {
    return at(Clock::now() + scaled(boxMs), std::move(action));
}

void EventLoop::cancel(TimerId id) {
    const auto found = timerDeadlines_.find(id);
    if (found == timerDeadlines_.end()) return;
    // The stored deadline rebuilds the key of timers_, so the two maps must gain and lose their
    // entries together.
    timers_.erase(TimerKey{found->second, id});
    timerDeadlines_.erase(found);
}

void EventLoop::watch(int fd, short events, FdHandler handler) {
    watches_[fd] = Watch{events, nextGeneration_++, std::move(handler)};
}

void EventLoop::setEvents(int fd, short events) {
    const auto found = watches_.find(fd);
    if (found != watches_.end()) found->second.events = events;
}

void EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

void EventLoop::run() {
    stopped_ = false;
    while (!stopped_) {
        fireDueTimers();
        // Asked again because a timer's action may have called stop(); polling then would delay
        // the end by up to a second.
        if (!stopped_) pollOnce();
    }
}

void EventLoop::fireDueTimers() {
    while (!stopped_ && !timers_.empty()) {
        const auto first = timers_.begin();
        if (first->first.first > Clock::now()) return;
        // Taken out before it runs: the action may set or cancel timers.
        std::function<void()> action = std::move(first->second);
        timerDeadlines_.erase(first->first.second);
        timers_.erase(first);
        action();
    }
}

void EventLoop::pollOnce() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> generations;
    for (const auto& [fd, w] : watches_) {
        fds.push_back(pollfd{fd, w.events, 0});
        generations.push_back(w.generation);
    }
    timespec timeout{1, 0};
    if (!timers_.empty()) {
        const auto wait = timers_.begin()->first.first - Clock::now();
        // A deadline that passed since fireDueTimers gives a negative wait, which ppoll would
        // refuse; it is raised to zero. A wait of 1.5 s splits into 1 s and 500,000,000 ns.
        const int64_t ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
        timeout = timespec{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    }
    const int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0) {
        // Back to run(), which looks at the timers again and works out a new timeout.
        if (errno == EINTR) return;
        std::perror("gnssbox-sim: poll");
        std::exit(1);
    }
    for (size_t i = 0; i < fds.size() && !stopped_; ++i) {
        if (fds[i].revents == 0) continue;
        // A handler may have closed this descriptor, or closed it and watched
        // a new one under the same number: only the watch polled gets events.
        const auto found = watches_.find(fds[i].fd);
        if (found == watches_.end() || found->second.generation != generations[i]) continue;
        // A copy, because the handler may unwatch or replace its own entry, which would destroy
        // the function while it runs.
        FdHandler handler = found->second.handler;
        handler(fds[i].revents);
    }
}
