// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-console as a field monitor on a real terminal (a pseudo-terminal
// of 80 x 24 that becomes 110 x 40), its alarms raised by the simulator's
// faults, and the demo's start checks and clean-up however it ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kBuildTreePaths = {
    "--library", GNSSLINK_LIBRARY_PATH, "--simulator", GNSSBOX_SIM_PATH,
    "--recording", GNSSLINK_TEST_DATA_DIR "/rtcm3/pygpsdata-RTCM3.rtcm3"};

// Replaces a forked child with the console on the build tree's paths, later
// arguments taking the place of earlier ones.
[[noreturn]] void execConsole(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"gnsslink-console"};
    args.insert(args.end(), kBuildTreePaths.begin(), kBuildTreePaths.end());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(GNSSLINK_CONSOLE_PATH, argv.data());
    _exit(127);
}

std::string scratchFolder() {
    char pattern[] = "/tmp/gnsslink-monitor-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

// A simulator that is gnssbox-sim with faults added to the demo's boxes: the
// base link drops once after some seconds of data, the rover's correction
// stream is lost a few seconds after its hand-over (its fix converges to RTK
// fixed within a second before that), and its RTK fix then
// falls to float and to the plain fix quickly.
std::string faultySimulator(const std::string& folder) {
    std::string path = folder + "/faulty-sim";
    std::ofstream(path) << "#!/bin/sh\n"
                           "for arg; do\n"
                           "  shift\n"
                           "  case \"$arg\" in\n"
                           "    name=base,*) arg=\"$arg,drop_after=6000\" ;;\n"
                           "    name=rover,*) arg=\"$arg,stream_loss_after=12,rtk_fixed_after=1,rtk_float_after=2,rtk_lost_after=4\" ;;\n"
                           "  esac\n"
                           "  set -- \"$@\" \"$arg\"\n"
                           "done\n"
                           "exec '" GNSSBOX_SIM_PATH "' \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The console on a pseudo-terminal of its own (its controlling terminal).
class TerminalRun {
public:
    TerminalRun(std::vector<std::string> arguments, unsigned short columns, unsigned short rows) {
        winsize size{rows, columns, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("GNSSLINK_TIME_SCALE", "0.25", 1);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("NO_COLOR");
            unsetenv("DISPLAY");
            execConsole(arguments);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    // Reads the output until done says it holds what is wanted, or the deadline.
    bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::seconds deadline) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!done(output)) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[8192];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return done(output);
            output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    void resize(unsigned short columns, unsigned short rows) {
        winsize size{rows, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the console
    }
    void type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
    // Waits for the console's exit (reading on, so that it never blocks on a
    // full terminal); its exit code, -1 when it did not exit by itself.
    int exitCode(std::chrono::seconds deadline) {
        auto end = std::chrono::steady_clock::now() + deadline;
        readUntil([](const std::string&) { return false; }, deadline);
        int status = 0;
        // The terminal closes a moment before the process is gone.
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output;

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The rows of the latest whole frame in the output, without escape
// sequences: a frame begins at the cursor's return home.
std::vector<std::string> latestFrame(const std::string& output) {
    size_t last = output.rfind("\x1b[H");
    size_t before = last == std::string::npos || last == 0 ? std::string::npos : output.rfind("\x1b[H", last - 1);
    if (before == std::string::npos) return {};
    std::string frame = std::regex_replace(output.substr(before + 3, last - before - 3),
                                           std::regex("\x1b\\[[0-9;]*[A-Za-z]|\a|\r"), "");
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = frame.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(frame.substr(start, end - start));
    rows.push_back(frame.substr(start));
    return rows;
}

size_t characters(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// A frame whose rows fit the size, with both links online and a fix each.
bool fitsWithBothOnline(const std::vector<std::string>& rows, size_t columns, size_t height) {
    if (rows.size() != height) return false;
    for (const std::string& row : rows)
        if (characters(row) >= columns) return false;
    std::string all;
    for (const std::string& row : rows) all += row + "\n";
    return all.find("Base") != std::string::npos && all.find(" BtOnline") != std::string::npos &&
           all.find(" CableOnline") != std::string::npos && all.find("sats  9") != std::string::npos;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += row + "\n";
    return all;
}

// The three alarms: a link lost, a fix falling from RTK fixed, corrections
// lost. Each rings the bell and shows its line highlighted, with the states
// in colour; the screen fits 80 x 24, and 110 x 40 in the wide layout after
// a resize.
TEST(ConsoleOnATerminal, FitsItsSizeAndRaisesEachAlarmWithColourAndBell) {
    std::string folder = scratchFolder();
    ASSERT_FALSE(folder.empty());
    TerminalRun run({"--demo", "--ntrip", "--simulator", faultySimulator(folder), "--log", folder + "/log"}, 80, 24);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.readUntil(
        [](const std::string& out) {
            auto rows = latestFrame(out);
            return fitsWithBothOnline(rows, 80, 24) && joined(rows).find("box 12.5 0.0 3 1 7 64 0 0 5") != std::string::npos;
        },
                              60s))
        << joined(latestFrame(run.output));
    auto compact = joined(latestFrame(run.output));
    EXPECT_NE(compact.find("box 12.5 0.0 3 1 7 64 0 0 5"), std::string::npos) << compact;

    run.resize(110, 40);
    ASSERT_TRUE(run.readUntil(
        [](const std::string& out) {
            auto rows = latestFrame(out);
            return fitsWithBothOnline(rows, 110, 40) && joined(rows).find("box status: [0] 12.5") != std::string::npos;
        },
        30s))
        << joined(latestFrame(run.output));

    const std::vector<std::string> alarms = {"ALARM base link: BtOnline -> ",
                                             "ALARM rover: fix RTK fixed -> RTK float at ",
                                             "ALARM rover: corrections lost at "};
    bool all = run.readUntil(
        [&](const std::string& out) {
            for (const std::string& alarm : alarms)
                if (out.find(alarm) == std::string::npos) return false;
            return true;
        },
        120s);
    run.type("q\n");
    EXPECT_EQ(run.exitCode(60s), 0);
    ASSERT_TRUE(all) << joined(latestFrame(run.output));
    const std::string& out = run.output;
    // Highlighted, with a bell for each (three at least: a lost link comes
    // back and may be lost again).
    for (const std::string& alarm : alarms)
        EXPECT_NE(out.find("\x1b[1;37;41m" + out.substr(out.find(alarm) - 18, 18)), std::string::npos) << alarm;
    EXPECT_GE(std::count(out.begin(), out.end(), '\a'), 3);
    EXPECT_NE(out.find("\x1b[32mBtOnline"), std::string::npos);
    EXPECT_NE(out.find("\x1b[32mRTK fixed"), std::string::npos);
    EXPECT_NE(out.find("\x1b[1;31mLOST at "), std::string::npos);
    // The log file has every change of the links and the fix with its time
    // (the rover's first fix may come after the NTRIP flow: RTK fixed).
    std::ifstream file(folder + "/log");
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* change : {" monitor: base link: BtConnect -> BtOnline", " monitor: rover link: CableProbe -> CableOnline",
                               " monitor: rover: fix ", " monitor: ALARM base link: BtOnline -> "}) {
        size_t at = log.find(change);
        ASSERT_NE(at, std::string::npos) << change << "\n" << log;
        EXPECT_TRUE(at >= 8 && std::regex_match(log.substr(at - 8, 8), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")))
            << change << "\n" << log;
    }
    std::filesystem::remove_all(folder);
}

// Every process whose environment holds the marker.
std::vector<int> processesMarked(const std::string& marker) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (environment.find(marker) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

struct Ending {
    const char* name;
    int signal;  // 0: the demo ends by --seconds
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class ConsoleDemoEnding : public testing::TestWithParam<Ending> {};

// However the demo ends (its time up, Ctrl-C, a termination, a kill), no
// simulator, caster or feeder is left and the scratch folder in TMPDIR is
// gone; unless killed, the console unloads, and its last view shows the links
// as they were, never a false "BtLost". The end of standard input does not
// end it.
TEST_P(ConsoleDemoEnding, LeavesNoProcessOrFolder) {
    const Ending& ending = GetParam();
    std::string tmp = scratchFolder();
    ASSERT_FALSE(tmp.empty());
    std::string marker = "GNSSLINK_TEST_MARKER=" + tmp;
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
        setenv("TMPDIR", tmp.c_str(), 1);
        putenv(strdup(marker.c_str()));
        unsetenv("DISPLAY");
        std::vector<std::string> args = {"--demo"};
        if (!ending.signal) args.insert(args.end(), {"--seconds", "8"});
        execConsole(args);
    }
    close(output[1]);
    std::string out;
    bool signalled = false;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
        // Both links online: seconds after the input ended.
        if (ending.signal && !signalled && out.find("rover link: CableProbe -> CableOnline") != std::string::npos &&
            out.find("base link: BtConnect -> BtOnline") != std::string::npos)
            signalled = kill(console, ending.signal) == 0;
    }
    close(output[0]);
    int status = 0;
    waitpid(console, &status, 0);
    EXPECT_TRUE(signalled || !ending.signal) << out;
    if (ending.signal != SIGKILL) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("unloaded"), std::string::npos) << out;
        std::string lastView = out.substr(out.rfind("Base   "));
        EXPECT_EQ(lastView.find("BtLost"), std::string::npos) << lastView;
        EXPECT_EQ(out.find("ALARM"), std::string::npos) << out;
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!processesMarked(marker).empty() || !std::filesystem::is_empty(tmp)))
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(processesMarked(marker).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove_all(tmp);
}

INSTANTIATE_TEST_SUITE_P(Endings, ConsoleDemoEnding,
                         testing::Values(Ending{"TimeUp", 0}, Ending{"Interrupt", SIGINT},
                                         Ending{"Termination", SIGTERM}, Ending{"Kill", SIGKILL}),
                         [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

// Before it starts anything the demo says what it lacks and how to get it,
// with exit code 2.
TEST(ConsoleDemoChecks, NameWhatIsMissingAndHowToInstallIt) {
    struct Case {
        const char* what;
        std::string environment;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"recording", "", "--demo --recording /no/such.rtcm3", "gnsslink-console: --recording /no/such.rtcm3: no such file"},
        {"caster", "PATH=/nowhere", "--demo --ntrip",
         "gnsslink-console: --ntrip needs the demo's NTRIP caster: RTKLIB's str2str is not installed: apt-get install "
         "rtklib"},
        {"scratch folder", "TMPDIR=/no/such/folder", "--demo",
         "no folder for the demo's scratch files: /no/such/folder (TMPDIR) is no writable folder"},
    };
    for (const Case& c : cases) {
        std::string paths;
        for (const std::string& part : kBuildTreePaths) paths += " " + part;
        std::string command = "env " + c.environment + " " GNSSLINK_CONSOLE_PATH + paths + " " + c.arguments +
                              " </dev/null 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string out;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    }
}

}  // namespace
