// SPDX-License-Identifier: BSD-2-Clause
// What the library costs a host while it only keeps its links: DllLoad with
// two boxes of gnssbox-sim paired, both links online, then an idle spell in
// which the application calls nothing. Reported for the library's threads
// (every thread but this program's own): the share of one core they used
// and their wake-ups per second (voluntary and involuntary context
// switches). Real time, no time scale.
//   idle_load SIMULATOR [seconds] [bluetooth|cable]
// bluetooth: base and rover on emulated Bluetooth; cable: the base on
// emulated Bluetooth and the rover on the cable (a pty at 9600 baud).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnsslink/gnsslink.h"

namespace {

// Sets up a scratch environment in a temporary folder, points the library at it through
// environment variables, runs the simulator as a child process and takes two snapshots of the
// per-thread counters under /proc/self/task with a sleep between them. The result is the
// difference of the snapshots over the measured time. The pairing file, the environment and the
// simulator have to be in place before DllLoad, and the first snapshot waits until both links are
// online. Teardown goes library, simulator, folder.
constexpr int kBtOnline = 2;
constexpr int kCableOnline = 4;
constexpr int kOnlineWithinMs = 120000;
// The receivers' initialisation replies, read by nobody, settle meanwhile.
constexpr int kSettleMs = 3000;

struct ThreadFigures {
    int64_t cpuNs = 0;
    int64_t voluntary = 0;
    int64_t involuntary = 0;
    int threads = 0;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t statusField(const std::string& status, const std::string& name) {
    // Takes the first match, and "voluntary_ctxt_switches:" is also the tail of the nonvoluntary
    // line. It works because the kernel prints the voluntary line first. A missing field counts as
    // 0; atoll skips the tab before the number.
    size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + name.size() + 1);
}

// Time on a CPU in nanoseconds: the scheduler's figure where the kernel keeps
// it, else user and system time in clock ticks.
int64_t threadCpuNs(const std::string& task) {
    std::istringstream schedstat(fileText(task + "/schedstat"));
    int64_t ns = -1;
    if (schedstat >> ns) return ns;
    std::string stat = fileText(task + "/stat");
    // The thread name stands in parentheses and may itself hold spaces or parentheses, so the
    // split starts after the last one. The first field read there is number 3, the state, which is
    // why i starts at 3; 14 and 15 are user and system time. At 100 ticks per second a tick is
    // 10,000,000 ns.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

ThreadFigures libraryThreads() {
    ThreadFigures figures;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        // On Linux the main thread's id equals the process id, so this leaves out the thread that
        // runs main. The sums cover only threads alive now: one that ends between two snapshots
        // takes its counts with it, which is why main reports a changed thread count.
        if (entry.path().filename() == self) continue;
        const std::string task = entry.path().string();
        const std::string status = fileText(task + "/status");
        figures.cpuNs += threadCpuNs(task);
        figures.voluntary += statusField(status, "voluntary_ctxt_switches");
        figures.involuntary += statusField(status, "nonvoluntary_ctxt_switches");
        ++figures.threads;
    }
    return figures;
}

std::string littleEndian(uint64_t value, int bytes) {
    std::string out;
    // Lowest byte first, the cast keeping 8 bits each time: 0x001122334455 in 8 bytes is 55 44 33
    // 22 11 00 00 00.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// The pairing file: base and rover addresses, their cable flags, no names.
void writePairing(const std::string& card, uint64_t base, uint64_t rover, bool roverOnCable) {
    const std::string folder = card + "/Program Files/VarnelGPS";
    std::filesystem::create_directories(folder);
    // The record is 72 bytes: two addresses of 8, two flags of 4 and 48 zero bytes. The stream is
    // a temporary, so the file is closed and complete when this statement ends.
    std::ofstream(folder + "/btaddrs", std::ios::binary)
        << littleEndian(base, 8) << littleEndian(rover, 8) << littleEndian(0, 4)
        << littleEndian(roverOnCable ? 1 : 0, 4) << std::string(48, '\0');
}

// gnssbox-sim with the boxes, its standard output read up to "all boxes ready".
pid_t startSimulator(const std::string& program, const std::vector<std::string>& boxes) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> arguments{program};
    for (const std::string& box : boxes) {
        arguments.push_back("--box");
        arguments.push_back(box);
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which must not run or be written twice.
        _exit(127);
    }
    // The parent gives up its write end; otherwise read would never see the end of the pipe when
    // the simulator exits early.
    close(out[1]);
    std::string seen;
    char buffer[256];
    pollfd fd{out[0], POLLIN, 0};
    // The text is collected in seen because the phrase may arrive split over several reads. The 10
    // s limit applies to each wait for output, not to the whole start.
    while (seen.find("all boxes ready") == std::string::npos && poll(&fd, 1, 10000) > 0) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (seen.find("all boxes ready") != std::string::npos) return pid;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool waitOnline(bool roverOnCable) {
    const int roverOnline = roverOnCable ? kCableOnline : kBtOnline;
    // Up to 1200 polls 100 ms apart. The limit counts the sleeps only, not the time spent in the
    // status calls.
    for (int waited = 0; waited < kOnlineWithinMs; waited += 100) {
        if (checkBaseStatus() == kBtOnline && checkRoverStatus() == roverOnline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: idle_load SIMULATOR [seconds] [bluetooth|cable]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string kind = argc > 3 ? argv[3] : "bluetooth";
    const bool roverOnCable = kind == "cable";
    if (seconds <= 0 || (kind != "bluetooth" && kind != "cable")) {
        std::fprintf(stderr, "idle_load: seconds > 0 and bluetooth or cable\n");
        return 2;
    }

    char pattern[] = "/tmp/gnsslink-idle-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string scratch = pattern;
    const std::string radio = scratch + "/radio", card = scratch + "/card",
                      com1 = scratch + "/com1";
    std::filesystem::create_directories(radio);
    std::filesystem::create_directories(card);
    // Set before the simulator starts, which inherits them, and before DllLoad starts threads,
    // since changing the environment while another thread reads it is not safe.
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_COM1", com1.c_str(), 1);
    setenv("GNSSLINK_UI", "headless", 1);
    setenv("GNSSLINK_KEY_FILE", (scratch + "/credentials.key").c_str(), 1);
    setenv("GNSSLINK_TIME_SCALE", "1", 1);
    setenv("GNSSLINK_LOG_LEVEL", "error", 1);  // not the absent port of the Bluetooth pair
    setenv("HOME", scratch.c_str(), 1);

    constexpr uint64_t kBase = 0x001122334455ull, kRover = 0x0011223344AAull;
    // These addresses must agree with the ones in the box descriptions below. A rover on the cable
    // has address 0 and its flag set, and is reached through the com1 path that the simulator's
    // pty is linked to.
    writePairing(card, kBase, roverOnCable ? 0 : kRover, roverOnCable);
    std::vector<std::string> boxes{"name=base,transport=bt:" + radio + ":001122334455"};
    boxes.push_back(roverOnCable ? "name=rover,transport=pty,baud=9600,link=" + com1
                                 : "name=rover,transport=bt:" + radio + ":0011223344AA");
    const pid_t simulator = startSimulator(argv[1], boxes);
    int status = 1;
    if (simulator < 0) {
        std::fprintf(stderr, "idle_load: gnssbox-sim did not start\n");
    } else {
        DllLoad();
        if (!waitOnline(roverOnCable)) {
            std::fprintf(stderr, "idle_load: the links did not come online (%d, %d)\n",
                         checkBaseStatus(), checkRoverStatus());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            const ThreadFigures before = libraryThreads();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const ThreadFigures after = libraryThreads();
            // The real time between the snapshots, since a sleep may last longer than asked. The
            // status calls come after the second snapshot, so what they cost is not in the
            // figures.
            const double elapsedS =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const bool online = checkBaseStatus() == kBtOnline &&
                                checkRoverStatus() == (roverOnCable ? kCableOnline : kBtOnline);
            const int64_t switches =
                after.voluntary - before.voluntary + after.involuntary - before.involuntary;
            // Example: 30 ms of CPU time in 60 s is 100 * 3e7 / 6e10 = 0.05 % of a core, and 120
            // context switches in that time are 2 wake-ups per second.
            std::printf(
                "idle %s, %d s, %d library threads%s: %.4f %% of a core, %.2f wake-ups per second "
                "(%lld voluntary, %lld involuntary)\n",
                roverOnCable ? "Bluetooth base and cable rover" : "Bluetooth base and rover",
                seconds, after.threads,
                after.threads == before.threads ? "" : " (the count changed)",
                100.0 * static_cast<double>(after.cpuNs - before.cpuNs) / (elapsedS * 1e9),
                static_cast<double>(switches) / elapsedS,
                static_cast<long long>(after.voluntary - before.voluntary),
                static_cast<long long>(after.involuntary - before.involuntary));
            // The figures are printed even when a link was lost, but the exit status then tells
            // that the spell was not an idle one with both links up.
            status = online ? 0 : 1;
            if (!online) std::fprintf(stderr, "idle_load: a link went offline meanwhile\n");
        }
        // The library is unloaded while the simulator still runs, and waitpid returns only once
        // the simulator has exited, so neither is using the scratch folder when it is removed.
        DllUnload();
        kill(simulator, SIGTERM);
        waitpid(simulator, nullptr, 0);
    }
    std::filesystem::remove_all(scratch);
    return status;
}
