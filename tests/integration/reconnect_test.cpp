// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-console's field monitor setting a lost correction stream up
// again, through the real library, gnssbox-sim and a real caster, at a
// hundredth of real time (an hour in 36 s): the stream lost once comes back
// with the RTK fix, a network gone for five minutes is retried at growing
// waits, a changed password gets one attempt and the message, a caster gone
// for good is retried, ten losses in an hour get at most six attempts, and
// --no-reconnect gets none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "caster.h"
#include "harness.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t kRover = 0x0011223344AAull;
constexpr double kScale = 0.01;

// The surveyor's own first set-up of the rover's stream.
const char kFirstSetUp[] =
    "dialog 105\n"
    "click 1001\n"
    "dialog 106\n"
    "select 1024 \"MAD0\"\n"
    "click 1001\n"
    "message \"GSM configurado correctamente\" ok\n";

// The rover box, the caster and the console on them, with its log in a file
// and its standard input on a pipe, as a surveyor types.
class ConsoleReconnect : public ::testing::Test {
protected:
    // simKeys: fault keys of the rover's box; console: extra options.
    void start(const std::string& simKeys, std::vector<std::string> console = {}) {
        CasterOptions options;
        options.chunkBytes = 120;
        options.chunkIntervalMs = 20;
        caster = std::make_unique<Caster>(options);
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--verbose", "--box",
                                     "name=rover,modem=v04,rtk_float_after=20,transport=bt:" + space.radio() +
                                         ":0011223344AA" + (simKeys.empty() ? "" : "," + simKeys)},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        space.writePairingFile(Workspace::pairingRecord(0, kRover, 0, 0));
        space.writeNtripSettings(caster->host(), caster->port(), caster->user(), caster->password());
        script = space.path("ntrip-script");
        std::ofstream(script) << kFirstSetUp;
        logPath = space.path("console.log");
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(input[0], 0);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            setenv("GNSSLINK_UI", ("script:" + script + "|headless").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("GNSSLINK_LOG_LEVEL");
            unsetenv("GNSSLINK_LOG");
            std::vector<std::string> args = {"gnsslink-console", "--library", GNSSLINK_LIBRARY_PATH, "--log",
                                             logPath};
            args.insert(args.end(), console.begin(), console.end());
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(GNSSLINK_CONSOLE_PATH, argv.data());
            _exit(127);
        }
        close(input[0]);
        typed = input[1];
        // The surveyor sets the stream up once the rover is online.
        ASSERT_TRUE(waitLog("-> BtOnline")) << log();
        type("n r\n");
        ASSERT_TRUE(waitLog("n r: done: correction stream set up", 60)) << log();
        std::filesystem::remove(script);
        ASSERT_TRUE(waitLog("-> RTK fixed")) << log();
    }
    void TearDown() override {
        if (pid > 0) {
            type("q\n");
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (typed >= 0) close(typed);
    }
    void type(const std::string& text) const {
        ASSERT_EQ(write(typed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string log() const { return readFile(logPath); }
    // Waits until the log holds text count times (real seconds).
    bool waitLog(const std::string& text, int seconds = 30, size_t count = 1) const {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
        while (countOf(log(), text) < count) {
            if (SteadyClock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Waits while this much time passes on the library's clock.
    static void libraryWait(double librarySeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(librarySeconds * 1000 * kScale)));
    }
    // What came after the first occurrence of text in the log.
    std::string logAfter(const std::string& text) const {
        std::string all = log();
        size_t at = all.find(text);
        return at == std::string::npos ? std::string() : all.substr(at);
    }

    Workspace space{kScale};
    std::unique_ptr<Caster> caster;
    std::unique_ptr<Simulator> sim;
    std::string script, logPath;
    pid_t pid = -1;
    int typed = -1;
};

TEST_F(ConsoleReconnect, AStreamLostOnceComesBackAndTheRoverIsFixedAgain) {
    start("stream_loss_after=60,stream_loss_times=1");
    ASSERT_TRUE(waitLog("ALARM rover: corrections lost")) << log();
    ASSERT_TRUE(waitLog("reconnect to MAD0, attempt 1: correction stream set up", 60)) << log();
    const std::string after = logAfter("reconnect to MAD0, attempt 1: correction stream set up");
    EXPECT_FALSE(std::filesystem::exists(script)) << "the script is there only while it runs";
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (logAfter("reconnect to MAD0, attempt 1: correction stream set up").find("-> RTK fixed") ==
               std::string::npos &&
           SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(logAfter("reconnect to MAD0, attempt 1: correction stream set up").find("-> RTK fixed"),
              std::string::npos)
        << log();
    EXPECT_EQ(countOf(log(), "reconnect to MAD0, attempt 2"), 0u) << log();
}

// The attempts fail while the network is gone, each wait about twice the one
// before (within the spread), and the stream comes back with the network.
TEST_F(ConsoleReconnect, ANetworkGoneForFiveMinutesIsRetriedAtGrowingWaits) {
    start("stream_loss_after=60,stream_loss_times=1,network_loss=300");
    // The library's info line of the second set-up.
    ASSERT_TRUE(waitLog("correction stream set up for the rover", 90, 2)) << log();
    ASSERT_TRUE(waitLog("reconnect: rover: reconnect to MAD0")) << log();
    const std::string all = log();
    std::regex failed(R"(attempt (\d+): failed; reconnecting to MAD0, attempt \d+, next in (\d+) s)");
    std::vector<int> waits;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), failed); it != std::sregex_iterator(); ++it)
        waits.push_back(std::stoi((*it)[2]));
    ASSERT_GE(waits.size(), 2u) << all;
    for (size_t i = 0; i < waits.size(); ++i) {
        const int nominal = 30 << i;
        EXPECT_GE(waits[i], nominal * 9 / 10 - 1) << all;
        EXPECT_LE(waits[i], nominal * 11 / 10 + 1) << all;
    }
    EXPECT_NE(all.find("attempt " + std::to_string(waits.size() + 1) + ": correction stream set up"),
              std::string::npos)
        << all;
}

// A changed password: one attempt, the status line's message in the
// transcript, an alarm, and no attempt after it.
TEST_F(ConsoleReconnect, AChangedPasswordGivesOneAttemptAndTheMessage) {
    start("");
    caster->restart("changed");
    ASSERT_TRUE(waitLog("reconnect: ALARM rover: reconnect to MAD0, attempt 1: refused: ERROR: Usuario o "
                        "contraseña no válidos; no more attempts",
                        60))
        << log();
    EXPECT_NE(log().find("1022 text \"ERROR: Usuario o contraseña no válidos\""), std::string::npos) << log();
    libraryWait(300);
    EXPECT_EQ(countOf(log(), "reconnect to MAD0, attempt 2"), 0u) << log();
}

// A caster gone for good cannot be told from one out of reach: it is retried.
TEST_F(ConsoleReconnect, ACasterGoneForGoodIsRetried) {
    start("");
    caster->stop();
    ASSERT_TRUE(waitLog("attempt 1: failed; reconnecting to MAD0, attempt 2, next in", 60)) << log();
    ASSERT_TRUE(waitLog("reconnect to MAD0, attempt 2: running", 30)) << log();
    EXPECT_EQ(countOf(log(), "refused"), 0u) << log();
}

// A stream lost every few minutes: each attempt sets it up again, until a
// seventh would be too many within the hour.
TEST_F(ConsoleReconnect, TenLossesInAnHourGiveAtMostSixAttempts) {
    start("stream_loss_after=150");
    const std::string attempt = "reconnect to MAD0, attempt 1: running";
    ASSERT_TRUE(waitLog("reconnect to MAD0, attempt 1: correction stream set up", 90, 6)) << log();
    // The seventh loss stays lost for the rest of the hour.
    ASSERT_TRUE(waitLog("ALARM rover: corrections lost", 30, 7)) << log();
    libraryWait(600);
    EXPECT_EQ(countOf(log(), attempt), 6u) << log();
}

TEST_F(ConsoleReconnect, NoReconnectGivesNone) {
    start("stream_loss_after=60,stream_loss_times=1", {"--no-reconnect"});
    ASSERT_TRUE(waitLog("ALARM rover: corrections lost")) << log();
    libraryWait(300);
    EXPECT_EQ(countOf(log(), "reconnect"), 0u) << log();
}

}  // namespace
