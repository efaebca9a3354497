// SPDX-License-Identifier: BSD-2-Clause
#include "harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Gives the integration tests their surroundings: the library loaded through dlopen, a scratch
// folder, the simulator as a child process, and helpers that poll, count and parse text. The parts
// meet through environment variables and files: a Workspace points the GNSSLINK_ variables into
// its folder, and the fixtures adjust them before they call DllLoad. Simulator hands its child's
// standard output to waitReady through a pipe, while the trace on standard error goes to a file
// that log() reads afresh. What waits here polls against a steady-clock deadline.
Library::Library() {
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps the library's symbols out of other objects' lookups.
    handle_ = dlopen(GNSSLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    DllLoad = reinterpret_cast<void (*)()>(symbol("_Z7DllLoadv"));
    DllUnload = reinterpret_cast<void (*)()>(symbol("_Z9DllUnloadv"));
    checkBaseStatus = reinterpret_cast<int (*)()>(symbol("_Z15checkBaseStatusv"));
    checkRoverStatus = reinterpret_cast<int (*)()>(symbol("_Z16checkRoverStatusv"));
    BSendCmd = reinterpret_cast<void (*)(char*)>(symbol("_Z8BSendCmdPc"));
    RSendCmd = reinterpret_cast<void (*)(char*)>(symbol("_Z8RSendCmdPc"));
    clearBaseBuffer = reinterpret_cast<void (*)()>(symbol("_Z15clearBaseBufferv"));
    BSetCommand = reinterpret_cast<int (*)(char*)>(symbol("_Z11BSetCommandPc"));
    RSetCommand = reinterpret_cast<int (*)(char*)>(symbol("_Z11RSetCommandPc"));
    BRead = reinterpret_cast<int (*)(char*, int)>(symbol("_Z5BReadPci"));
    RRead = reinterpret_cast<int (*)(char*, int)>(symbol("_Z5RReadPci"));
    if (!DllLoad || !DllUnload || !checkBaseStatus || !checkRoverStatus || !BSendCmd ||
        !RSendCmd || !clearBaseBuffer || !BSetCommand || !RSetCommand || !BRead || !RRead) {
        throw std::runtime_error("an export is missing");
    }
}

// Does not call DllUnload: whoever called DllLoad has to do that first.
Library::~Library() { dlclose(handle_); }

void* Library::symbol(const char* mangled) const { return dlsym(handle_, mangled); }

Workspace::Workspace(double timeScale) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/gnsslink-it-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    std::filesystem::create_directories(card());
    std::filesystem::create_directories(radio());
    // These variables belong to the whole process and replace earlier values, so the Workspace
    // made last decides them. They stay set after it is destroyed.
    setenv("GNSSLINK_STORAGE_CARD", card().c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio()).c_str(), 1);
    // Nothing creates this path here; a test with a cable sets the variable again to its
    // simulator's link.
    setenv("GNSSLINK_COM1", path("no-port").c_str(), 1);
    setenv("GNSSLINK_UI", "headless", 1);
    setenv("GNSSLINK_KEY_FILE", path("credentials.key").c_str(), 1);
    setenv("GNSSLINK_TIME_SCALE", std::to_string(timeScale).c_str(), 1);
}

// Fixtures declare the Workspace before the simulator and the library, so that it is destroyed
// after them and the folder outlives its users.
Workspace::~Workspace() { std::filesystem::remove_all(root_); }

void Workspace::writePairingFile(const std::string& bytes) const {
    std::string folder = card() + "/Program Files/VarnelGPS";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/btaddrs", std::ios::binary) << bytes;
}

// The zeros in the current block select the operator and the server that writeNtripSettingsFile
// numbers 0; the two must change together.
void Workspace::writeNtripSettings(const std::string& host, int port, const std::string& user,
                                   const std::string& password) const {
    writeNtripSettingsFile("<current>\r\n<operator>0</operator>\r\n<server>0</server>\r\n<auth value=\"yes\">\r\n"
                           "<user>" + user + "</user>\r\n<password>" + password +
                               "</password>\r\n</auth>\r\n</current>\r\n",
                           host, port);
}

void Workspace::writeNtripSettingsWithoutSelection(const std::string& host, int port) const {
    writeNtripSettingsFile("", host, port);
}

// The texts go in verbatim, without escaping, and an empty current leaves the whole block out.
void Workspace::writeNtripSettingsFile(const std::string& current, const std::string& host, int port) const {
    std::string folder = card() + "/Program Files/VarnelGPS";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/ntripcfg.txt", std::ios::binary)
        << "<config>\r\n" << current
        << "<operators>\r\n<op num=0>\r\n<name>internet</name>\r\n"
           "<server>internet</server>\r\n<user></user>\r\n<password></password>\r\n</op>\r\n</operators>\r\n"
           "<servers>\r\n<sv num=0>\r\n<name>Test caster</name>\r\n<ip>" << host
        << "</ip>\r\n<port>" << port << "</port>\r\n</sv>\r\n</servers>\r\n</config>\r\n";
}

