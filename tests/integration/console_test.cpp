// The main job as scripts/demo runs it: gnsslink-console with its built-in
// simulator, in its plain-log form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ConsoleRun {
    std::string output;
    int exitCode = -1;
};

// The console finds the library, the simulator and the demo's recording by
// itself only where an install put them; in the build tree it is told.
const std::vector<std::string> kBuildTreePaths = {
    "--library", GNSSLINK_LIBRARY_PATH, "--simulator", GNSSBOX_SIM_PATH,
    "--recording", GNSSLINK_TEST_DATA_DIR "/rtcm3/pygpsdata-RTCM3.rtcm3"};

std::string buildTreePaths() {
    std::string paths;
    for (const std::string& part : kBuildTreePaths) paths += " " + part;
    return paths;
}

ConsoleRun runConsole(const std::string& arguments, const std::string& environment = "",
                      const std::string& paths = buildTreePaths()) {
    std::string command =
        environment + " " + std::string(GNSSLINK_CONSOLE_PATH) + paths + " " + arguments + " </dev/null 2>&1";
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
        std::vector<std::string> args = {"gnsslink-console", "--demo", "--seconds", "60"};
        args.insert(args.end(), kBuildTreePaths.begin(), kBuildTreePaths.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(GNSSLINK_CONSOLE_PATH, argv.data());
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

// No path of the build tree is compiled in: unless told, the console looks
// for the library where an install puts it, beside its own folder.
TEST(Console, UntoldItLooksForTheLibraryWhereAnInstallPutsIt) {
    ConsoleRun run = runConsole("--seconds 1", "", "");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("gnsslink-console: cannot load "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/apps/console/../lib"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/libgnsslink.so.0: "), std::string::npos) << run.output;
}

TEST(Console, RefusesAnUnknownOption) {
    ConsoleRun run = runConsole("--no-such-option");
    EXPECT_NE(run.output.find("unknown option --no-such-option"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
