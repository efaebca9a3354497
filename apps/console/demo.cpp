// SPDX-License-Identifier: BSD-2-Clause
#include "demo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* kBaseAddress = "001122334455";
constexpr unsigned long long kBaseAddressValue = 0x001122334455ull;

void putLittleEndian(std::string& out, unsigned long long value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

void putName(std::string& out, const char* name) {
    for (int i = 0; i < 12; ++i) putLittleEndian(out, i < 11 && *name ? *name++ : 0, 2);
}

// The base by Bluetooth as "GPS1", the rover on the cable as "GPS2".
std::string demoPairingRecord() {
    std::string record;
    putLittleEndian(record, kBaseAddressValue, 8);
    putLittleEndian(record, 0, 8);
    putLittleEndian(record, 0, 4);
    putLittleEndian(record, 1, 4);
    putName(record, "GPS1");
    putName(record, "GPS2");
    return record;
}

// Reads the simulator's output until every box is ready.
bool waitForBoxes(int fd, int boxes) {
    std::string text;
    int ready = 0;
    while (ready < boxes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, n);
        for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
            if (text.substr(0, end).find(" ready ") != std::string::npos) ++ready;
        }
    }
    return true;
}

// A free TCP port on loopback, or 0.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Twelve random hexadecimal digits: the demo caster's password.
std::string randomPassword() {
    unsigned char bytes[6] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string text;
    for (unsigned char b : bytes) {
        const char* digits = "0123456789abcdef";
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The NTRIP settings of the demo: one operator, the demo caster, and both
// selected. The password is protected by the library at its first save.
std::string demoSettingsFile(int casterPort, const std::string& password) {
    return "<config>\r\n<current>\r\n<operator>0</operator>\r\n<server>0</server>\r\n"
           "<auth value=\"yes\">\r\n<user>" + std::string(kCasterUser) + "</user>\r\n<password>" + password +
           "</password>\r\n</auth>\r\n</current>\r\n<operators>\r\n<op num=0>\r\n<name>internet</name>\r\n"
           "<server>internet</server>\r\n<user></user>\r\n<password></password>\r\n</op>\r\n</operators>\r\n"
           "<servers>\r\n<sv num=0>\r\n<name>Demo caster</name>\r\n<ip>127.0.0.1</ip>\r\n<port>" +
           std::to_string(casterPort) + "</port>\r\n</sv>\r\n</servers>\r\n</config>\r\n";
}

// The folder for scratch files: TMPDIR, else /tmp.
std::string scratchBase() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Lets a child out of the console's process group, so that Ctrl-C on the
// terminal reaches the console only and the console stops the demo in order.
void leaveProcessGroup() { setpgid(0, 0); }

bool executableOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        if (access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Writes the recording into fd again and again, a copy a second, until the
// reader goes away; runs in a child process of its own.
[[noreturn]] void feedRecording(const std::string& recording, int fd) {
    std::ifstream file(recording, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A fork of the console: the console's own handlers would keep it alive,
    // and its open files (the terminal, the keeper's pipe) would be held.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    int quiet = open("/dev/null", O_RDWR);
    for (int standard : {0, 1, 2}) dup2(quiet, standard);
    dup2(fd, 3);
    fd = 3;
    close_range(4, ~0U, 0);
    for (;;) {
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) _exit(0);
        sleep(1);
    }
}

// RTKLIB's str2str as the caster, fed the recording at a steady pace on its
// standard input (a file input would be read whole before anyone connects).
bool Demo::startCaster(const std::string& recording, std::string& note) {
    if (!executableOnPath("str2str")) {
        note = std::string("no NTRIP caster: ") + kCasterMissing;
        return false;
    }
    casterPort_ = freePort();
    int feed[2];
    if (casterPort_ == 0 || pipe2(feed, O_CLOEXEC) != 0) {
        note = "no NTRIP caster: no free port on loopback";
        return false;
    }
    casterPassword_ = randomPassword();
    std::string out = "ntripc://" + std::string(kCasterUser) + ":" + casterPassword_ + "@:" +
                      std::to_string(casterPort_) + "/" + kCasterMount + ":" + kCasterSourceRow;
    feederPid_ = fork();
    if (feederPid_ == 0) {
        leaveProcessGroup();
        feedRecording(recording, feed[1]);
    }
    keeper_.watch(feederPid_);
    casterPid_ = fork();
    if (casterPid_ == 0) {
        leaveProcessGroup();
        dup2(feed[0], 0);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execlp("str2str", "str2str", "-out", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    keeper_.watch(casterPid_);
    close(feed[0]);
    close(feed[1]);
    return feederPid_ > 0 && casterPid_ > 0;
}

std::string Demo::missing(const std::string& recording, bool ntrip) {
    if (access(recording.c_str(), R_OK) != 0) return "--recording " + recording + ": no such file";
    if (ntrip && !executableOnPath("str2str")) return std::string("--ntrip needs the demo's NTRIP caster: ") + kCasterMissing;
    std::string base = scratchBase();
    struct stat info {};
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(base.c_str(), W_OK | X_OK) != 0)
        return "no folder for the demo's scratch files: " + base + " (TMPDIR) is no writable folder";
    return {};
}

bool Demo::start(const std::string& simulatorPath, const std::string& recording, std::string& note) {
    std::string pattern = scratchBase() + "/gnsslink-demo-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "gnsslink-console: cannot make the demo's scratch folder %s: %s\n", pattern.c_str(),
                     std::strerror(errno));
        return false;
    }
    folder_ = pattern;
    // From here on the scratch folder and every child are the keeper's to
    // clear away should the console be killed.
    keeper_.start(folder_);
    std::string card = folder_ + "/Storage Card";
    std::string radio = folder_ + "/radio";
    std::filesystem::create_directories(card + "/Program Files/VarnelGPS");
    std::filesystem::create_directories(radio);
    std::ofstream(card + "/Program Files/VarnelGPS/btaddrs", std::ios::binary) << demoPairingRecord();

    std::vector<std::string> args = {
        simulatorPath,
        "--box", std::string("name=base,transport=bt:") + radio + ":" + kBaseAddress + ",btname=GPS1",
        "--box", "name=rover,transport=pty,baud=9600,link=" + folder_ + "/com1"};
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        leaveProcessGroup();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        dup2(pipeFds[1], 1);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    keeper_.watch(pid_);
    bool ready = pid_ > 0 && waitForBoxes(pipeFds[0], 2);
    close(pipeFds[0]);
    if (!ready) {
        std::fprintf(stderr, "gnsslink-console: the simulator %s did not start\n", simulatorPath.c_str());
        return false;
    }
    if (startCaster(recording, note)) {
        std::ofstream(card + "/Program Files/VarnelGPS/ntripcfg.txt", std::ios::binary)
            << demoSettingsFile(casterPort_, casterPassword_);
    }
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_COM1", (folder_ + "/com1").c_str(), 1);
    setenv("GNSSLINK_KEY_FILE", (folder_ + "/credentials.key").c_str(), 1);
    return true;
}

namespace {

// Asks a child to end and waits for it; one that lingers (str2str pays no
// heed to a termination signal in its first seconds) is killed.
void stopChild(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 3000; waited += 50) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

void Demo::stop() {
    for (int* child : {&casterPid_, &feederPid_, &pid_}) {
        stopChild(*child);
        keeper_.forget(*child);
        *child = -1;
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
    keeper_.release();
}

namespace {

// Kills the children the console left behind, waits until they are gone
// (their new parent reaps them) and removes the folder.
void clearAway(const std::vector<int>& children, const std::string& folder) {
    for (int pid : children) kill(pid, SIGKILL);
    for (int waited = 0; waited < 5000; waited += 20) {
        bool anyLeft = false;
        for (int pid : children) anyLeft = anyLeft || kill(pid, 0) == 0;
        if (!anyLeft) break;
        usleep(20 * 1000);
    }
    std::filesystem::remove_all(folder);
}

// The keeper's life: it reads "watch PID", "forget PID" and "done" lines
// until the console's end of the pipe closes; unless the last was "done",
// the console died and the keeper clears away what it left.
[[noreturn]] void keep(int fd, const std::string& folder) {
    std::vector<int> children;
    std::string text;
    bool done = false;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
            std::string line = text.substr(0, end);
            done = line == "done";
            if (line.rfind("watch ", 0) == 0) children.push_back(std::atoi(line.c_str() + 6));
            if (line.rfind("forget ", 0) == 0) std::erase(children, std::atoi(line.c_str() + 7));
        }
    }
    if (!done) clearAway(children, folder);
    _exit(0);
}

}  // namespace

void DemoKeeper::start(const std::string& folder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t keeper = fork();
    if (keeper == 0) {
        // Out of the console's process group and deaf to the signals that
        // stop it, so that it outlives the console; it holds nothing of the
        // console's open files but its end of the pipe.
        setpgid(0, 0);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_IGN);
        int quiet = open("/dev/null", O_RDWR);
        for (int standard : {0, 1, 2}) dup2(quiet, standard);
        dup2(fds[0], 3);
        close_range(4, ~0U, 0);
        keep(3, folder);
    }
    close(fds[0]);
    if (keeper < 0) {
        close(fds[1]);
        return;
    }
    fd_ = fds[1];
    pid_ = keeper;
}

void DemoKeeper::tell(const std::string& line) {
    if (fd_ < 0) return;
    std::string text = line + "\n";
    (void)!write(fd_, text.data(), text.size());
}

void DemoKeeper::watch(int pid) {
    if (pid > 0) tell("watch " + std::to_string(pid));
}

void DemoKeeper::forget(int pid) {
    if (pid > 0) tell("forget " + std::to_string(pid));
}

void DemoKeeper::release() {
    if (fd_ < 0) return;
    tell("done");
    close(fd_);
    fd_ = -1;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
