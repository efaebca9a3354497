// SPDX-License-Identifier: BSD-2-Clause
// The library inside somebody else's process: an unload that ends what an
// application thread is doing, and a process that exits or unloads the
// library without DllUnload.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBase = 0x001122334455ull;
constexpr int BtOnline = 2;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// On a link that nobody answers, each command of the string runs its resends
// for about 58 s; DllUnload ends the call on the application's thread too.
TEST(HostSafety, UnloadEndsACallOnAnApplicationThreadWithinASecond) {
    Workspace space(1.0);
    space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 0));  // no device there
    Library lib;
    lib.DllLoad();
    std::atomic<int64_t> returnedAtMs{-1};
    const auto start = Clock::now();
    std::thread application([&] {
        char commands[] = "2,3,4,5";
        lib.BSetCommand(commands);
        returnedAtMs = msSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(returnedAtMs.load(), -1) << "the command string is still running";
    const int64_t unloadAtMs = msSince(start);
    lib.DllUnload();
    EXPECT_LT(msSince(start) - unloadAtMs, 1000) << "DllUnload itself";
    application.join();
    EXPECT_LT(returnedAtMs.load() - unloadAtMs, 1500) << "instead of about four minutes";
}

// The threads of this process, counted from an exit handler registered
// before the library's: it runs after the library's own. A thread that the
// library has joined may stay listed for a moment (milliseconds under
// qemu-user), so the count is given two seconds to come back.
int threadsBeforeLoad = 0;
bool noLibraryThreadLeft() {
    return waitFor([] { return threadCount() == threadsBeforeLoad; }, 2000);
}
void checkNoLibraryThreadAtExit() {
    if (!noLibraryThreadLeft()) _exit(3);
}

// In a child process: the library online, then the process exits (or first
// unloads the library with dlclose) without DllUnload. 0 when it ended
// cleanly, with no thread of the library left at its exit handlers.
int exitWithoutUnload(const Workspace& space, bool dlcloseFirst) {
    const pid_t child = fork();
    if (child != 0) {
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    threadsBeforeLoad = threadCount();
    std::atexit(checkNoLibraryThreadAtExit);
    static Library* lib = new Library;  // reachable to the end: no leak
    lib->DllLoad();
    if (!waitFor([&] { return lib->checkBaseStatus() == BtOnline; })) _exit(4);
    if (dlcloseFirst) {
        delete lib;
        lib = nullptr;
        // A supervisor left running would now run unmapped code.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (!noLibraryThreadLeft()) _exit(5);
    }
    (void)space;
    std::exit(0);
}

TEST(HostSafety, AProcessThatExitsWithoutDllUnloadEndsCleanly) {
    for (bool dlcloseFirst : {false, true}) {
        SCOPED_TRACE(dlcloseFirst ? "dlclose, then exit" : "exit");
        Workspace space;
        Simulator sim({"--time-scale", "0.1", "--box",
                       "name=base,transport=bt:" + space.radio() + ":001122334455"});
        ASSERT_TRUE(sim.waitReady(1));
        space.writePairingFile(Workspace::pairingRecord(kBase, 0, 0, 0));
        EXPECT_EQ(exitWithoutUnload(space, dlcloseFirst), 0);
    }
}

}  // namespace