// "Test caster" has to match the server name in writeNtripSettingsFile. The two clicks on 1001 go
// to different dialogs, first 105 and then 106.
const char kNtripFlowScript[] =
    "dialog 105\n"
    "wait 1026 \"Test caster\"\n"
    "click 1001\n"
    "dialog 106\n"
    "select 1024 \"MAD0\"\n"
    "click 1001\n"
    "message \"GSM configurado correctamente\" ok\n";

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Moving on by one character counts overlaps: "aa" in "aaa" is found at 0 and at 1, which gives 2.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

CommandRun runCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the command cannot block on a full pipe
    // while it is being waited for.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

namespace {

// The cast keeps the low byte of each shift, so 0x1234 in 2 bytes gives 34 12. At most 8 bytes may
// be asked for.
std::string littleEndian(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

}  // namespace

// The record is 72 bytes: 8 + 8 for the addresses, 4 + 4 for the cable values and 24 + 24 for the
// names. A name is cut or filled with zeros to 12 UTF-16 units, so one of 12 units has no
// terminator.
std::string Workspace::pairingRecord(uint64_t base, uint64_t rover, int32_t baseCable,
                                     int32_t roverCable, const std::u16string& baseName,
                                     const std::u16string& roverName) {
    auto name = [](const std::u16string& text) {
        std::string out;
        for (size_t i = 0; i < 12; ++i) out += littleEndian(i < text.size() ? text[i] : 0, 2);
        return out;
    };
    return littleEndian(base, 8) + littleEndian(rover, 8) + littleEndian(uint32_t(baseCable), 4) +
           littleEndian(uint32_t(roverCable), 4) + name(baseName) + name(roverName);
}

Simulator::Simulator(std::vector<std::string> arguments, std::string logPath)
    : logPath_(std::move(logPath)) {
    int pipeFds[2];
    // Close-on-exec drops both pipe ends in the simulator; the copy dup2 makes as descriptor 1
    // lacks the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    std::string program = GNSSBOX_SIM_PATH;
    argv.push_back(program.data());
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], 1);
        if (!logPath_.empty()) {
            int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) dup2(log, 2);
        }
        execv(program.c_str(), argv.data());
        // Reached only when execv failed; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the pipe, and
    // waitReady could not notice early that the child is gone.
    close(pipeFds[1]);
    output_ = pipeFds[0];
}

Simulator::~Simulator() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a limit and reaps the child. A child stopped by a signal must be continued
        // first, as SIGTERM ends it only then.
        waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) close(output_);
}

std::string Simulator::log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ready_ is kept between calls, so boxes is the total since the start and not a number of further
// boxes.
bool Simulator::waitReady(int boxes, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<int>(ready_.size()) < boxes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[512];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, n);
        // One read may bring several lines or part of one; the unfinished tail stays in pending_
        // for the next read or call.
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.find(" ready ") != std::string::npos) ready_.push_back(line);
        }
    }
    return true;
}

namespace {

int entriesOf(const char* folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace

int threadCount() {
    static bool settled = [] {
        // A joined thread may stay listed for a moment after the join returns
        // (milliseconds under qemu-user), so the first count waits for it.
        std::atomic<pid_t> tid{0};
        std::thread([&] { tid = gettid(); }).join();
        const std::string task = "/proc/self/task/" + std::to_string(tid.load());
        // The result is ignored: if the entry is still listed after 2 s, counting goes ahead.
        waitFor([&] { return access(task.c_str(), F_OK) != 0; }, 2000);
        return true;
    }();
    (void)settled;
    return entriesOf("/proc/self/task");
}
// Includes the descriptor that the directory iterator itself holds open, so only differences
// between two counts are meaningful.
int descriptorCount() { return entriesOf("/proc/self/fd"); }

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the deadline catches a change during the final sleep, and gives a timeout
    // of 0 one check.
    return condition();
}

std::string readUntilLine(int (*read)(char*, int), const std::function<bool(const std::string&)>& accept,
                          int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string pending;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // An empty read repeats without a sleep, so the pace is set by read, and the deadline is
        // checked only between its calls.
        if (read(buffer, sizeof buffer - 1) == 0) continue;
        // The text is appended up to its first zero byte; this one bounds it when the buffer is
        // full.
        buffer[sizeof buffer - 1] = 0;
        pending += buffer;
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            // Text after the accepted line is dropped with pending, so a later call does not see
            // it.
            if (accept(line)) return line;
        }
    }
    return {};
}

int ggaQuality(const std::string& line) {
    if (line.rfind("$GPGGA,", 0) != 0 && line.rfind("$GNGGA,", 0) != 0) return -1;
    size_t at = 0;
    // Steps past six commas: in "$GPGGA,120000,4000.0,N,00300.0,W,4,08" that ends at the 4. An
    // empty field gives 0 through atoi.
    for (int field = 0; field < 6; ++field) {
        at = line.find(',', at);
        if (at == std::string::npos) return -1;
        ++at;
    }
    return std::atoi(line.c_str() + at);
}

std::string lastDataMode(const std::string& simulatorLog) {
    const size_t at = simulatorLog.rfind(" data mode\n");
    if (at == std::string::npos) return "";
    // Takes the word before the marker: in "x: escaped data mode" at is 10 and start is 2, so 7
    // characters from 3 give "escaped". Without an earlier space, npos + 1 wraps to 0 and the word
    // starts the text.
    const size_t start = simulatorLog.rfind(' ', at - 1);
    return simulatorLog.substr(start + 1, at - start - 1);
}
