// SPDX-License-Identifier: BSD-2-Clause
// Records a flow of tests/transcripts/flows.h between the library and
// gnssbox-sim's box (its modem on a caster, RTKLIB's str2str), through a
// relay on the emulated Bluetooth socket that keeps every chunk each side
// sent, and writes the transcript. scripts/record-transcripts runs it for
// the link start-up and for the NTRIP flow of each command set.
//   record_transcript ntrip MODEM_VERSION OUTPUT_FILE   (v04: WIP, v03: AT#)
//   record_transcript startup OUTPUT_FILE
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "caster.h"
#include "gsm/connection_params.h"
#include "harness.h"
#include "links/link_table.h"
#include "flows.h"
#include "platform/bluetooth_backend.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"

namespace {

constexpr uint64_t kBoxAddress = 0x001122334455ull;
// kBoxAddress as twelve hex digits, and the file name of the box's socket in both folders; change
// the two together.
constexpr const char* kBoxName = "001122334455";
// Library time runs ten times as fast as real time. The workspace, the simulator and the relay's
// clock must all use this one value, or the recorded times would not fit the flow.
constexpr double kTimeScale = 0.1;

// Opens a stream socket on a path, either listening with a backlog of one or connected to a
// listener already there. The caller owns the returned descriptor; a failure throws with the path
// in the message.
int unixSocket(const std::string& path, bool listening) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the copy below needs room for the
    // terminating zero.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error(path + ": path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto* a = reinterpret_cast<sockaddr*>(&address);
    bool ok = listening ? bind(fd, a, sizeof address) == 0 && listen(fd, 1) == 0 : connect(fd, a, sizeof address) == 0;
    if (fd < 0 || !ok) throw std::runtime_error(path + ": " + std::strerror(errno));
    return fd;
}

// Stands where the library looks for the box, passes every byte on to the
// box's own socket and back, and keeps each chunk with its time.
class Relay {
public:
    // The listener is bound before the constructor returns, so the library can connect at once,
    // even if the thread has not yet reached its poll.
    Relay(const std::string& listenPath, const std::string& boxPath)
        : listener_(unixSocket(listenPath, true)), boxPath_(boxPath), wake_(eventfd(0, EFD_CLOEXEC)),
          start_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}
    ~Relay() {
        // The thread polls both descriptors, so it has to be joined before they are closed.
        stop();
        close(listener_);
        close(wake_);
    }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call returns at once.
    void stop() {
        if (!thread_.joinable()) return;
        uint64_t one = 1;
        // Nothing reads the eventfd, so it stays readable and ends whichever of the two polls in
        // run() the thread reaches next.
        [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
        thread_.join();
    }
    std::vector<TranscriptChunk> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

private:
    // Library milliseconds since the relay started.
    int64_t now() const {
        auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        // Dividing by the scale turns real time into library time: 50 real milliseconds become
        // 500.
        return static_cast<int64_t>(real / kTimeScale);
    }
    void keep(bool fromLibrary, const char* bytes, ssize_t count) {
        std::lock_guard lock(mutex_);
        chunks_.push_back({now(), fromLibrary, std::string(bytes, static_cast<size_t>(count))});
    }
    // The thread's whole life: waits for the library, opens the box's side, then copies both ways
    // until either end closes or stop() wakes it. It serves a single connection; a later one is
    // not accepted.
    void run() {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Stopped before the library connected: no connection has been opened, so there is nothing
        // to close.
        if (poll(waiting, 2, -1) <= 0 || waiting[1].revents) return;
        int library = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int box = unixSocket(boxPath_, false);
        pollfd ends[3] = {{library, POLLIN, 0}, {box, POLLIN, 0}, {wake_, POLLIN, 0}};
        char buffer[4096];
        while (poll(ends, 3, -1) > 0 && !ends[2].revents) {
            for (int side = 0; side < 2; ++side) {
                // Any event counts, not only POLLIN: a hang-up or error also leads to the read
                // below, whose result of zero or less ends the relay.
                if (!ends[side].revents) continue;
                // What one read returns becomes one chunk, so a burst of more than 4096 bytes is
                // kept as several.
                ssize_t got = read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(library);
                    close(box);
                    return;
                }
                // Side 0 is the library and side 1 the box, hence 1 - side for the other end. The
                // chunk is stamped before it is passed on, so a request never carries a later time
                // than its reply.
                keep(side == 0, buffer, got);
                [[maybe_unused]] ssize_t sent = write(ends[1 - side].fd, buffer, static_cast<size_t>(got));
            }
        }
        close(library);
        close(box);
    }

    int listener_;
    std::string boxPath_;
    int wake_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::vector<TranscriptChunk> chunks_;
    // Declared last because members are initialised in this order: run() starts at once and uses
    // all of the others.
    std::thread thread_;
};

std::string commandSetOf(const std::string& version) {
    return version == "v03" ? "AT# (modem " + version + ")" : "WIP (modem " + version + ")";
}

