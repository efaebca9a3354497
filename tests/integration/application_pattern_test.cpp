// SPDX-License-Identifier: BSD-2-Clause
// The pattern of a real surveying application through the real library and
// gnssbox-sim: one thread per link loops on BRead/RRead while the main thread
// runs commands. Every command goes out exactly once, the application never
// sees a reply that belonged to a command, and dead links are seen.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBase = 0x001122334455ull;
constexpr int BtLost = 3, BtOnline = 2, CableOnline = 4, CableProbe = 5;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How often the simulator's log holds the line "box BOX: < TEXT" from offset on.
int linesSent(const std::string& log, size_t offset, const std::string& box, const std::string& text) {
    const std::string line = "box " + box + ": < " + text + "\n";
    int count = 0;
    for (size_t at = log.find(line, offset); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
}

// An application's read thread: loops on one read export and keeps all it got.
class ReadLoop {
public:
    explicit ReadLoop(int (*read)(char*, int)) : thread_([this, read] {
        char buffer[512];
        while (!stop_) {
            read(buffer, sizeof buffer - 1);
            buffer[sizeof buffer - 1] = '\0';
            std::lock_guard lock(mutex_);
            text_ += buffer;
            ++reads_;
        }
    }) {}
    ~ReadLoop() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    long reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    long reads_ = 0;
    std::thread thread_;
};

using ApplicationPattern = ReceiverPair;

struct Opcode {
    const char* commands;
    const char* sent;  // the receiver command, as the box logs it
};

// Every opcode that awaits an acknowledgement, with arguments the receiver takes.
const Opcode kOpcodes[] = {
    {"0", "$STATUS,OFF"},
    {"1", "UNDULATION USER 0.0"},
    {"2", "LOG GPGGALONG ONTIME 1"},
    {"3", "LOG GPGSA ONTIME 1"},
    {"4", "LOG GPGST ONTIME 1"},
    {"5", "LOG GPGSV ONTIME 1"},
    {"6", "$STATUS,ON,10"},
    {"7[10]", "ECUTOFF 10"},
    {"9", "LOG FIX"},
    {"10[40.1,-3.2,650.5]", "FIX POSITION 40.1 -3.2 650.5"},
    {"12[GPGGA,COM1,5]", "LOG GPGGA COM1 ONTIME 5"},
    {"16", "FIX NONE"},
    {"17", "SAVECONFIG"},
};

TEST_F(ApplicationPattern, EachCommandGoesOutOnceBesideAReadThreadPerLink) {
    start();
    ReadLoop baseReads(lib.BRead), roverReads(lib.RRead);
    const size_t before = sim->log().size();
    for (const Opcode& opcode : kOpcodes) {
        std::string commands = opcode.commands;
        EXPECT_EQ(lib.BSetCommand(commands.data()), 1);
        EXPECT_EQ(lib.RSetCommand(commands.data()), 1);
    }
    // The sequence of the measurement: several opcodes in one string.
    char sequence[] = "2,3,4";
    lib.BSetCommand(sequence);
    baseReads.stop();
    roverReads.stop();

    const std::string log = sim->log();
    for (const Opcode& opcode : kOpcodes) {
        const int sequenceSends = std::string("2,3,4").find(opcode.commands[0]) != std::string::npos &&
                                          opcode.commands[1] == '\0'
                                      ? 1
                                      : 0;
        EXPECT_EQ(linesSent(log, before, "base", opcode.sent), 1 + sequenceSends) << opcode.sent;
        EXPECT_EQ(linesSent(log, before, "rover", opcode.sent), 1) << opcode.sent;
    }
    EXPECT_GT(baseReads.reads(), 0);
    EXPECT_GT(roverReads.reads(), 0);
    for (ReadLoop* reads : {&baseReads, &roverReads}) {
        const std::string text = reads->text();
        EXPECT_EQ(text.find("<OK"), std::string::npos) << "an acknowledgement reached the application";
        EXPECT_NE(text.find("$GPGGA,"), std::string::npos) << "the receiver's output did";
    }
}

// Four threads reading one cable link at once take turns: the link stays
// online and every thread gets data.
TEST_F(ApplicationPattern, ReadsOfOneLinkFromSeveralThreadsTakeTurns) {
    start();
    std::vector<std::unique_ptr<ReadLoop>> loops;
    for (int i = 0; i < 4; ++i) loops.push_back(std::make_unique<ReadLoop>(lib.RRead));
    // Ten seconds of library time: five supervisor rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (auto& loop : loops) loop->stop();
    EXPECT_EQ(lib.checkRoverStatus(), CableOnline);
    std::string all;
    long reads = 0;
    for (auto& loop : loops) {
        all += loop->text();
        reads += loop->reads();
    }
    EXPECT_GT(reads, 4);
    EXPECT_NE(all.find("$GPGGA,"), std::string::npos);
}

// The box closes its Bluetooth end: the read thread sees it at once and the
// link is lost (not online for a stream of empty reads until a keep-alive
// fails, up to 22 s); the next rounds connect it again.
TEST_F(ApplicationPattern, ABoxThatClosesItsBluetoothEndIsLostAtOnceAndConnectedAgain) {
    start(",drop_after=20000");
    ReadLoop reads(lib.BRead);
    ASSERT_TRUE(waitFor([&] { return sim->log().find("box base: drop after") != std::string::npos; }, 60000))
        << sim->log().substr(0, 3000);
    const auto dropSeen = Clock::now();
    ASSERT_TRUE(waitFor([&] { return lib.checkBaseStatus() != BtOnline; }, 30000));
    EXPECT_LT(msSince(dropSeen), 1000) << "10 library seconds; a round is 2";
    EXPECT_TRUE(waitFor([&] { return lib.checkBaseStatus() == BtOnline; }, 60000)) << sim->log();
}

// A receiver that stops reading its port: once a write has stalled out and
// moved the link to CableProbe, each later command ends with its own failed
// write instead of resending into the stall (eleven 5 s stalls each).
TEST_F(ApplicationPattern, AReceiverThatStopsReadingItsPortEndsEachCommandAtOnce) {
    start();
    kill(sim->pid(), SIGSTOP);
    std::string flood(512 * 1024, 'x');
    lib.RSendCmd(flood.data());  // fills the line, then stalls out
    EXPECT_EQ(lib.checkRoverStatus(), CableProbe);
    const auto commandsStart = Clock::now();
    char commands[] = "2,3";
    EXPECT_EQ(lib.RSetCommand(commands), 1);
    EXPECT_LT(msSince(commandsStart), 2000) << "two writes and their pauses: 60 ms";
    kill(sim->pid(), SIGCONT);
}

// gnsslink-console reads each link on a thread of its own (its field
// monitor) while it runs the command strings typed in: each command goes out
// once.
class ConsoleOnPipes {
public:
    ConsoleOnPipes() {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            dup2(output[1], 2);
            close(input[1]);
            close(output[0]);
            execl(GNSSLINK_CONSOLE_PATH, "gnsslink-console", "--library", GNSSLINK_LIBRARY_PATH, "--seconds",
                  "120", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~ConsoleOnPipes() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    void type(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads the console's output until it holds text (after what was waited
    // for before); false when the console ended first or the time ran out.
    bool waitForOutput(const std::string& text, int timeoutMs = 60000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (size_t at = output.find(text, seen_); at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    std::string output;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    size_t seen_ = 0;
};

TEST(ConsoleFieldMonitor, SendsEachCommandOnceWhileItReadsBothLinks) {
    Workspace space;
    Simulator sim({"--time-scale", "0.1", "--verbose", "--box",
                   "name=base,transport=bt:" + space.radio() + ":001122334455", "--box",
                   "name=rover,transport=pty,baud=9600,link=" + space.path("com1")},
                  space.path("sim.log"));
    ASSERT_TRUE(sim.waitReady(2));
    setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 1));
    ConsoleOnPipes console;
    ASSERT_TRUE(console.waitForOutput("Base   BtOnline")) << console.output;
    ASSERT_TRUE(console.waitForOutput("Rover  CableOnline")) << console.output;
    const size_t before = sim.log().size();
    console.type("b 2,3,4");
    ASSERT_TRUE(console.waitForOutput("b 2,3,4: done: result 1")) << console.output;
    console.type("r 2,3,4");
    ASSERT_TRUE(console.waitForOutput("r 2,3,4: done: result 1")) << console.output;
    const std::string log = sim.log();
    for (const char* box : {"base", "rover"}) {
        for (const char* command : {"LOG GPGGALONG ONTIME 1", "LOG GPGSA ONTIME 1", "LOG GPGST ONTIME 1"})
            EXPECT_EQ(linesSent(log, before, box, command), 1) << box << ": " << command;
    }
    console.type("q");
    EXPECT_TRUE(console.waitForOutput("unloaded")) << console.output;
}

}  // namespace
