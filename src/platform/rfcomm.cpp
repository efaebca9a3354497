#include "platform/rfcomm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/handle_table.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"

namespace {

// An emulated RFCOMM link: a Unix-domain stream socket in the folder that
// stands for the radio neighbourhood. The descriptor is non-blocking; every
// wait is a poll that shutdown() or a worker's stop request ends.
class EmulatedEndpoint final : public RfcommEndpoint {
public:
    EmulatedEndpoint(std::string folder, int fd, int wakeFd)
        : folder_(std::move(folder)), fd_(fd), wakeFd_(wakeFd) {}
    ~EmulatedEndpoint() override {
        close(fd_);
        close(wakeFd_);
    }

    bool setReceiveBuffer(int bytes) override {
        return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }

    bool connect(uint64_t btAddress) override {
        char name[13];
        formatBtAddress(btAddress, name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = folder_ + "/" + name;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        int revents = pollWithWakeups(fd_, POLLOUT, wakeFd_, -1);
        if (revents <= 0 || (revents & (POLLERR | POLLHUP))) return false;
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    int send(const char* data, int count) override {
        for (;;) {
            if (shut_) return -1;
            ssize_t n = ::send(fd_, data, count, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EAGAIN && errno != EINTR) return -1;
            int revents = pollWithWakeups(fd_, POLLOUT, wakeFd_, -1);
            if (revents < 0 || (revents & (POLLERR | POLLNVAL))) return -1;
        }
    }

    int recv(char* buffer, int count) override {
        for (;;) {
            if (shut_) return -1;
            ssize_t n = ::recv(fd_, buffer, count, 0);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EAGAIN && errno != EINTR) return -1;
            int revents = pollWithWakeups(fd_, POLLIN, wakeFd_, -1);
            if (revents < 0 || (revents & POLLNVAL)) return -1;
        }
    }

    bool bytesWaiting(int* count) override {
        if (shut_) return false;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
        *count = waiting;
        return true;
    }

    void shutdown() override {
        shut_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

private:
    std::string folder_;
    int fd_;
    int wakeFd_;
    std::atomic<bool> shut_{false};
};

std::unique_ptr<RfcommEndpoint> createFromSetting() {
    std::string setting = platformSetting("GNSSLINK_BLUETOOTH", "bluez");
    const std::string prefix = "emulated:";
    // The kernel RFCOMM backend is not built yet: such sockets cannot be
    // created, so links behave as with a radio that fails.
    if (setting.rfind(prefix, 0) != 0) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<EmulatedEndpoint>(setting.substr(prefix.size()), fd, wakeFd);
}

HandleTable<RfcommEndpoint> sockets;
std::mutex factoryMutex;
RfcommFactory factory;

}  // namespace

void setRfcommFactory(RfcommFactory replacement) {
    std::lock_guard lock(factoryMutex);
    factory = std::move(replacement);
}

void formatBtAddress(uint64_t btAddress, char out[13]) {
    std::snprintf(out, 13, "%012llX",
                  static_cast<unsigned long long>(btAddress & 0xFFFFFFFFFFFFull));
}

SocketHandle socketCreate() {
    checkpoint();
    RfcommFactory create;
    {
        std::lock_guard lock(factoryMutex);
        create = factory;
    }
    std::unique_ptr<RfcommEndpoint> endpoint = create ? create() : createFromSetting();
    if (!endpoint) return kNoSocket;
    return sockets.add(std::shared_ptr<RfcommEndpoint>(std::move(endpoint)));
}

SocketHandle socketAdoptDescriptor(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return kNoSocket;
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return kNoSocket;
    return sockets.add(std::make_shared<EmulatedEndpoint>(std::string(), fd, wakeFd));
}

bool socketSetReceiveBuffer(SocketHandle socket, int bytes) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.setReceiveBuffer(bytes); });
}

bool socketConnect(SocketHandle socket, uint64_t btAddress) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.connect(btAddress); });
}

int socketSend(SocketHandle socket, const char* data, int count) {
    return sockets.callWith(socket, -1, [&](RfcommEndpoint& e) { return e.send(data, count); });
}

int socketRecv(SocketHandle socket, char* buffer, int count) {
    return sockets.callWith(socket, -1, [&](RfcommEndpoint& e) { return e.recv(buffer, count); });
}

bool socketBytesWaiting(SocketHandle socket, int* count) {
    return sockets.callWith(socket, false, [&](RfcommEndpoint& e) { return e.bytesWaiting(count); });
}

void socketClose(SocketHandle socket) {
    if (auto endpoint = sockets.remove(socket)) endpoint->shutdown();
}
