// SPDX-License-Identifier: BSD-2-Clause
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
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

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

// Replaces a forked child with the console on the build tree's paths.
[[noreturn]] void execConsole(std::vector<std::string> arguments) {
    std::vector<std::string> args = {"gnsslink-console"};
    args.insert(args.end(), kBuildTreePaths.begin(), kBuildTreePaths.end());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(GNSSLINK_CONSOLE_PATH, argv.data());
    _exit(127);
}

// Runs the demo at a quarter of real time with its output on a pipe and,
// once the output shows signalWhen, asks it to quit with SIGTERM. The exit
// code is -1 unless the console exited by itself after the signal.
struct SignalledRun {
    std::string output;
    bool signalled = false;
    int exitCode = -1;
};

SignalledRun runDemoUntil(std::vector<std::string> arguments, const std::string& signalWhen) {
    SignalledRun run;
    int output[2];
    if (pipe(output) != 0) return run;
    pid_t console = fork();
    if (console < 0) return run;
    if (console == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        int quiet = open("/dev/null", O_RDONLY);
        dup2(quiet, 0);
        setenv("GNSSLINK_TIME_SCALE", "0.25", 1);
        unsetenv("DISPLAY");
        execConsole(std::move(arguments));
    }
    close(output[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, n);
        if (!run.signalled && run.output.find(signalWhen) != std::string::npos)
            run.signalled = kill(console, SIGTERM) == 0;
    }
    close(output[0]);
    int status = 0;
    waitpid(console, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

CommandRun runConsole(const std::string& arguments, const std::string& environment = "",
                      const std::string& paths = buildTreePaths()) {
    return runCommand(environment + " " + std::string(GNSSLINK_CONSOLE_PATH) + paths + " " + arguments +
                      " </dev/null 2>&1");
}

// The library and the simulator both take the time scale from the
// environment, so the demo runs four times faster than on the field computer.
// What each link delivered is recorded, one file per link.
TEST(Console, TheDemoBringsBothReceiversOnlineWithPositions) {
    char folder[] = "/tmp/gnsslink-record-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string record = folder;
    CommandRun run = runConsole("--demo --seconds 12 --record " + record + " --log " + record + "/log",
                                "GNSSLINK_TIME_SCALE=0.25");
    const std::string& log = run.output;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_NE(log.find("Base   BtOnline     0 s ago          GPS       sats  9  HDOP 0.8"), std::string::npos) << log;
    EXPECT_NE(log.find("lat  40.4168000  lon   -3.7038000  h  650.00 m"), std::string::npos) << log;
    EXPECT_NE(log.find("Rover  CableOnline  0 s ago          GPS       sats  9"), std::string::npos) << log;
    EXPECT_NE(log.find("box status: [0] 12.5  [1] 0.0  [2] 3  [3] 1  [4] 7  [5] 64  [6] 0  [7] 0  [8] 5"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos);
    // The log area's lines come once each, with their time.
    EXPECT_EQ(countOf(log, "console: demo: base GPS1"), 1u) << log.substr(0, 2000);
    EXPECT_NE(readFile(record + "/log").find(" console: demo: base GPS1"), std::string::npos);
    for (const char* link : {"/base.nmea", "/rover.nmea"}) {
        std::string recorded = readFile(record + link);
        EXPECT_NE(recorded.find("$GPGGA,"), std::string::npos) << link;
    }
    // The status line comes ten seconds after a link's set-up: the base's is
    // there in time even when the rover's cable probe took long.
    EXPECT_NE((readFile(record + "/base.nmea") + readFile(record + "/rover.nmea")).find("STATUS,12.5,0.0,3,1,7,64,0,0,5\r\n"),
              std::string::npos);
    std::filesystem::remove_all(record);
}

// The whole job without a display: both links online, the rover's NTRIP
// flow through the demo's dialog script, and the rover at RTK fixed.
TEST(Console, TheNtripDemoTakesTheRoverToRtkFixedThroughItsScript) {
    SignalledRun run = runDemoUntil({"--demo", "--ntrip", "--seconds", "150"},
                                    "Rover  CableOnline  0 s ago          RTK fixed");
    const std::string& log = run.output;
    EXPECT_TRUE(run.signalled) << log;
    EXPECT_EQ(run.exitCode, 0) << log;
    for (const char* event : {
             "console: n r: running",
             "dialogs:     0.",
             ": 7 steps",
             "dialog 105 opened \"Ntrip\"",
             "step 3 line 4 done: click 1001",
             "106 1024 item 0 \"DEMO\"",
             "step 5 line 6 done: select 1024 \"DEMO\"",
             "message box \"AVISO\" \"GSM configurado correctamente\" ok",
             "step 7 line 8 done: message \"GSM configurado correctamente\" ok",
             "dialog 106 ended with 1",
             "dialog 105 ended with 1",
             "console: n r: done: correction stream set up",
             "corrections age ",
         })
        EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    // The transcript comes before the console says the job is done.
    EXPECT_LT(log.find("dialog 105 ended with 1"), log.find("n r: done"));
}

// A kill asks the console to quit as "q" does: the library is unloaded and
// the demo's simulator and caster stopped, long before --seconds runs out.
TEST(Console, ATerminationSignalUnloadsAndQuits) {
    auto start = std::chrono::steady_clock::now();
    // Once the demo runs (its first view is out), ask it to stop.
    SignalledRun run = runDemoUntil({"--demo", "--seconds", "60"}, "demo: base GPS1");
    const std::string& log = run.output;
    EXPECT_TRUE(run.signalled) << log;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_NE(log.find("unloaded"), std::string::npos) << log;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

// No path of the build tree is compiled in: unless told, the console looks
// for the library where an install puts it, beside its own folder.
TEST(Console, UntoldItLooksForTheLibraryWhereAnInstallPutsIt) {
    CommandRun run = runConsole("--seconds 1", "", "");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("gnsslink-console: --library "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/apps/console/../lib"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/libgnsslink.so.0: no such file"), std::string::npos) << run.output;
}

TEST(Console, RefusesBadOptionsClearly) {
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--no-such-option", "gnsslink-console: unknown option --no-such-option"},
        {"--seconds", "gnsslink-console: --seconds needs a value"},
        {"--seconds ten", "gnsslink-console: --seconds takes a whole number of seconds above 0, not ten"},
        {"--seconds 0", "gnsslink-console: --seconds takes a whole number of seconds above 0, not 0"},
        {"--seconds 5x", "gnsslink-console: --seconds takes a whole number of seconds above 0, not 5x"},
        {"--record /no/such/folder", "gnsslink-console: --record /no/such/folder: no such folder"},
        {"--ntrip", "gnsslink-console: --ntrip runs the demo's NTRIP flow: it needs --demo"},
        {"--library /no/such.so", "gnsslink-console: --library /no/such.so: no such file"},
        {"--log /no/such/folder/log", "gnsslink-console: --log /no/such/folder/log: No such file or directory"},
    };
    for (const Case& c : cases) {
        CommandRun run = runConsole(c.arguments);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
    }
}

TEST(Console, HelpListsKeysOptionsAndPlatformSettings) {
    CommandRun run = runConsole("--help");
    EXPECT_EQ(run.exitCode, 0);
    for (const char* part : {"b CMD", "r CMD", "n b, n r", "--demo", "--ntrip", "--log FILE", "--record DIR",
                             "--seconds N", "GNSSLINK_STORAGE_CARD", "GNSSLINK_COM1", "GNSSLINK_BLUETOOTH",
                             "GNSSLINK_KEY_FILE", "GNSSLINK_UI ", "GNSSLINK_UI_TRANSCRIPT", "GNSSLINK_LOG ",
                             "GNSSLINK_LOG_LEVEL", "GNSSLINK_TIME_SCALE"})
        EXPECT_NE(run.output.find(part), std::string::npos) << part;
}

}  // namespace
