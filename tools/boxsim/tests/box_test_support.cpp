// SPDX-License-Identifier: BSD-2-Clause
#include "box_test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs the simulator as a child process and talks to it over pipes, sockets and serial devices
// under time limits. The reading helpers turn their limit into one deadline and share it over
// repeated reads, so slow trickles do not extend the wait. The child's pid is the state that
// start, wait and destruction share: it becomes -1 once the child has been reaped. Failures in
// setting up a fixture throw, while time running out is reported through return values.
int remainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One read of whatever is there within the time left; false at the end of
// the time or of the stream.
bool readSome(int fd, SteadyClock::time_point deadline, std::string* out, bool* closed) {
    pollfd p{fd, POLLIN, 0};
    // Past the deadline the wait is zero, which still picks up data that is already there.
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of stream and a read error both count as closed. The flag is only ever set here, so the
    // caller must start it as false.
    if (n <= 0) {
        if (closed != nullptr) *closed = true;
        return false;
    }
    out->append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "boxsim-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code is used because a destructor must not throw when removal
    // fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the simulator; the copies dup2 makes on 1 and 2
    // do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<char*> argv;
    std::string program = GNSSBOX_SIM_PATH;
    argv.push_back(program.data());
    // argv holds pointers into these strings, so they must stay alive and unchanged until execv.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent died before the death signal
    // was armed; in that case no signal would come.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The simulator must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With the parent's write ends closed, the child's exit shows up as end of stream on the read
    // ends.
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Lets errorOutput return once the pipe is empty, even while the simulator still runs.
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

SimProcess::~SimProcess() {
    // The check matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
}

std::string SimProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        const size_t end = outBuffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = outBuffer_.substr(0, end);
            // Whatever arrived behind the line feed stays buffered for the next call.
            outBuffer_.erase(0, end + 1);
            return line;
        }
        if (!readSome(out_, deadline, &outBuffer_, nullptr)) return {};
    }
}

bool SimProcess::waitReady(std::vector<std::string>* readyLines) {
    for (;;) {
        // The default limit applies to each line anew, not to the whole start. An empty line ends
        // the wait like a timeout.
        const std::string line = readLine();
        if (line.empty()) return false;
        if (line == "all boxes ready") return true;
        if (readyLines != nullptr) readyLines->push_back(line);
    }
}

int SimProcess::terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return waitExit();
}

int SimProcess::waitExit(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A reaped pid may be reused by the system, so it must not be signalled or waited for
            // again.
            pid_ = -1;
            // Death by a signal has no exit code and gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // pid_ stays set on a timeout, so the destructor still kills the child.
        if (SteadyClock::now() > deadline) return -1;
        usleep(5000);
    }
    return -1;
}

std::string SimProcess::errorOutput() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Stops at end of stream or when the non-blocking pipe has nothing more for now.
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

LocalTcpServer::LocalTcpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so bind picks a free one; getsockname then writes it back into
    // address.
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

LocalTcpServer::~LocalTcpServer() {
    ::close(listener_);
}

int LocalTcpServer::acceptClient(std::chrono::milliseconds limit) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    // The caller owns the returned descriptor and has to close it.
    return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int connectUnix(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The path needs room for its terminating zero: one exactly as long as sun_path is refused.
    if (p.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openSerial(const std::filesystem::path& device, unsigned speed) {
    // O_NOCTTY keeps the device from becoming the test's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) setSerialSpeed(fd, speed);
    return fd;
}

void setSerialSpeed(int fd, unsigned speed) {
    termios settings{};
    tcgetattr(fd, &settings);
    // Raw mode turns off echo, line buffering and CR/LF translation, so binary data passes
    // unchanged.
    cfmakeraw(&settings);
    cfsetispeed(&settings, static_cast<speed_t>(speed));
    cfsetospeed(&settings, static_cast<speed_t>(speed));
    tcsetattr(fd, TCSANOW, &settings);
}

void sendText(int fd, std::string_view text) {
    // A partial write is an error here, not continued, so the texts should be small enough to go
    // out in one call.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("short write");
    }
}

std::string readUntil(int fd, std::string_view needle, std::chrono::milliseconds limit,
                      bool* closed) {
    const auto deadline = SteadyClock::now() + limit;
    std::string text;
    // The search precedes each read, and a read may bring more than the needle, so the result can
    // run on past it.
    while (text.find(needle) == std::string::npos && readSome(fd, deadline, &text, closed)) {
    }
    return text;
}

std::string readUntilLine(int fd, std::string_view prefix, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    std::string text;
    while (nmeaLines(text, prefix).empty() && readSome(fd, deadline, &text, nullptr)) {
    }
    return text;
}

std::string readFor(int fd, std::chrono::milliseconds period, bool* closed) {
    const auto deadline = SteadyClock::now() + period;
    std::string text;
    // Ends early when the stream closes.
    while (readSome(fd, deadline, &text, closed)) {
    }
    return text;
}

std::vector<std::string> nmeaLines(std::string_view text, std::string_view prefix) {
    std::vector<std::string> found;
    size_t start = 0;
    // A last line without its "\r\n" is ignored: "$A\r\n$B" yields only "$A".
    for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with(prefix)) found.emplace_back(line);
    }
    return found;
}

bool nmeaChecksumValid(std::string_view sentence) {
    const size_t star = sentence.rfind('*');
    // Exactly two characters must follow the star, so the sentence has to come without its line
    // end, as nmeaLines returns it.
    if (sentence.empty() || sentence[0] != '$' || star == std::string_view::npos ||
        star + 3 != sentence.size()) {
        return false;
    }
    unsigned sum = 0;
    for (char c : sentence.substr(1, star - 1)) sum ^= static_cast<unsigned char>(c);
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", sum);
    // The comparison is by text, so lower-case hex digits are rejected.
    return sentence.substr(star + 1) == expected;
}

std::vector<std::string> splitFields(std::string_view text, char separator) {
    // Starting with one field keeps empty ones: "" gives one field, "a,,b" gives three.
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}
