#include "demo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    // A fork of the console: the console's own handlers would keep it alive.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    for (;;) {
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) _exit(0);
        sleep(1);
    }
}

// RTKLIB's str2str as the caster, fed the recording at a steady pace on its
// standard input (a file input would be read whole before anyone connects).
bool Demo::startCaster(const std::string& recording) {
    if (!executableOnPath("str2str")) {
        std::fprintf(stderr, "gnsslink-console: no NTRIP caster for the demo (str2str is missing)\n");
        return false;
    }
    if (!std::ifstream(recording, std::ios::binary)) {
        std::fprintf(stderr, "gnsslink-console: no NTRIP caster for the demo: no recording %s\n", recording.c_str());
        return false;
    }
    casterPort_ = freePort();
    int feed[2];
    if (casterPort_ == 0 || pipe2(feed, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "gnsslink-console: no NTRIP caster for the demo: no free port on loopback\n");
        return false;
    }
    casterPassword_ = randomPassword();
    std::string out = "ntripc://" + std::string(kCasterUser) + ":" + casterPassword_ + "@:" +
                      std::to_string(casterPort_) + "/" + kCasterMount + ":" + kCasterSourceRow;
    feederPid_ = fork();
    if (feederPid_ == 0) feedRecording(recording, feed[1]);
    casterPid_ = fork();
    if (casterPid_ == 0) {
        dup2(feed[0], 0);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execlp("str2str", "str2str", "-out", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    close(feed[1]);
    return feederPid_ > 0 && casterPid_ > 0;
}

bool Demo::start(const std::string& simulatorPath, const std::string& recording) {
    char pattern[] = "/tmp/gnsslink-demo-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder_ = pattern;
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
    bool ready = pid_ > 0 && waitForBoxes(pipeFds[0], 2);
    close(pipeFds[0]);
    if (!ready) {
        std::fprintf(stderr, "gnsslink-console: the simulator %s did not start\n", simulatorPath.c_str());
        return false;
    }
    if (startCaster(recording)) {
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
        *child = -1;
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
}
