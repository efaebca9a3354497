// SPDX-License-Identifier: BSD-2-Clause
// An emulated Bluetooth device: the listening Unix-domain stream socket
// DIR/ADDRESS (twelve upper-case hex digits) and, when the device has a name,
// DIR/ADDRESS.name holding it on its first line. Over TCP (bt-tcp) the device
// listens on an ephemeral loopback port instead, which the first line of
// DIR/ADDRESS.tcp gives. Like the box's serial-port
// service it serves one connection at a time: a connection that comes while
// one is open is closed at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "event_log.h"
#include "output_queue.h"
#include "transport.h"

namespace {

// The path and its closing NUL must both fit in sun_path. On Linux that array has 108 bytes, so a
// path of 107 characters passes and one of 108 is refused instead of being cut short.
bool fillAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a live process listens on path.
bool someoneListens(const sockaddr_un& address) {
    // A successful connect proves a listener. A socket file left behind by a dead process refuses
    // the connection, which tells the two cases apart.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool live =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return live;
}

// Both descriptors are -1 while there is nothing open. Each end of a connection goes through
// closeConnection(), so the watch, the descriptor and the queued output disappear together.
class BtTransport final : public Transport {
  public:
    BtTransport(EventLoop& loop, const BoxOptions& box)
        : loop_(loop),
          box_(box),
          socketPath_(box.btDirectory + "/" + box.btAddress + (box.btOverTcp ? ".tcp" : "")),
          namePath_(socketPath_ + ".name") {}

    // listener_ is still -1 when open() found the path served by another process, so that process
    // keeps its socket file.
    ~BtTransport() override {
        closeConnection();
        if (listener_ >= 0) {
            loop_.unwatch(listener_);
            ::close(listener_);
            ::unlink(socketPath_.c_str());
        }
        if (nameWritten_) ::unlink(namePath_.c_str());
    }

    bool open(std::string* error) {
        struct stat st {};
        if (stat(box_.btDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *error = "no directory " + box_.btDirectory;
            return false;
        }
        if (box_.btOverTcp) {
            if (!listenOnLoopback(error)) return false;
        } else if (!listenOnSocketPath(error)) {
            return false;
        }
        if (box_.hasBtName && !writeName(error)) return false;
        // Peers that connect before the loop runs wait in the listen backlog, which leaves the
        // owner time to set its event handlers.
        loop_.watch(listener_, POLLIN, [this](short) { acceptConnections(); });
        return true;
    }

    bool listenOnSocketPath(std::string* error) {
        sockaddr_un address{};
        if (!fillAddress(socketPath_, &address)) {
            *error = "socket path too long: " + socketPath_;
            return false;
        }
        // The stale entry must go first, because bind fails on a path that already exists.
        return clearStaleSocket(address, error) && listenOn(address, error);
    }

    // A listener on 127.0.0.1 at a port the kernel picks, named in the entry.
    bool listenOnLoopback(std::string* error) {
        // The zeroed sin_port asks the kernel for a free port, and getsockname then overwrites
        // address with the one chosen. The entry is written only after listen, so whoever reads
        // the port can connect. Port bytes 0x9C 0x40 become the text "40000".
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            *error = "cannot listen on loopback for " + socketPath_ + ": " + std::strerror(errno);
            return false;
        }
        return writeLine(socketPath_, std::to_string(ntohs(address.sin_port)), error);
    }

    void send(std::string_view bytes) override {
        // Without a peer the bytes are discarded, not kept for the next connection.
        if (connection_ < 0) return;
        const OutputQueue::Result result = output_.send(connection_, bytes);
        if (result == OutputQueue::Result::Failed) {
            logEvent("box %s: send failed, connection closed", box_.name.c_str());
            closeConnection();
            return;
        }
        updateEvents();
    }

    // Box holds this figure against its limits: with 61440 bytes waiting, a 5120-byte log would
    // make 66560, over the 65536 allowed, and is dropped whole.
    size_t pending() const override { return output_.size(); }

    void drop() override {
        // Box sends the last permitted bytes just before it calls this, and a failure in that send
        // has already closed the connection.
        if (connection_ < 0) return;
        logEvent("box %s: dropping the connection", box_.name.c_str());
        output_.flush(connection_);  // what the socket takes now still reaches the peer
        closeConnection();
    }

    std::string readyText() const override { return "bt " + box_.btAddress; }

