// SPDX-License-Identifier: BSD-2-Clause
// What starting the library costs a host: the resident memory (VmRSS) that
// DllLoad adds, with the supervisor's first round done, printed as
// "dllload_kb N". Linked against the shared library, so its mapping is there
// before the first figure is taken.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "gnsslink/gnsslink.h"

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main() {
    const long before = residentKb();
    DllLoad();
    // The supervisor's first round (its thread, the pairing file) settles.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long loaded = residentKb();
    DllUnload();
    std::printf("dllload_kb %ld\n", loaded - before);
    return 0;
}
