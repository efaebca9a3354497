// SPDX-License-Identifier: BSD-2-Clause
// The Qt view at the end of a host's life. A host without Qt of its own
// shows the device dialog and then the NTRIP dialog from a thread that is not
// its main thread, a user closes them (qt_exit_user.cpp, on the view's GUI
// thread), and the host ends in one of three ways:
// - unload-close: DllUnload, then dlclose, then it returns from main;
// - exit: it returns from main without DllUnload (the library's own exit
//   path stops it);
// - unload-exit: DllUnload, then it returns from main;
// - host-application: the host has a QApplication of its own on its main
//   thread and shows the dialogs there (the view runs their modal loops in
//   that application), then destroys it, calls DllUnload and returns.
// A fault in the order of what runs at exit shows only now and then, so the
// host runs many times, each in a child process, which must exit with 0 and
// print nothing on standard error: Qt's warnings go there (as do the
// library's diagnostics and the sanitizers' reports).
//
// Usage: qt_exit_test WAY RUNS HOST LIBRARY USER_MODULE, where HOST starts
// this program (itself, or a launcher under an emulator), which is the host
// when run with "--host WAY LIBRARY USER_MODULE".
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnsslink/gnsslink.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "qt_exit_test: FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
}

template <class Function>
Function exported(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (!address) fail(std::string("no ") + name);
    return reinterpret_cast<Function>(address);
}

int runHost(const std::string& way, const char* library, const char* user) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) fail(std::string("dlopen: ") + dlerror());
    auto dllLoad = exported<void (*)()>(handle, "_Z7DllLoadv");
    auto dllUnload = exported<void (*)()>(handle, "_Z9DllUnloadv");
    auto selectDevices = exported<int (*)(HWND)>(handle, "_Z13selectDevicesP6HWND__");
    auto configureNtrip = exported<int (*)(HWND, int)>(handle, "_Z14configureNtripP6HWND__i");
    dllLoad();
    void* userModule = dlopen(user, RTLD_NOW | RTLD_GLOBAL);
    if (!userModule) fail(std::string("dlopen: ") + dlerror());
    if (exported<int (*)()>(userModule, "qtExitUser")() != 1) fail("the user module does not answer");
    int devices = -1, ntrip = -1;
    auto showDialogs = [&] {
        devices = selectDevices(nullptr);
        ntrip = configureNtrip(nullptr, 1);
    };
    if (way == "host-application") {
        auto hostApplication = exported<void (*)(int)>(userModule, "qtExitHostApplication");
        hostApplication(1);
        showDialogs();
        hostApplication(0);
    } else {
        std::thread(showDialogs).join();
    }
    if (devices != 0 || ntrip != 0)
        fail("the dialogs returned " + std::to_string(devices) + " and " + std::to_string(ntrip));
    if (exported<int (*)()>(userModule, "qtExitClosed")() != 3) fail("the user did not close both dialogs");
    if (way != "exit") dllUnload();
    if (way == "unload-close" && dlclose(handle) != 0) fail(std::string("dlclose: ") + dlerror());
    return 0;
}

std::string makeTempDir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    return pattern;
}

// What the offscreen platform says of its own limits when a window is shown
// as on a real screen; nothing else may be printed.
bool offscreenLimit(const std::string& line) {
    return line == "This plugin does not support propagateSizeHints()" ||
           line == "This plugin does not support raise()";
}

// Runs the host once; returns what it printed that it should not have, or
// how it ended when that was not exit code 0.
std::string runOnce(char** argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) fail("posix_spawn");
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[4096];
            ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, static_cast<size_t>(got));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            output += "(the host hung: killed after 60 s)\n";
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string unexpected;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!offscreenLimit(line)) unexpected += line + "\n";
    if (WIFSIGNALED(status)) unexpected += "(killed by signal " + std::to_string(WTERMSIG(status)) + ")\n";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        unexpected += "(exit code " + std::to_string(WEXITSTATUS(status)) + ")\n";
    return unexpected;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--host") == 0) return runHost(argv[2], argv[3], argv[4]);
    if (argc != 6)
        fail("usage: qt_exit_test unload-close|exit|unload-exit|host-application RUNS HOST LIBRARY USER_MODULE");
    std::string way = argv[1];
    if (way != "unload-close" && way != "exit" && way != "unload-exit" && way != "host-application")
        fail("no way " + way);
    int runs = std::atoi(argv[2]);
    std::string card = makeTempDir("gnsslink-qt-exit-card");
    std::string radio = makeTempDir("gnsslink-qt-exit-radio");
    std::string keys = makeTempDir("gnsslink-qt-exit-key");
    std::string runtime = makeTempDir("gnsslink-qt-exit-runtime");
    fs::create_directories(card + "/Program Files/VarnelGPS");
    setenv("GNSSLINK_STORAGE_CARD", card.c_str(), 1);
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + radio).c_str(), 1);
    setenv("GNSSLINK_KEY_FILE", (keys + "/credentials.key").c_str(), 1);
    setenv("GNSSLINK_UI", "qt", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<char*> host = {argv[3], const_cast<char*>("--host"), argv[1], argv[4], argv[5], nullptr};
    for (int run = 1; run <= runs; ++run) {
        std::string unexpected = runOnce(host.data());
        if (!unexpected.empty())
            fail(way + ", run " + std::to_string(run) + " of " + std::to_string(runs) + ":\n" + unexpected);
    }
    for (const std::string& dir : {card, radio, keys, runtime}) fs::remove_all(dir);
    std::printf("qt_exit_test: %s: %d runs, nothing printed\n", way.c_str(), runs);
    return 0;
}
