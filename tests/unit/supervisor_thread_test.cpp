// SPDX-License-Identifier: BSD-2-Clause
// The supervisor as a thread of its own, on the real clock (sped up), against
// boxes on the emulated Bluetooth backend.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fakes/link_fixture.h"
#include "fakes/socket_box.h"
#include "links/link_io.h"
#include "links/supervisor.h"
#include "links/test_support.h"
#include "platform/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class SupervisorThread : public ::testing::Test {
protected:
    void SetUp() override {
        useRealClock();
        setRealClockScale(0.01);
        resetLinkTable();
        setenv("GNSSLINK_COM1", "/nonexistent/gnsslink-port", 1);
    }
    void TearDown() override {
        stopSupervisor();
        resetLinkTable();
        setRealClockScale(1.0);
        unsetenv("GNSSLINK_COM1");
    }
    static void assignBluetooth(ReceiverLink& link, uint64_t address) {
        link.btAddress = address;
        setLinkState(link, BtConnect);
    }
};

TEST_F(SupervisorThread, APauseFreezesEveryTransitionUntilEachPauseIsResumed) {
    assignBluetooth(baseLink, kBaseAddress);  // nobody listens: BtConnect, BtLost, ...
    startSupervisor();
    ASSERT_TRUE(waitUntil([] { return linkState(baseLink) == BtLost; }));

    pauseSupervisor();
    pauseSupervisor();
    setLinkState(baseLink, BtLost);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten rounds' time
    EXPECT_EQ(linkState(baseLink), BtLost);
    resumeSupervisor();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(linkState(baseLink), BtLost) << "one pause is still in force";
    resumeSupervisor();
    EXPECT_TRUE(waitUntil([] { return linkState(baseLink) == BtConnect; }));
}

TEST_F(SupervisorThread, APauseTakesEffectInsideTheLinkIoItRuns) {
    SocketBox box({kBaseAddress});
    box.silent = true;
    assignBluetooth(baseLink, kBaseAddress);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return box.commands >= 2; })) << "resending the first command";

    pauseSupervisor();
    int commandsAtPause = box.commands;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several waits' time
    EXPECT_LE(box.commands - commandsAtPause, 1) << "at most the send under way when paused";
    int frozen = box.commands;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(box.commands, frozen);
    resumeSupervisor();
    EXPECT_TRUE(waitUntil([&] { return box.commands > frozen; }));
}

// The supervisor initialises a silent receiver, holding its link, when a
// dialog pauses it: the dialog's exchange gets the link at once, and the
// supervisor sends nothing until that exchange has ended, also once resumed.
TEST_F(SupervisorThread, APausedSupervisorLendsTheLinkItHoldsUntilTheBorrowerIsDone) {
    SocketBox box({kBaseAddress});
    box.silent = true;
    assignBluetooth(baseLink, kBaseAddress);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return box.commands >= 2; })) << "resending the first command";

    ASSERT_TRUE(pauseSupervisor());
    {
        LinkHold dialog(baseLink);
        EXPECT_EQ(baseLink.busy.load(), 2) << "the parked supervisor's hold and the dialog's";
        resumeSupervisor();
        const int commandsAtResume = box.commands;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several waits' time
        EXPECT_EQ(box.commands, commandsAtResume) << "the supervisor waits for the borrower";
    }
    const int commandsAfter = box.commands;
    EXPECT_TRUE(waitUntil([&] { return box.commands > commandsAfter; })) << "and goes on after it";
}

TEST_F(SupervisorThread, AStopEndsALongSendAndWaitAtOnce) {
    setRealClockScale(1.0);  // a silent first command would take 58 s
    SocketBox box({kBaseAddress});
    box.silent = true;
    assignBluetooth(baseLink, kBaseAddress);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return box.commands >= 1; }));

    auto start = Clock::now();
    stopSupervisor();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
    EXPECT_EQ(supervisorThread.load(), nullptr);
}

