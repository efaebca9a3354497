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

ConsoleRun runConsole(const std::string& arguments) {
    std::string command = std::string(GNSSLINK_CONSOLE_PATH) + " " + arguments + " </dev/null 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ConsoleRun run;
    if (!output) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, output)) > 0;) run.output.append(buffer, n);
    int status = pclose(output);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(Console, TheDemoBringsBothReceiversOnlineWithPositions) {
    ConsoleRun run = runConsole("--demo --seconds 12");
    const std::string& log = run.output;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_NE(log.find("Base   BtOnline    GPS       sats  9  lat  40.4168000  lon   -3.7038000"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Rover  CableOnline GPS       sats  9"), std::string::npos);
    EXPECT_NE(log.find("unloaded"), std::string::npos);
}

TEST(Console, RefusesAnUnknownOption) {
    ConsoleRun run = runConsole("--no-such-option");
    EXPECT_NE(run.output.find("unknown option --no-such-option"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
