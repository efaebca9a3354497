// SPDX-License-Identifier: BSD-2-Clause
// gnssbox-sim: simulated GNSS receiver boxes for the library's integration
// tests and demo. See README.md.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "event_log.h"
#include "event_loop.h"
#include "options.h"
#include "transport.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// SIGTERM, SIGINT and SIGHUP arrive through a descriptor, so the loop ends
// normally and every box removes the files it made.
int blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

std::unique_ptr<Transport> openTransport(EventLoop& loop, const BoxOptions& box,
                                         std::string* error) {
    return box.transport == TransportKind::Pty ? openPtyTransport(loop, box, error)
                                               : openBtTransport(loop, box, error);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!parseOptions(argc, argv, std::getenv("GNSSLINK_TIME_SCALE"), &options, &error)) {
        std::fprintf(stderr, "gnssbox-sim: %s\n\n%s", error.c_str(), kUsageText);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("gnssbox-sim " GNSSLINK_VERSION);
        return 0;
    }
    setVerbose(options.verbose);
    // A peer that goes away must not kill the simulator.
    signal(SIGPIPE, SIG_IGN);
    const int stopSignals = blockStopSignals();
    if (stopSignals < 0) {
        std::perror("gnssbox-sim: signalfd");
        return kExitFailure;
    }

    EventLoop loop(options.timeScale);
    std::vector<std::unique_ptr<Box>> boxes;
    for (const BoxOptions& boxOptions : options.boxes) {
        // The boxes made so far clean up on the way out.
        const auto failed = [&] {
            std::fprintf(stderr, "gnssbox-sim: box %s: %s\n", boxOptions.name.c_str(),
                         error.c_str());
            return kExitFailure;
        };
        std::unique_ptr<Transport> link = openTransport(loop, boxOptions, &error);
        if (!link) return failed();
        std::unique_ptr<ByteRecord> com2Record;
        if (!boxOptions.com2RecordPath.empty()) {
            com2Record = ByteRecord::create(boxOptions.com2RecordPath, &error);
            if (!com2Record) return failed();
        }
        boxes.push_back(
            std::make_unique<Box>(loop, boxOptions, std::move(link), std::move(com2Record)));
    }
    for (const auto& box : boxes) std::printf("%s\n", box->readyLine().c_str());
    std::printf("all boxes ready\n");
    std::fflush(stdout);

    loop.watch(stopSignals, POLLIN, [&](short) {
        signalfd_siginfo info{};
        if (::read(stopSignals, &info, sizeof info) > 0) {
            logEvent("signal %u, stopping", info.ssi_signo);
            loop.stop();
        }
    });
    loop.run();
    return 0;
}
