// SPDX-License-Identifier: BSD-2-Clause
// The library's threads on the real clock: a stop that comes while a
// worker's clean-up runs, a worker whose entry throws, and the library-wide
// stop that ends waits on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override { useRealClock(); }
    void TearDown() override { resumeLibraryWaits(); }
};

// Clean-up in a destructor makes platform calls (here sleeps); a stop that
// was requested meanwhile must not throw out of the destructor.
TEST_F(Threads, AStopDuringCleanUpInADestructorLetsItFinish) {
    std::atomic<bool> stopSeen{false};
    std::atomic<int> cleanUpSleeps{0};
    struct CleanUp {
        std::atomic<int>& sleeps;
        ~CleanUp() {
            StopDeferral cleaningUp;
            for (int i = 0; i < 3; ++i) {
                sleepMs(1);
                ++sleeps;
            }
        }
    };
    WorkerThread* worker = startWorker([&] {
        CleanUp cleanUp{cleanUpSleeps};
        while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopSeen = true;
    });
    ASSERT_NE(worker, nullptr);
    requestStop(worker);
    joinWorker(worker);
    EXPECT_TRUE(stopSeen.load());
    EXPECT_EQ(cleanUpSleeps.load(), 3);
}

TEST_F(Threads, AWorkerWhoseEntryThrowsJustEnds) {
    WorkerThread* worker = startWorker([] { throw std::bad_alloc(); });
    ASSERT_NE(worker, nullptr);
    joinWorker(worker);  // the process goes on
    WorkerThread* injected = startWorker([] {
        failPlatformCallAfter(1);
        sleepMs(1);
    });
    ASSERT_NE(injected, nullptr);
    joinWorker(injected);
}

// The library stopping ends a long sleep and a wait for a busy link on an
// application thread (no worker) at once, and later ones do not wait.
TEST_F(Threads, TheLibraryStopEndsWaitsOnAnyThread) {
    std::atomic<int64_t> sleptMs{-1};
    std::atomic<int64_t> waitedMs{-1};
    std::atomic<int32_t> busy{1};
    std::thread sleeper([&] {
        auto start = Clock::now();
        sleepMs(60000);
        sleptMs = msSince(start);
    });
    std::thread waiter([&] {
        auto start = Clock::now();
        EXPECT_FALSE(waitForZero(busy, 60000));
        waitedMs = msSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopLibraryWaits();
    sleeper.join();
    waiter.join();
    EXPECT_LT(sleptMs.load(), 1000);
    EXPECT_LT(waitedMs.load(), 1000);
    auto start = Clock::now();
    sleepMs(60000);
    EXPECT_LT(msSince(start), 1000);
    resumeLibraryWaits();
    start = Clock::now();
    sleepMs(30);
    EXPECT_GE(msSince(start), 30) << "waits are back after the library starts again";
}

// A worker that loops on its sleeps (the search animation) would spin once
// every sleep ends at once: the library's stop ends the worker instead.
TEST_F(Threads, TheLibraryStopEndsAWorkerThatLoopsOnSleeps) {
    std::atomic<int> rounds{0};
    WorkerThread* worker = startWorker([&] {
        do {
            ++rounds;
            sleepMs(1000);
        } while (!stopRequested());
    });
    ASSERT_NE(worker, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopLibraryWaits();
    joinWorker(worker);
    resumeLibraryWaits();
    EXPECT_LE(rounds.load(), 2);
}

}  // namespace
