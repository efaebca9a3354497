#include "demo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace

bool Demo::start(const std::string& simulatorPath) {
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
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_COM1", (folder_ + "/com1").c_str(), 1);
    setenv("GNSSLINK_KEY_FILE", (folder_ + "/credentials.key").c_str(), 1);
    return true;
}

Demo::~Demo() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}
