// SPDX-License-Identifier: BSD-2-Clause
// How close BRead comes to a plain recv loop on the same Unix-domain socket
// pair and the same data, with the nine-field box and with the extended box
// (status lines searched, and rewritten, in every read), for 64 B, 4 KB and
// 64 KB reads; and what the search and the rewriting of one status line
// cost. The reads are timed while no writer runs (FilledSocketPair). At the
// end the BRead / recv throughput ratios are printed (goals: at least 0.9
// at 4 KB and 64 KB, 0.8 at 64 B, on both box kinds). Run it with
// --benchmark_repetitions and --benchmark_enable_random_interleaving so that
// each ratio compares runs of the same moment.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"
#include "links/supervisor.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "receiver/command_string.h"
#include "receiver/data_read.h"

namespace {

const std::string kSentences =
    "$GPGGA,123519.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
    "$GPGST,123519.00,1.6,2.1,1.4,12.4,1.1,1.3,2.2*6A\r\n";
const std::string kExtendedStatus = "STATUS,1.0,,2,,3,4,5,,6,3,70,80,90\r\n";

// The receiver end of a socket pair adopted as the base link's socket, a
// duplicate of the same end for the plain loop, and the sending end, which
// the benchmark fills itself between timed batches of reads. A writer thread
// beside the reads would decide what they measure: one writer is slower than
// a plain 4 KB or 64 KB receive loop, which then waits for it, and several
// share the socket's locks with the reader as it happens. So no writer runs
// while reads are timed, and every read finds its bytes waiting.
class FilledSocketPair {
public:
    explicit FilledSocketPair(const std::string& pattern) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        writerFd_ = fds[0];
        rawFd_ = dup(fds[1]);  // shares the non-blocking flag set by the adoption
        socket_ = socketAdoptDescriptor(fds[1]);
        if (rawFd_ < 0 || socket_ == kNoSocket) std::abort();
        // Queued bytes bounded as on a link (the supervisor's receive
        // buffer): a peek, which BRead uses to complete a status line,
        // walks everything queued on a Unix-domain socket, so a deeper queue
        // would make each status line cost what no link sees.
        int bytes = kReceiveBufferBytes;
        setsockopt(writerFd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        while (block_.size() < 64 * 1024) block_ += pattern;
    }
    ~FilledSocketPair() {
        socketClose(socket_);
        close(rawFd_);
        close(writerFd_);
    }
    // Sends the pattern on from where it stopped until the socket is full.
    // Returns the bytes waiting to be read.
    int fill() {
        for (;;) {
            ssize_t n = send(writerFd_, block_.data() + sent_, block_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ = (sent_ + static_cast<size_t>(n)) % block_.size();
        }
        int waiting = 0;
        return ioctl(rawFd_, FIONREAD, &waiting) == 0 ? waiting : 0;
    }
    SocketHandle socket() const { return socket_; }
    int rawFd() const { return rawFd_; }

private:
    int writerFd_ = -1;
    int rawFd_ = -1;
    SocketHandle socket_ = kNoSocket;
    std::string block_;
    size_t sent_ = 0;
};

// Times batches of reads: each benchmark iteration fills the socket (not
// timed) and then times as many reads as are sure to find their bytes. A
// read takes at most its length from the socket, and BRead up to a work
// area more to complete a status line. read returns the bytes handed over,
// or -1.
template <class Read>
void timeReads(benchmark::State& state, FilledSocketPair& pair, Read read) {
    const int length = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(length));
    int64_t bytes = 0;
    for (auto _ : state) {
        const int reads = pair.fill() / (length + kReadWorkArea);
        if (reads == 0) {
            state.SkipWithError("the socket holds less than one read");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reads; ++r) {
            int n = read(buffer.data(), length);
            if (n < 0) {
                state.SkipWithError("the read failed");
                break;
            }
            bytes += n;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(bytes);
}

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
    FilledSocketPair pair(pattern);
    timeReads(state, pair, [&](char* buffer, int length) {
        int n = plainRecv(pair.rawFd(), buffer, length);
        return n > 0 ? n : -1;
    });
}

// BRead hands over a zero-terminated text without a count; the application
// finds its end, and so does the benchmark.
void readThroughBRead(benchmark::State& state, const std::string& pattern, int extendedBox) {
    resetLinkTable();
    FilledSocketPair pair(pattern);
    baseLink.socket = pair.socket();
    setLinkState(baseLink, BtOnline);
    baseLink.lastReadTime = timeSeconds();
    timeReads(state, pair, [&](char* buffer, int length) {
        baseLink.extendedBox = extendedBox;
        if (BRead(buffer, length) != 1) return -1;
        return static_cast<int>(strnlen(buffer, static_cast<size_t>(length)));
    });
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
void readSizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(65536)->UseManualTime(); }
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
