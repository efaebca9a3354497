// SPDX-License-Identifier: BSD-2-Clause
// How close BRead comes to a plain recv loop on the same Unix-domain socket
// pair, fed at full speed by two writer threads, with the nine-field box and
// with the extended box (status lines searched, and rewritten, in every read),
// for 64 B, 4 KB and 64 KB reads; and what the rewriting of one status line
// costs. At the end the BRead / recv throughput ratios are printed (goals:
// at least 0.9 at 4 KB and 64 KB, 0.8 at 64 B, on both box kinds), each
// against the plain loop on the same data. Run it
// with --benchmark_repetitions and --benchmark_enable_random_interleaving
// so that each ratio compares runs of the same moment.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "receiver/command_string.h"

namespace {

const std::string kSentences =
    "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
    "$GPGST,123519.00,1.6,2.1,1.4,12.4,1.1,1.3,2.2*6A\r\n";
const std::string kExtendedStatus = "STATUS,1.0,,2,,3,4,5,,6,3,70,80,90\r\n";

// Writers that keep the socket full. One writer alone is slower than a
// plain 4 KB or 64 KB receive loop (each send allocates and charges the
// socket's buffers): the loop would wait for it, and each ratio would
// compare waits. So two writers feed the pair, each sending whole copies of
// the pattern in sends of at most 32 KB, which the kernel queues as one
// buffer each: their sends interleave, the copies stay whole.
constexpr int kWriters = 2;
constexpr size_t kWholeSendBytes = 32 * 1024;

std::string writerChunk(const std::string& pattern) {
    std::string chunk = pattern;
    while (chunk.size() + pattern.size() <= kWholeSendBytes) chunk += pattern;
    return chunk;
}

// The receiver end of a socket pair adopted as the base link's socket, a
// duplicate of the same end for the plain loop, and the writers on the
// other end.
class FedSocketPair {
public:
    explicit FedSocketPair(const std::string& pattern) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        writerFd_ = fds[0];
        rawFd_ = dup(fds[1]);  // shares the non-blocking flag set by the adoption
        socket_ = socketAdoptDescriptor(fds[1]);
        if (rawFd_ < 0 || socket_ == kNoSocket) std::abort();
        // Room for several sends queued (as much as the system allows).
        int bytes = 1 << 20;
        setsockopt(writerFd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        const std::string chunk = writerChunk(pattern);
        for (auto& writer : writers_) {
            writer = std::thread([this, chunk] {
                while (send(writerFd_, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                }
            });
        }
    }
    ~FedSocketPair() {
        socketClose(socket_);  // shuts the pair down: the writers' sends fail
        for (auto& writer : writers_) writer.join();
        close(rawFd_);
        close(writerFd_);
    }
    SocketHandle socket() const { return socket_; }
    int rawFd() const { return rawFd_; }

private:
    int writerFd_ = -1;
    int rawFd_ = -1;
    SocketHandle socket_ = kNoSocket;
    std::thread writers_[kWriters];
};

// What an application does without the library: wait for data, receive it.
int plainRecv(int fd, char* buffer, int length) {
    for (;;) {
        ssize_t n = recv(fd, buffer, static_cast<size_t>(length), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EAGAIN && errno != EINTR) return -1;
        pollfd wait{fd, POLLIN, 0};
        poll(&wait, 1, -1);
    }
}

void receivePlainly(benchmark::State& state, const std::string& pattern) {
    FedSocketPair pair(pattern);
    int length = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(length));
    int64_t bytes = 0;
    for (auto _ : state) {
        int n = plainRecv(pair.rawFd(), buffer.data(), length);
        if (n <= 0) state.SkipWithError("recv failed");
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
}

// BRead hands over a zero-terminated text without a count; the application
// finds its end, and so does the benchmark.
void readThroughBRead(benchmark::State& state, const std::string& pattern, int extendedBox) {
    resetLinkTable();
    FedSocketPair pair(pattern);
    baseLink.socket = pair.socket();
    setLinkState(baseLink, BtOnline);
    baseLink.lastReadTime = timeSeconds();
    int length = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(length));
    int64_t bytes = 0;
    for (auto _ : state) {
        baseLink.extendedBox = extendedBox;
        if (BRead(buffer.data(), length) != 1) state.SkipWithError("BRead failed");
        bytes += static_cast<int64_t>(strnlen(buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(bytes);
    baseLink.socket = kNoSocket;  // the pair closes its own socket
}

// The box sends the long status line once in about 7 KB: the status-line
// search runs over every read and about every other 4 KB read rewrites one.
std::string extendedBoxPattern() {
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += kSentences;
    return pattern + kExtendedStatus;
}

// Each BM_BRead<kind> is compared with the BM_PlainRecv<kind> of the same data.
void BM_PlainRecv(benchmark::State& state) { receivePlainly(state, kSentences); }
void BM_PlainRecvExtendedBox(benchmark::State& state) { receivePlainly(state, extendedBoxPattern()); }
void BM_BRead(benchmark::State& state) { readThroughBRead(state, kSentences, 0); }
void BM_BReadExtendedBox(benchmark::State& state) { readThroughBRead(state, extendedBoxPattern(), 1); }

void BM_NormalizeStatusLine(benchmark::State& state) {
    ReceiverLink link;
    char line[500];
    for (auto _ : state) {
        link.extendedBox = 1;
        std::memcpy(line, kExtendedStatus.c_str(), kExtendedStatus.size() + 1);
        normalizeStatusLine(line, static_cast<int>(sizeof line), link);
        benchmark::DoNotOptimize(line);
    }
}

void BM_FindStatusStart(benchmark::State& state) {
    ReceiverLink link;
    std::string chunk;
    while (chunk.size() < 4096) chunk += kSentences;
    chunk.resize(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(findStatusStart(chunk.data(), static_cast<int>(chunk.size()), link));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

// The read sizes: an application's small, usual and large reads.
void readSizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime(); }
BENCHMARK(BM_PlainRecv)->Apply(readSizes);
BENCHMARK(BM_PlainRecvExtendedBox)->Apply(readSizes);
BENCHMARK(BM_BRead)->Apply(readSizes);
BENCHMARK(BM_BReadExtendedBox)->Apply(readSizes);
BENCHMARK(BM_NormalizeStatusLine);
BENCHMARK(BM_FindStatusStart);

// Console output as usual, and the throughput ratios against the plain loop.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A ratio of spreads means nothing.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" &&
                run.aggregate_name != "median")
                continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end() && !run.error_occurred)
                rates_[run.benchmark_name()] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, rate] : rates_) {
            const std::string prefix = "BM_BRead";
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string baseline = "BM_PlainRecv" + name.substr(prefix.size());
            auto plain = rates_.find(baseline);
            if (plain == rates_.end() || plain->second <= 0) continue;
            std::printf("%s / %s throughput ratio: %.3f\n", name.c_str(), baseline.c_str(),
                        rate / plain->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
