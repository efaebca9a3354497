// SPDX-License-Identifier: BSD-2-Clause
// A box on a fake link for the simulator's tests: what the box sends is
// recorded, bytes are delivered as if they came from the library, and the
// box's event loop runs until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "box.h"

class FakeLink final : public Transport {
  public:
    struct Record {
        std::string sent;
        int drops = 0;
        std::vector<int> baudRates;
        std::function<void()> afterSend;
        // What the fake peer has not taken yet, as the test says.
        size_t pending = 0;
    };
    explicit FakeLink(Record* record) : record_(record) {}

    void send(std::string_view bytes) override {
        record_->sent += bytes;
        if (record_->afterSend) record_->afterSend();
    }
    size_t pending() const override { return record_->pending; }
    void drop() override { ++record_->drops; }
    void setBaudRate(int baudRate) override { record_->baudRates.push_back(baudRate); }
    std::string readyText() const override { return "fake"; }

    void deliver(std::string_view bytes) { events_.received(bytes); }
    void reconnect() { events_.connected(); }
    // The peer took bytes: the test has lowered record.pending.
    void drained() { events_.drained(); }

  private:
    Record* record_;
};

struct BoxOnFakeLink {
    explicit BoxOnFakeLink(BoxOptions o = {}, double timeScale = 0.01) : loop(timeScale) {
        o.name = "test";
        auto fake = std::make_unique<FakeLink>(&record);
        link = fake.get();
        std::string error;
        std::unique_ptr<ByteRecord> com2Record =
            o.com2RecordPath.empty() ? nullptr : ByteRecord::create(o.com2RecordPath, &error);
        box = std::make_unique<Box>(loop, o, std::move(fake), std::move(com2Record));
    }
    // Runs the loop until done() holds after a send or at one of its checks
    // every few real milliseconds, or 5 s passed.
    bool runUntil(const std::function<bool()>& done) {
        if (done()) return true;
        record.afterSend = [&] {
            if (done()) loop.stop();
        };
        // 5 s of real time, whatever the scale.
        const TimerId watchdog =
            loop.at(Clock::now() + std::chrono::seconds(5), [&] { loop.stop(); });
        TimerId check = kNoTimer;
        std::function<void()> poll = [&] {
            if (done()) {
                loop.stop();
                return;
            }
            check = loop.at(Clock::now() + std::chrono::milliseconds(2), poll);
        };
        check = loop.at(Clock::now() + std::chrono::milliseconds(2), poll);
        loop.run();
        loop.cancel(watchdog);
        loop.cancel(check);
        record.afterSend = nullptr;
        return done();
    }
    void runFor(double boxMs) {
        loop.after(boxMs, [&] { loop.stop(); });
        loop.run();
    }

    EventLoop loop;
    FakeLink::Record record;
    FakeLink* link = nullptr;
    std::unique_ptr<Box> box;
};
