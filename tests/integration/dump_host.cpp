// SPDX-License-Identifier: BSD-2-Clause
// A host application for the core-dump test: it holds no secret of its own
// (the passwords are only in the card's sealed settings file), loads
// libgnsslink.so, runs the whole NTRIP flow for the rover with the dialogs
// shown to the script of GNSSLINK_UI, and leaves a core dump of itself at
// each stage in STAGES/NAME/: "dialog-open" (dialog 105 shown, the settings
// loaded), "stream-request" (the stream being requested), "returned"
// (configureNtrip returned) and "unloaded" (after DllUnload). A dump is the
// kernel's: a forked copy of the process that aborts.
//
// Usage: dump_host LIBRARY TRANSCRIPT STAGES
// Exit status: 0 when the flow set up the stream and every dump was made.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

struct HWND__;

namespace {

std::string stagesFolder;
std::atomic<int> failedDumps{0};

// Forks; the copy aborts in the stage's folder with core dumps allowed.
void dump(const char* stage) {
    std::string folder = stagesFolder + "/" + stage;
    mkdir(folder.c_str(), 0700);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        prctl(PR_SET_DUMPABLE, 1);
        if (chdir(folder.c_str()) != 0) _exit(3);
        signal(SIGABRT, SIG_DFL);
        abort();
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) || !WCOREDUMP(status)) {
        std::fprintf(stderr, "dump_host: no core dump at %s\n", stage);
        ++failedDumps;
    }
}

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dump_host LIBRARY TRANSCRIPT STAGES\n");
        return 2;
    }
    const std::string transcript = argv[2];
    stagesFolder = argv[3];
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dump_host: %s\n", dlerror());
        return 2;
    }
    auto load = reinterpret_cast<void (*)()>(dlsym(library, "_Z7DllLoadv"));
    auto unload = reinterpret_cast<void (*)()>(dlsym(library, "_Z9DllUnloadv"));
    auto roverStatus = reinterpret_cast<int (*)()>(dlsym(library, "_Z16checkRoverStatusv"));
    auto configureNtrip = reinterpret_cast<int (*)(HWND__*, int)>(dlsym(library, "_Z14configureNtripP6HWND__i"));
    if (!load || !unload || !roverStatus || !configureNtrip) return 2;

    load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (roverStatus() != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The two stages inside configureNtrip, seen in the transcript.
    std::atomic<bool> flowDone{false};
    std::thread watcher([&] {
        const char* stages[][2] = {{"dialog 105 opened", "dialog-open"},
                                   {"106 1022 text \"Conectando al servidor", "stream-request"}};
        size_t next = 0;
        while (!flowDone && next < std::size(stages)) {
            if (readAll(transcript).find(stages[next][0]) != std::string::npos) {
                dump(stages[next][1]);
                ++next;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (next < std::size(stages)) ++failedDumps;
    });
    int result = configureNtrip(nullptr, 1);
    flowDone = true;
    watcher.join();
    dump("returned");
    unload();
    dump("unloaded");
    std::printf("configureNtrip %d, %d dumps missing\n", result, failedDumps.load());
    return result == 1 && failedDumps == 0 ? 0 : 1;
}