// An endpoint whose connect blocks until the socket is closed.
class HangingEndpoint final : public RfcommEndpoint {
public:
    explicit HangingEndpoint(std::atomic<int>* connecting) : connecting_(connecting) {}
    bool setReceiveBuffer(int) override { return true; }
    bool connect(uint64_t) override {
        ++*connecting_;
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return shut_; });
        return false;
    }
    int send(const char*, int) override { return -1; }
    SocketReceive recv(char*, int, int64_t) override { return {ReceiveStatus::Failed}; }
    bool bytesWaiting(int*) override { return false; }
    void shutdown() override {
        std::lock_guard lock(mutex_);
        shut_ = true;
        woken_.notify_all();
    }

private:
    std::atomic<int>* connecting_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool shut_ = false;
};

TEST_F(SupervisorThread, AStopEndsABlockingConnect) {
    std::atomic<int> connecting{0};
    setRfcommFactory([&] { return std::make_unique<HangingEndpoint>(&connecting); });
    assignBluetooth(roverLink, kRoverAddress);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return connecting == 1; }));

    auto start = Clock::now();
    stopSupervisor();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(roverLink.socket.load(), kNoSocket);
    setRfcommFactory(nullptr);
}

// A supervisor stuck inside one platform call cannot hold the caller of a
// pause for ever: after the bound the pause is reported as not yet in force,
// and it takes effect as soon as the call ends.
TEST_F(SupervisorThread, APauseGivesUpAfterItsBoundAndTakesEffectAfterTheCall) {
    std::atomic<int> connecting{0};
    setRfcommFactory([&] { return std::make_unique<HangingEndpoint>(&connecting); });
    assignBluetooth(roverLink, kRoverAddress);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return connecting == 1; }));

    auto start = Clock::now();
    EXPECT_FALSE(pauseSupervisor());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), kPauseBoundMs / 100) << "the bound on the clock scaled by 0.01";

    closeLinkSocket(roverLink);  // the connect ends, and the supervisor parks right after it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(linkState(roverLink), BtConnect) << "the failed connect's transition waits for the resume";
    EXPECT_TRUE(pauseSupervisor()) << "a second pause finds it parked";
    resumeSupervisor();
    resumeSupervisor();
    EXPECT_TRUE(waitUntil([&] { return connecting == 2; }));
    setRfcommFactory(nullptr);
}

TEST_F(SupervisorThread, StartingTwiceKeepsOneSupervisor) {
    startSupervisor();
    WorkerThread* first = supervisorThread;
    startSupervisor();
    EXPECT_EQ(supervisorThread.load(), first);
}

// The supervisor and the application's thread use the same links at the same
// time, without a lock; ThreadSanitizer checks that this stays race-free.
TEST_F(SupervisorThread, RunsAlongsideAnApplicationThreadDoingIo) {
    SocketBox box({kBaseAddress, kRoverAddress});
    assignBluetooth(baseLink, kBaseAddress);
    assignBluetooth(roverLink, kRoverAddress);
    auto bothOnline = [] { return linkState(baseLink) == BtOnline && linkState(roverLink) == BtOnline; };
    startSupervisor();

    std::atomic<bool> done{false};
    std::atomic<bool> dropLinks{false};
    std::thread application([&] {
        char command[] = "LOG GPGSA ONTIME 1\r\n";
        for (int i = 0; !done; ++i) {
            ReceiverLink& link = i % 2 ? baseLink : roverLink;
            sendAndWait(link, command, "<OK");
            BSendCmd(command);
            discardInput(link);
            (void)checkBaseStatus();
            (void)checkRoverStatus();
            if (dropLinks && i % 7 == 3) closeLinkSocket(link);  // as a command that drops the link
        }
    });
    EXPECT_TRUE(waitUntil(bothOnline, 20000));
    dropLinks = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dropLinks = false;
    EXPECT_TRUE(waitUntil(bothOnline, 20000)) << "dropped links are connected again";
    done = true;
    application.join();
    stopSupervisor();
    EXPECT_GT(box.connections, 2);
}

}  // namespace
