// The main job as scripts/demo runs it: gnsslink-console with the simulator
// built beside it, in its plain-log form. The simulator is named as the tests
// start it, so that a cross build runs it under the emulator too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ConsoleRun {
    std::string output;
    int exitCode = -1;
};

ConsoleRun runConsole(const std::string& arguments, const std::string& environment = "") {
    std::string command = environment + " " + std::string(GNSSLINK_CONSOLE_PATH) + " " + arguments + " </dev/null 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ConsoleRun run;
    if (!output) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, output)) > 0;) run.output.append(buffer, n);
    int status = pclose(output);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The library and the simulator both take the time scale from the
// environment, so the demo runs four times faster than on the field computer.
TEST(Console, TheDemoBringsBothReceiversOnlineWithPositions) {
    ConsoleRun run = runConsole(std::string("--demo --simulator ") + GNSSBOX_SIM_PATH + " --seconds 12",
                                "GNSSLINK_TIME_SCALE=0.25");
    const std::string& log = run.output;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_NE(log.find("Base   BtOnline    GPS       sats  9  lat  40.4168000  lon   -3.7038000"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Rover  CableOnline GPS       sats  9"), std::string::npos) << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos);
    // With its input at an end, the log gets a view only when it changes.
    EXPECT_LT(countOf(log, "demo: base GPS1"), 40u) << log.substr(0, 2000);
}

// A kill asks the console to quit as "q" does: the library is unloaded and
// the demo's simulator and caster stopped, long before --seconds runs out.
TEST(Console, ATerminationSignalUnloadsAndQuits) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    pid_t console = fork();
    ASSERT_GE(console, 0);
    if (console == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        int quiet = open("/dev/null", O_RDONLY);
        dup2(quiet, 0);
        setenv("GNSSLINK_TIME_SCALE", "0.25", 1);
        execl(GNSSLINK_CONSOLE_PATH, "gnsslink-console", "--demo", "--simulator", GNSSBOX_SIM_PATH, "--seconds", "60",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string log;
    char buffer[4096];
    auto start = std::chrono::steady_clock::now();
    // Once the demo runs (its first view is out), ask it to stop.
    bool signalled = false;
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
        log.append(buffer, n);
        if (!signalled && log.find("demo: base GPS1") != std::string::npos) {
            signalled = kill(console, SIGTERM) == 0;
        }
    }
    close(output[0]);
    int status = 0;
    waitpid(console, &status, 0);
    EXPECT_TRUE(signalled) << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos) << log;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

TEST(Console, RefusesAnUnknownOption) {
    ConsoleRun run = runConsole("--no-such-option");
    EXPECT_NE(run.output.find("unknown option --no-such-option"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
