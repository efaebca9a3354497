// SPDX-License-Identifier: BSD-2-Clause
#include "caster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Runs str2str as a child process and plays a recording into its input port from a feeder thread.
// The constructor and restart() both go through launch(), which spawns the process, waits for both
// ports and hands the connected input socket to feed(). That thread sends chunks and appends what
// comes back to relayed_ under mutex_, from which ggaLines() and waitForGga() work on copies.
// stop() must join the feeder and reap the child before another launch(), because launch() assigns
// feeder_ and pid_ anew.
extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A port nobody listens on now (str2str binds every interface).
int freePort() {
    // Binding to port 0 lets the kernel choose, and getsockname() tells which port it chose. The
    // socket is closed again before returning, so the port is not reserved: another process can
    // take it before str2str does. Returns 0 when a step fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

// Returns a connected socket that the caller must close, or -1 when nothing accepts on the port.
int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A true result also reaps the child, so its pid may be reused by the system from then on and must
// not be signalled or waited for again.
bool exited(int pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

bool safeInPath(const std::string& text) {
    return !text.empty() && text.find_first_of(":@/ \r\n") == std::string::npos;
}

}  // namespace

std::string base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended where
        // char is signed and overwrite the bits of the bytes before it.
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        // Each group of 24 bits gives four characters of 6 bits, with '=' in place of those no
        // input byte reaches. For "ab" the group is 0x616200, which splits into 24, 22 and 8, so
        // the result is "YWI=".
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string Caster::recordingPath(const std::string& name) {
    // "a.rtcm3" becomes DIR/rtcm3/a.rtcm3, while "other/a.rtcm3" becomes DIR/other/a.rtcm3.
    const bool inFolder = name.find('/') != std::string::npos;
    return std::string(GNSSLINK_TEST_DATA_DIR) + (inFolder ? "/" : "/rtcm3/") + name;
}

Caster::Caster(CasterOptions options) : options_(std::move(options)) {
    // The source table is the last part of the path and may hold the characters refused in the
    // others; only line ends are refused there.
    if (!safeInPath(options_.mount) || !safeInPath(options_.user) ||
        !safeInPath(options_.password) ||
        options_.sourceTable.find_first_of("\r\n") != std::string::npos) {
        throw std::runtime_error("caster: mount, user or password unfit for str2str's path");
    }
    std::ifstream in(recordingPath(options_.recording), std::ios::binary);
    recording_.assign(std::istreambuf_iterator<char>(in), {});
    // feed() takes its position modulo the recording's size, so an empty recording must not get
    // past this point.
    if (recording_.empty()) throw std::runtime_error("caster: no recording " + options_.recording);
    // A chunk size of 0 means the whole recording in one chunk.
    if (options_.chunkBytes == 0) options_.chunkBytes = recording_.size();
    // A port picked free may be taken before str2str binds it: try again.
    std::string error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(0, &error)) return;
    }
    throw std::runtime_error("caster: " + error);
}