// The header of the flow: what, which box, which command set, and the
// parameters the replay needs.
Transcript headerFor(bool ntrip, const std::string& version, const Caster& caster) {
    Transcript t;
    t.header = {{"flow", ntrip ? kNtripFlow : kStartUpFlow},
                {"what", ntrip ? "on a connected base link, the source-table download, then the stream request"
                               : "the supervisor's first three rounds on a base link assigned to the box"},
                {"box", "gnssbox-sim, one box on emulated Bluetooth, its modem on a caster (RTKLIB str2str)"},
                {"command set", ntrip ? commandSetOf(version) : "none (the modem stays off)"},
                {"status line", "extended"},
                {"recorded by", "scripts/record-transcripts (again after the library's commands or the "
                                "simulator's replies change)"}};
    if (ntrip) {
        // setFlowParameters and runNtripFlow look these values up by the same keys, so a key
        // renamed here must be renamed there. The operator is four fields joined by commas.
        t.header.insert(t.header.end(), {{"caster", caster.host() + ":" + std::to_string(caster.port())},
                                         {"ntrip user", caster.user()},
                                         {"ntrip password", caster.password()},
                                         {"operator", "movistar,movistar.es,MOVISTAR,MOVISTAR"},
                                         {"mount point", caster.mount()},
                                         {"format word", "RTCMV3"}});
    }
    return t;
}

// Runs the flow; false when it did not get through.
bool runFlow(bool ntrip, Transcript& t) {
    // The supervisor makes the connection itself in this flow. The NTRIP flow has no supervisor,
    // so the steps below put the link online by hand.
    if (!ntrip) return runLinkStartUp(kBoxAddress) == BtOnline;
    setFlowParameters(t);
    baseLink.btAddress = kBoxAddress;
    SocketHandle socket = socketCreate();
    // The address leads to the relay's listening socket, not straight to the box.
    if (!socketConnect(socket, kBoxAddress)) throw std::runtime_error("the relay did not take the connection");
    baseLink.socket = socket;
    setLinkState(baseLink, BtOnline);
    NtripFlowResult result = runNtripFlow(t);
    // Known only after the download, so it joins the header here rather than in headerFor.
    t.header.emplace_back("rows", std::to_string(result.rows));
    return result.download == 1 && result.stream == 1;
}

// Returns the exit code. The transcript is written only when the flow got through, so a failed run
// leaves an existing output file as it was.
int record(bool ntrip, const std::string& version, const std::string& output) {
    // The workspace comes first so that it is destroyed last, after the simulator and the relay
    // that use paths inside it.
    Workspace space(kTimeScale);
    Caster caster(CasterOptions{});
    // The box listens in a folder of its own, apart from the radio folder where the library looks.
    // The relay can then take the box's name there and stand between the two.
    const std::string boxFolder = space.path("box-radio");
    std::filesystem::create_directories(boxFolder);
    Simulator sim({"--time-scale", std::to_string(kTimeScale), "--box",
                   "name=base,status=extended,modem=" + version + ",transport=bt:" + boxFolder + ":" + kBoxName},
                  space.path("sim.log"));
    if (!sim.waitReady(1)) throw std::runtime_error("gnssbox-sim did not start: " + sim.log());
    Relay relay(space.radio() + "/" + kBoxName, boxFolder + "/" + kBoxName);

    Transcript t = headerFor(ntrip, version, caster);
    chooseBluetoothBackend();
    resetConnectionParams();
    const bool through = runFlow(ntrip, t);
    // Closing the link and joining the relay's thread come before the copy, so no chunk can be
    // added after it is taken.
    closeLinkSocket(baseLink);
    relay.stop();
    t.chunks = relay.chunks();
    // For a failed flow, the simulator's log and the chunks so far go to stderr, with '>' for the
    // library's bytes and '<' for the box's. These times still count from the relay's start.
    if (!through) {
        std::fprintf(stderr, "record_transcript: the flow did not get through\n%s\n", sim.log().c_str());
        for (const TranscriptChunk& chunk : t.chunks)
            std::fprintf(stderr, "%lld %c \"%s\"\n", static_cast<long long>(chunk.ms), chunk.fromLibrary ? '>' : '<',
                         escapeBytes(chunk.bytes).c_str());
        return 1;
    }
    // Times are made relative to the first chunk, so 130 and 180 become 0 and 50. The check keeps
    // front() from being called on an empty list.
    const int64_t first = t.chunks.empty() ? 0 : t.chunks.front().ms;
    for (TranscriptChunk& chunk : t.chunks) chunk.ms -= first;
    writeTranscript(output, t);
    std::printf("record_transcript: %zu chunks into %s\n", t.chunks.size(), output.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool ntrip = args.size() == 3 && args[0] == "ntrip";
    if (!ntrip && !(args.size() == 2 && args[0] == "startup")) {
        std::fprintf(stderr, "usage: record_transcript ntrip MODEM_VERSION OUTPUT_FILE | startup OUTPUT_FILE\n");
        return 2;
    }
    try {
        // The start-up flow takes no version argument, so its box gets a v04 modem. The output
        // file is the last argument in both forms.
        return record(ntrip, ntrip ? args[1] : "v04", args.back());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record_transcript: %s\n", e.what());
        return 1;
    }
}