  private:
    bool clearStaleSocket(const sockaddr_un& address, std::string* error) {
        struct stat st {};
        // lstat judges the entry itself, so a symbolic link counts as a non-socket and is left in
        // place.
        if (lstat(socketPath_.c_str(), &st) != 0) return true;
        if (!S_ISSOCK(st.st_mode)) {
            *error = socketPath_ + " exists and is not a socket";
            return false;
        }
        if (someoneListens(address)) {
            *error = socketPath_ + " is served by another process";
            return false;
        }
        ::unlink(socketPath_.c_str());  // left by a run that did not end cleanly
        return true;
    }

    bool listenOn(const sockaddr_un& address, std::string* error) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            *error = "cannot create " + socketPath_ + ": " + std::strerror(errno);
            if (listener_ >= 0) ::close(listener_);
            // Back to -1, so the destructor neither closes the descriptor again nor unlinks a path
            // this object did not create.
            listener_ = -1;
            return false;
        }
        if (listen(listener_, 8) != 0) {
            *error = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
            // Here listener_ stays set: bind has created the path, and the destructor removes it.
            return false;
        }
        return true;
    }

    bool writeName(std::string* error) {
        nameWritten_ = writeLine(namePath_, box_.btName, error);
        return nameWritten_;
    }

    // Replaces whatever an earlier run left in the file. A short write counts as a failure.
    static bool writeLine(const std::string& path, const std::string& line, std::string* error) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string text = line + "\n";
        const bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
        return ok;
    }

    void acceptConnections() {
        // Takes everyone in the backlog. The listener is non-blocking, so accept4 fails instead of
        // waiting once the backlog is empty.
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            // A peer that reconnects right after closing: its old connection
            // may still wait to be read to its end.
            if (connection_ >= 0) readInput();
            if (connection_ >= 0) {
                logEvent("box %s: busy, second connection refused", box_.name.c_str());
                ::close(fd);
                continue;
            }
            connection_ = fd;
            logEvent("box %s: connection accepted", box_.name.c_str());
            loop_.watch(connection_, POLLIN,
                        [this](short revents) { onConnectionEvents(revents); });
            // Runs before any byte of this connection is read, so Box has reset its counters and
            // channel by the time input arrives.
            if (events_.connected) events_.connected();
        }
    }

    void onConnectionEvents(short revents) {
        // Hang-up and error also lead to a read, so bytes that came before the end are still
        // delivered and recv reports the end itself.
        if (revents & (POLLIN | POLLHUP | POLLERR)) readInput();
        // readInput() may have closed the connection, hence the second check.
        if (connection_ >= 0 && (revents & POLLOUT)) {
            if (output_.flush(connection_) == OutputQueue::Result::Failed) closeConnection();
            if (events_.drained) events_.drained();
        }
        updateEvents();
    }

    // Delivers what has arrived; closes the connection at its end.
    void readInput() {
        char buffer[4096];
        // The condition is tested each round because the received handler can answer with send()
        // or drop(), and either may close the connection.
        while (connection_ >= 0) {
            const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                logEvent("box %s: connection closed by the peer", box_.name.c_str());
                closeConnection();
                return;
            }
            // The view points into buffer and holds only during the call. Chunks ignore line ends:
            // 10000 waiting bytes can arrive as 4096, 4096 and 1808.
            if (events_.received)
                events_.received(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }

    void closeConnection() {
        if (connection_ < 0) return;
        loop_.unwatch(connection_);
        ::close(connection_);
        connection_ = -1;
        // Otherwise output meant for the old peer would go to the next one.
        output_.clear();
    }

    void updateEvents() {
        // POLLOUT is requested only while output waits, since an idle socket is nearly always
        // writable and would wake the loop constantly.
        if (connection_ >= 0)
            loop_.setEvents(connection_, output_.pending() ? POLLIN | POLLOUT : POLLIN);
    }

    EventLoop& loop_;
    // A copy, so the caller's options may go away; the loop is held by reference and must outlive
    // the transport.
    const BoxOptions box_;
    const std::string socketPath_;
    const std::string namePath_;
    int listener_ = -1;
    int connection_ = -1;
    bool nameWritten_ = false;
    OutputQueue output_;
};

}  // namespace

// On failure returns null with the reason in *error, which must not be a null pointer.
std::unique_ptr<Transport> openBtTransport(EventLoop& loop, const BoxOptions& box,
                                           std::string* error) {
    auto transport = std::make_unique<BtTransport>(loop, box);
    if (!transport->open(error)) return nullptr;
    return transport;
}
