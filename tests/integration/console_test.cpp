// The main job as scripts/demo runs it: gnsslink-console with its built-in
// simulator, in its plain-log form.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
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
    ConsoleRun run = runConsole("--demo --seconds 12", "GNSSLINK_TIME_SCALE=0.25");
    const std::string& log = run.output;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_NE(log.find("Base   BtOnline    GPS       sats  9  lat  40.4168000  lon   -3.7038000"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Rover  CableOnline GPS       sats  9"), std::string::npos) << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos);
    // With its input at an end, the log gets a view only when it changes.
    EXPECT_LT(countOf(log, "demo: base GPS1"), 40u) << log.substr(0, 2000);
}

TEST(Console, RefusesAnUnknownOption) {
    ConsoleRun run = runConsole("--no-such-option");
    EXPECT_NE(run.output.find("unknown option --no-such-option"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
