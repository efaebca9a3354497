// SPDX-License-Identifier: BSD-2-Clause
// The receiver box of tests/unit/fakes/socket_box.h on Winsock: each device
// listens on loopback TCP, named by its entry in a scratch neighbourhood for
// the emulated-tcp backend; one thread serves them with WSAPoll, woken by a
// datagram to a socket of its own.
#include "fakes/socket_box.h"

#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/bluetooth_backend.h"
#include "platform/win32/bluetooth_choice.h"

namespace {

// Set-up runs on the caller's thread: the folder, the environment variable and the backend choice
// come first, then the wake-up socket and one listener per address, whose port goes into that
// device's entry. The serving thread starts last, once the descriptor lists are complete. From
// then on serve() owns the accepted connections and answers finished lines, while the listeners
// and the wake-up socket belong to the object. The destructor wakes and joins the thread before it
// closes those sockets and removes the folder.
SOCKET loopbackSocket(int type, sockaddr_in* address) {
    SOCKET s = socket(AF_INET, type, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof *address;
    // The port is still 0 from the zeroing, so bind picks a free one and getsockname writes it
    // into the caller's address.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(address), size) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(address), &size) != 0)
        throw std::runtime_error("loopback socket");
    return s;
}

// The header keeps descriptors as int; Winsock's handles fit.
int asInt(SOCKET s) { return static_cast<int>(s); }
// The step through unsigned stops sign extension: an int of -2 becomes 0xFFFFFFFE, not a handle
// with all its upper 32 bits set.
SOCKET asSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

SocketBox::SocketBox(std::vector<uint64_t> addresses) {
    if (!winsockReady()) throw std::runtime_error("Winsock");
    std::string pattern = (std::filesystem::temp_directory_path() / "gnsslink-box-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    setenv("GNSSLINK_BLUETOOTH", ("emulated-tcp:" + folder_).c_str(), 1);
    chooseBluetoothBackend();
    sockaddr_in address{};
    wakeFd_ = asInt(loopbackSocket(SOCK_DGRAM, &address));
    for (uint64_t device : addresses) {
        SOCKET listener = loopbackSocket(SOCK_STREAM, &address);
        if (listen(listener, 4) != 0) throw std::runtime_error("listen");
        // The temporary stream closes at the end of the statement, so the entry is complete on
        // disk before the thread starts.
        std::ofstream(emulatedEntryPath(folder_, device)) << ntohs(address.sin_port) << "\n";
        listenFds_.push_back(asInt(listener));
    }
    thread_ = std::thread([this] { serve(); });
}

SocketBox::~SocketBox() {
    sockaddr_in address{};
    int size = sizeof address;
    getsockname(asSocket(wakeFd_), reinterpret_cast<sockaddr*>(&address), &size);
    SOCKET waker = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(waker, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), size);
    closesocket(waker);
    if (thread_.joinable()) thread_.join();
    for (int fd : listenFds_) closesocket(asSocket(fd));
    closesocket(asSocket(wakeFd_));
    std::filesystem::remove_all(folder_);
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
}

void SocketBox::serve() {
    // fds: the wake-up, the listeners, then the connections.
    std::vector<WSAPOLLFD> fds = {{asSocket(wakeFd_), POLLRDNORM, 0}};
    for (int fd : listenFds_) fds.push_back({asSocket(fd), POLLRDNORM, 0});
    const size_t firstClient = fds.size();
    // Runs parallel to fds, so one index serves both; the slots before firstClient stay empty.
    std::vector<std::string> lines(firstClient);
    for (;;) {
        if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) < 0) continue;
        if (fds[0].revents) break;
        for (size_t l = 1; l < firstClient; ++l) {
            if (!(fds[l].revents & POLLRDNORM)) continue;
            SOCKET client = accept(fds[l].fd, nullptr, nullptr);
            if (client != INVALID_SOCKET) {
                ++connections;
                // A new connection has revents 0, so the loop below passes over it until the next
                // poll.
                fds.push_back({client, POLLRDNORM, 0});
                lines.emplace_back();
            }
        }
        for (size_t i = firstClient; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buffer[256];
            int n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closesocket(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                // The next connection has moved into slot i, and the loop's ++i would skip it.
                // firstClient is at least 1, so i cannot wrap.
                --i;
                continue;
            }
            std::string& line = lines[i];
            // A command may come in pieces or several at once; its start stays in line until the
            // newline arrives.
            for (int k = 0; k < n; ++k) {
                line += buffer[k];
                if (buffer[k] != '\n') continue;
                if (line != "\r\n") {
                    ++commands;
                    if (!silent) send(fds[i].fd, "<OK\r\n", 5, 0);
                }
                line.clear();
            }
        }
    }
    for (size_t i = firstClient; i < fds.size(); ++i) closesocket(fds[i].fd);
}
