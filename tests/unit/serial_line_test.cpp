// SPDX-License-Identifier: BSD-2-Clause
// The termios line's reply pauses on a pseudo-terminal: what the kernel's
// terminal does (readable, hung up) is not in the fakes. Real clock, bounds
// far from the margins.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/test_support.h"

namespace {

using namespace std::chrono_literals;

class TermiosLine : public ::testing::Test {
protected:
    void SetUp() override {
        useRealClock();
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        setenv("GNSSLINK_COM1", ptsname(master_), 1);
        port_ = serialOpen("COM1:");
        ASSERT_NE(port_, kNoSerial);
        ASSERT_TRUE(serialApplySettings(port_, SerialSettings{}));  // raw: no echo
    }
    void TearDown() override {
        serialClose(port_);
        if (master_ >= 0) close(master_);
        unsetenv("GNSSLINK_COM1");
    }
    void hangUp() {
        close(master_);
        master_ = -1;
    }

    int master_ = -1;
    SerialHandle port_ = kNoSerial;
};

TEST_F(TermiosLine, APauseEndsWhenBytesArriveAndTheyAreReadWithoutWaiting) {
    char buffer[8] = {};
    EXPECT_EQ(serialReadWaiting(port_, buffer, sizeof buffer), 0) << "nothing waits";
    EXPECT_FALSE(serialWaitReadable(port_, 50)) << "nothing arrives";

    std::thread box([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(write(master_, "<OK", 3), 3);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(serialWaitReadable(port_, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s)
        << "ended by the bytes, not by the bound";
    box.join();
    EXPECT_EQ(serialReadWaiting(port_, buffer, 2), 2);
    EXPECT_EQ(serialReadWaiting(port_, buffer + 2, 6), 1) << "only what waits";
    EXPECT_EQ(std::string(buffer), "<OK");
}

// Hung up, a line is readable with nothing to read: the pause is slept out
// instead of ending at once again and again.
TEST_F(TermiosLine, AHungUpLineSleepsThePauseOut) {
    hangUp();
    for (int pause = 0; pause < 2; ++pause) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(serialWaitReadable(port_, 100));
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(realMsFor(100)));
        char byte = 0;
        EXPECT_LE(serialReadWaiting(port_, &byte, 1), 0);
    }
}

}  // namespace
