// SPDX-License-Identifier: BSD-2-Clause
// An application of gnsslink built outside the project, in C++17: it links
// libgnsslink.so.0 (no dlopen), starts the library, waits until the base is
// online over Bluetooth and the rover over the cable, reads a GGA sentence
// from each, and unloads the library again, which must leave no thread or
// descriptor of its own behind. Exits 0 when all of that happened.
#include <gnsslink/gnsslink.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int entriesOf(const char* folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// Whether FOLDER holds COUNT entries again within two seconds: a thread the
// library has joined can stay listed in /proc/self/task for a moment (for
// milliseconds under qemu-user); one that lives on stays.
bool settlesTo(const char* folder, int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (entriesOf(folder) != count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return entriesOf(folder) == count;
}

bool fail(const char* what) {
    std::fprintf(stderr, "consumer: %s (base %d, rover %d)\n", what, checkBaseStatus(), checkRoverStatus());
    return false;
}

bool bothOnline() {
    return checkBaseStatus() == GNSSLINK_BT_ONLINE && checkRoverStatus() == GNSSLINK_CABLE_ONLINE;
}

// Reads the link until its output holds a GGA sentence. A read may fail on
// the way (a cable read that timed out returns 0); the link stays online.
bool readsGga(int (*read)(char*, int), Clock::time_point deadline) {
    std::string seen;
    char buffer[1024];
    while (Clock::now() < deadline && seen.find("$GPGGA") == std::string::npos) {
        if (read(buffer, sizeof buffer - 1) == 0) continue;
        buffer[sizeof buffer - 1] = 0;
        seen += buffer;
        if (seen.size() > 65536) seen.erase(0, seen.size() - 1024);
    }
    return seen.find("$GPGGA") != std::string::npos;
}

bool onlineAndReading(Clock::time_point deadline) {
    while (!bothOnline() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!bothOnline()) return fail("the links did not come online");
    if (!readsGga(BRead, deadline)) return fail("no GGA from the base");
    if (!readsGga(RRead, deadline)) return fail("no GGA from the rover");
    return true;
}

bool run(int seconds) {
    const int threads = entriesOf("/proc/self/task");
    const int descriptors = entriesOf("/proc/self/fd");
    DllLoad();
    const bool worked = onlineAndReading(Clock::now() + std::chrono::seconds(seconds));
    DllUnload();
    if (!worked) return false;
    if (!settlesTo("/proc/self/task", threads)) return fail("a thread of the library outlived DllUnload");
    if (entriesOf("/proc/self/fd") != descriptors) return fail("a descriptor of the library outlived DllUnload");
    std::printf("consumer: base BtOnline, rover CableOnline, GGA from both, unloaded cleanly\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc > 1 ? std::atoi(argv[1]) : 60) ? 0 : 1;
}