// Only the process is replaced: relayed_ and fed_ keep what they held, so GGA lines from before
// the restart are still returned afterwards.
void Caster::restart(const std::string& newPassword) {
    stop();
    if (!newPassword.empty()) {
        if (!safeInPath(newPassword)) throw std::runtime_error("caster: password unfit for str2str");
        options_.password = newPassword;
    }
    // str2str binds with SO_REUSEADDR; a port of a caster that has just
    // ended may still be held a moment.
    std::string error;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (launch(port_, &error)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("caster: restart: " + error);
}

// Destroying a std::thread that is still joinable ends the program, so the feeder has to be joined
// here.
Caster::~Caster() { stop(); }

// Returns false with the reason in error and leaves no child or socket behind, so the callers can
// simply try again. The input port is a new one on each try, even when the caster port is given.
bool Caster::launch(int casterPort, std::string* error) {
    port_ = casterPort != 0 ? casterPort : freePort();
    inputPort_ = freePort();
    if (port_ == 0 || inputPort_ == 0 || port_ == inputPort_) {
        *error = "no free ports";
        return false;
    }
    std::vector<std::string> args = {
        GNSSLINK_STR2STR,
        "-in",
        "tcpsvr://:" + std::to_string(inputPort_),
        "-out",
        "ntripc://" + options_.user + ":" + options_.password + "@:" + std::to_string(port_) +
            "/" + options_.mount + ":" + options_.sourceTable,
        "-b",
        "1",
    };
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn: the test process has threads (the library's), so no
    // work may happen between fork and exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = options_.logPath.empty() ? "/dev/null" : options_.logPath;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error shares the descriptor opened for standard output. The log is opened for
    // appending, so a restart adds to it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = std::string("cannot start ") + GNSSLINK_STR2STR;
        return false;
    }
    pid_ = pid;

    // Ready when the caster port accepts and the feed is connected.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    int input = -1;
    bool casterUp = false;
    while (SteadyClock::now() < deadline && (input < 0 || !casterUp)) {
        if (exited(pid_)) {
            // The child is already reaped, so its pid is forgotten before stop() could signal it.
            pid_ = -1;
            *error = "str2str ended at start (port taken?)";
            if (input >= 0) close(input);
            return false;
        }
        if (!casterUp) {
            const int probe = connectLoopback(port_);
            if (probe >= 0) {
                // The probe only shows that the port accepts. The connection to the input port is
                // kept instead, as it is the one the feeder sends through.
                close(probe);
                casterUp = true;
            }
        }
        if (input < 0) input = connectLoopback(inputPort_);
        if (input < 0 || !casterUp) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (input < 0 || !casterUp) {
        if (input >= 0) close(input);
        // No feeder runs yet at this point, so stop() only ends and reaps the child.
        stop();
        *error = "str2str did not accept in time";
        return false;
    }
    // An earlier stop() leaves the flag set, and it must be cleared before the thread starts or
    // feed() would return without sending.
    stopping_ = false;
    feeder_ = std::thread([this, input] { feed(input); });
    return true;
}

// Owns the socket and closes it on return. The loop ends when stop() sets the flag, when a send
// fails or when str2str closes the connection.
void Caster::feed(int socket) {
    size_t at = 0;
    auto next = SteadyClock::now();
    while (!stopping_) {
        // The chunk before the wrap is shorter: 1000 bytes in chunks of 240 go out as four full
        // chunks and one of 40, then the position is 0 again. A partial send just moves the
        // position less far.
        const size_t count = std::min(options_.chunkBytes, recording_.size() - at);
        const ssize_t sent = send(socket, recording_.data() + at, count, MSG_NOSIGNAL);
        if (sent < 0) break;
        fed_ += static_cast<size_t>(sent);
        at = (at + static_cast<size_t>(sent)) % recording_.size();
        // The due time advances from the previous due time, not from now, so the time spent
        // sending does not slow the pace.
        next += std::chrono::milliseconds(options_.chunkIntervalMs);
        // Until the next chunk is due: take what str2str relays back.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - SteadyClock::now());
            if (left.count() <= 0 || stopping_) break;
            pollfd p{socket, POLLIN, 0};
            // Waiting at most 50 ms at a time lets the thread notice stopping_ soon even with a
            // long chunk interval.
            if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                stopping_ = true;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            relayed_.append(buffer, static_cast<size_t>(n));
        }
    }
    close(socket);
}

std::string Caster::basicCredentials() const {
    return base64(options_.user + ":" + options_.password);
}

std::string Caster::relayed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return relayed_;
}

// Parses a copy, so the feeder is not held up. A last line without its '\n' is left out until the
// rest has arrived.
std::vector<std::string> Caster::ggaLines() const {
    const std::string text = relayed();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Bytes before the '$' are cut off. The two characters after it are skipped, so "$GPGGA"
        // and "$GNGGA" both match.
        const size_t dollar = line.find('$');
        if (dollar != std::string::npos && line.size() >= dollar + 6 &&
            line.compare(dollar + 3, 3, "GGA") == 0) {
            lines.push_back(line.substr(dollar));
        }
    }
    return lines;
}

// Each round searches from the first line ever relayed, so a line that came before the call can
// satisfy accept. The lines are checked at least once, even with a timeout of 0.
std::string Caster::waitForGga(const std::function<bool(const std::string&)>& accept,
                               int timeoutMs) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const std::string& line : ggaLines()) {
            if (accept(line)) return line;
        }
        if (SteadyClock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Caster::stop() {
    stopping_ = true;
    if (feeder_.joinable()) feeder_.join();
    // Makes a second call harmless. It also keeps -1 away from kill(), where it would mean every
    // process the caller may signal.
    if (pid_ <= 0) return;
    // str2str ends on SIGINT, usually within a second or two; one that has
    // just started may not react at all.
    kill(pid_, SIGINT);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(2500);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (SteadyClock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block until the child is reaped.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}
