// SPDX-License-Identifier: BSD-2-Clause
// RFCOMM stream sockets on Linux: kernel RFCOMM sockets to the channel an
// SDP query finds, or Unix-domain sockets of the emulated neighbourhood
// (rfcomm.h). The handles and calls are every system's (rfcomm_sockets.cpp).
#include "platform/rfcomm.h"
#include "platform/rfcomm_sockets.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/bluetooth_backend.h"
#include "platform/bluez_util.h"
#include "platform/clock.h"
#include "platform/sdp_channel.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"

namespace {

// Library milliseconds that the bluez backend gives the device's SDP server
// and then the RFCOMM connect: a device out of range is given up after a
// page time-out or two, and a stop or a close ends the wait sooner.
constexpr int64_t kSdpQueryMs = 10000;
constexpr int64_t kRfcommConnectMs = 20000;

// A connection-oriented stream socket in non-blocking mode, with an eventfd
// that shutdown() makes readable: every wait is a poll that shutdown() or a
// worker's stop request ends. The backends differ only in how they connect.
class StreamEndpoint : public RfcommEndpoint {
public:
    StreamEndpoint(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
    ~StreamEndpoint() override {
        close(fd_);
        close(wakeFd_);
    }

    bool setReceiveBuffer(int bytes) override {
        return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }

    int send(const char* data, int count) override {
        for (;;) {
            if (shut_) return -1;
            ssize_t n = ::send(fd_, data, count, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EAGAIN && errno != EINTR) return -1;
            int revents = pollWithWakeups(fd_, POLLOUT, wakeFd_, realMsFor(kSendStallMs));
            if (revents <= 0 || (revents & (POLLERR | POLLNVAL))) return -1;
        }
    }

    SocketReceive recv(char* buffer, int count, int64_t boundMs) override {
        // The clock is read only once the first receive found nothing: a
        // read of bytes that are there already costs the receive alone.
        std::chrono::steady_clock::time_point deadline{};
        bool deadlineSet = false;
        for (;;) {
            if (shut_) return {ReceiveStatus::Failed};
            ssize_t n = ::recv(fd_, buffer, count, 0);
            if (n > 0) return {ReceiveStatus::Received, static_cast<int>(n)};
            if (n == 0) return {ReceiveStatus::PeerClosed};
            if (errno != EAGAIN && errno != EINTR) return {ReceiveStatus::Failed};
            int64_t wait = -1;
            if (boundMs >= 0) {
                if (!deadlineSet) {
                    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMsFor(boundMs));
                    deadlineSet = true;
                }
                wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count();
                if (wait <= 0) return {ReceiveStatus::TimedOut};
            }
            int revents = pollWithWakeups(fd_, POLLIN, wakeFd_, wait);
            if (revents == 0) return {ReceiveStatus::TimedOut};
            if (revents < 0 || (revents & POLLNVAL)) return {ReceiveStatus::Failed};
        }
    }

    bool bytesWaiting(int* count) override {
        if (shut_) return false;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
        *count = waiting;
        return true;
    }

    int waitReadable(int64_t boundMs) override {
        if (shut_) return -1;
        int revents = pollParked(fd_, POLLIN, wakeFd_, realMsFor(boundMs));
        if (revents == 0) return 0;
        // A hang-up is readable too, with nothing to receive.
        int waiting = 0;
        if (revents < 0 || !bytesWaiting(&waiting) || waiting == 0) return -1;
        return 1;
    }

    int peek(char* buffer, int count) override {
        if (shut_) return -1;
        ssize_t n = ::recv(fd_, buffer, count, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

    void shutdown() override {
        shut_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

protected:
    // Connects to the address and waits, up to timeoutRealMs (< 0: no limit),
    // for the connection to be made. 0 when connected, else the errno.
    int connectTo(const sockaddr* address, socklen_t size, int64_t timeoutRealMs) {
        if (shut_) return ECANCELED;
        if (::connect(fd_, address, size) == 0) return 0;
        if (errno != EINPROGRESS && errno != EAGAIN) return errno;
        int revents = pollWithWakeups(fd_, POLLOUT, wakeFd_, timeoutRealMs);
        if (revents == 0) return ETIMEDOUT;
        if (revents < 0) return ECANCELED;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        if (error == 0 && (revents & (POLLERR | POLLHUP))) return ECONNREFUSED;
        return error;
    }

    int fd_;
    int wakeFd_;
    std::atomic<bool> shut_{false};
};

// An emulated RFCOMM link: a Unix-domain stream socket in the folder that
// stands for the radio neighbourhood.
class EmulatedEndpoint final : public StreamEndpoint {
public:
    EmulatedEndpoint(std::string folder, int fd, int wakeFd)
        : StreamEndpoint(fd, wakeFd), folder_(std::move(folder)) {}

    bool connect(uint64_t btAddress) override {
        char name[13];
        formatBtAddress(btAddress, name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = folder_ + "/" + name;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return connectTo(reinterpret_cast<sockaddr*>(&address), sizeof address, realMsFor(kRfcommConnectMs)) == 0;
    }

private:
    std::string folder_;
};

// A kernel RFCOMM socket to the channel of the device's Serial Port service.
class KernelEndpoint final : public StreamEndpoint {
public:
    using StreamEndpoint::StreamEndpoint;

    bool connect(uint64_t btAddress) override {
        std::string error;
        int channel = findSerialPortChannel(btAddress, wakeFd_, realMsFor(kSdpQueryMs), &error);
        if (channel < 0) {
            if (!shut_ && !stopRequested()) reportBluetoothProblem("connect: " + error);
            return false;
        }
        sockaddr_rc address{};
        address.rc_family = AF_BLUETOOTH;
        btAddressToBdaddr(btAddress, address.rc_bdaddr.b);
        address.rc_channel = static_cast<uint8_t>(channel);
        int result = connectTo(reinterpret_cast<sockaddr*>(&address), sizeof address, realMsFor(kRfcommConnectMs));
        if (result != 0 && result != ECANCELED) {
            reportBluetoothProblem("connect: RFCOMM channel " + std::to_string(channel) + " of " +
                                   btAddressText(btAddress) + ": " + std::strerror(result));
        }
        return result == 0;
    }
};

int newWakeFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

std::unique_ptr<RfcommEndpoint> createEmulated(const std::string& folder) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int wakeFd = newWakeFd();
    if (wakeFd < 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<EmulatedEndpoint>(folder, fd, wakeFd);
}

std::unique_ptr<RfcommEndpoint> createKernel() {
    int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) {
        reportBluetoothProblem(std::string("cannot create an RFCOMM socket: ") + std::strerror(errno));
        return nullptr;
    }
    int wakeFd = newWakeFd();
    if (wakeFd < 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<KernelEndpoint>(fd, wakeFd);
}

}  // namespace

std::unique_ptr<RfcommEndpoint> createSystemEndpoint() {
    BluetoothBackend backend = bluetoothBackend();
    switch (backend.kind) {
        case BluetoothBackendKind::Emulated:
            return createEmulated(backend.folder);
        case BluetoothBackendKind::Bluez:
            return createKernel();
        case BluetoothBackendKind::None:
            break;
    }
    reportNoBluetoothBackend(backend.setting);
    return nullptr;
}

SocketHandle socketAdoptDescriptor(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return kNoSocket;
    int wakeFd = newWakeFd();
    if (wakeFd < 0) return kNoSocket;
    return addSocket(std::make_shared<EmulatedEndpoint>(std::string(), fd, wakeFd));
}
