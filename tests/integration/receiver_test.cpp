// SPDX-License-Identifier: BSD-2-Clause
// Receiver commands and reads through the real library and gnssbox-sim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures.h"
#include "harness.h"

namespace {

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

using Receivers = ReceiverPair;

TEST_F(Receivers, ACommandStringRunsOnEachLink) {
    start();
    char baseCommand[] = "7[10],10[40.1,-3.2,650.5]";
    char roverCommand[] = "12[GPGGA,COM1,5],25,-1";
    EXPECT_EQ(lib.BSetCommand(baseCommand), 1);
    EXPECT_EQ(lib.RSetCommand(roverCommand), 1);
    std::string log = sim->log();
    EXPECT_NE(log.find("box base: < ECUTOFF 10"), std::string::npos) << log;
    EXPECT_NE(log.find("box base: < FIX POSITION 40.1 -3.2 650.5"), std::string::npos);
    EXPECT_NE(log.find("box rover: < LOG GPGGA COM1 ONTIME 5"), std::string::npos);
    EXPECT_EQ(log.find("box base: < LOG GPGGA COM1"), std::string::npos) << "each on its own link";
}

TEST_F(Receivers, ReadsHandOverTheNmeaAndTheStatusLinesInNineFields) {
    start();
    for (auto read : {lib.BRead, lib.RRead}) {
        std::string gga = readUntilLine(read, [](const std::string& l) { return startsWith(l, "$GPGGA,"); });
        EXPECT_FALSE(gga.empty());
        EXPECT_EQ(gga.substr(gga.size() - 2), "\r\n");
        std::string status = readUntilLine(read, [](const std::string& l) { return startsWith(l, "STATUS,"); });
        // The box sends STATUS,12.5,0.0,3,1,7,1,0,0,5,3,70,80: its tenth field
        // ends in 3, so the sixth field becomes 64 and the rest is cut.
        EXPECT_EQ(status, "STATUS,12.5,0.0,3,1,7,64,0,0,5\r\n");
    }
}

TEST_F(Receivers, ANineFieldBoxHasItsStatusLinesPassUnchanged) {
    start(",status=nine,status_fields=1.0::2::3:4:5::6");
    std::string status = readUntilLine(lib.BRead, [](const std::string& l) { return startsWith(l, "STATUS,"); });
    EXPECT_EQ(status, "STATUS,1.0,,2,,3,4,5,,6\r\n") << "not rewritten, and no longer scanned";
}

TEST_F(Receivers, ACableReceiverThatGoesQuietIsProbedAgain) {
    start("", ",drop_after=4000,replug=100000");
    std::atomic<bool> done{false};
    // The application keeps reading the rover, as it would; empty reads add up.
    std::thread reader([&] {
        char buffer[512];
        while (!done) lib.RRead(buffer, sizeof buffer);
    });
    EXPECT_TRUE(waitFor([&] { return lib.checkRoverStatus() == CableProbe; }, 30000));
    done = true;
    reader.join();
}

// A USB serial adapter pulled out and plugged in again: the device goes away
// (its pty closed, the symlink removed) and comes back under the same path;
// the library opens it again and the receiver comes back online.
TEST_F(Receivers, ACableAdapterThatComesBackIsOnlineAgain) {
    start("", ",drop_after=4000,replug=30000,vanish=1");
    std::atomic<bool> done{false};
    // The application reads the rover while it is online, as the console
    // does; a read of a link being probed would take the probe's replies.
    std::thread reader([&] {
        char buffer[512];
        while (!done) {
            if (lib.checkRoverStatus() == CableOnline)
                lib.RRead(buffer, sizeof buffer);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(waitFor([&] { return lib.checkRoverStatus() == CableProbe; }, 30000));
    EXPECT_TRUE(waitFor([&] { return lib.checkRoverStatus() == CableOnline; }, 60000))
        << sim->log();
    done = true;
    reader.join();
}

}  // namespace
