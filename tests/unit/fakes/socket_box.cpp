// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/socket_box.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/bluetooth_backend.h"
#include "platform/rfcomm.h"

// Plays the receiver end of Bluetooth links with Unix-domain sockets, one for each address, named
// after it in a scratch folder. The constructor has every socket listening before it starts the
// thread, so a test can connect at once. That thread runs serve(), which accepts connections,
// counts command lines and answers them. The destructor wakes and joins it before closing the
// descriptors it polls.
SocketBox::SocketBox(std::vector<uint64_t> addresses) {
    char pattern[] = "/tmp/gnsslink-box-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    setenv("GNSSLINK_BLUETOOTH", ("emulated:" + folder_).c_str(), 1);
    chooseBluetoothBackend();
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    for (uint64_t address : addresses) {
        char name[13];
        formatBtAddress(address, name);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = folder_ + "/" + name;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
            throw std::runtime_error("listen");
        }
        listenFds_.push_back(fd);
    }
    thread_ = std::thread([this] { serve(); });
}

SocketBox::~SocketBox() {
    uint64_t one = 1;
    // Makes the eventfd readable, which ends the poll without timeout in serve(); otherwise the
    // join would wait forever.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (int fd : listenFds_) close(fd);
    close(wakeFd_);
    std::filesystem::remove_all(folder_);
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
}

void SocketBox::serve() {
    // fds: the wake-up, the listeners, then the connections.
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}};
    for (int fd : listenFds_) fds.push_back({fd, POLLIN, 0});
    const size_t firstClient = fds.size();
    // Runs parallel to fds, with unused entries for the wake-up and the listeners, so both must
    // grow and shrink together.
    std::vector<std::string> lines(firstClient);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        for (size_t l = 1; l < firstClient; ++l) {
            if (!(fds[l].revents & POLLIN)) continue;
            int client = accept(fds[l].fd, nullptr, nullptr);
            if (client >= 0) {
                ++connections;
                fds.push_back({client, POLLIN, 0});
                lines.emplace_back();
            }
        }
        for (size_t i = firstClient; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buffer[256];
            ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + i);
                lines.erase(lines.begin() + i);
                // The next connection has moved into slot i, so the loop must visit that index
                // again.
                --i;
                continue;
            }
            std::string& line = lines[i];
            for (ssize_t k = 0; k < n; ++k) {
                // Bytes collect per connection until a line feed, so a command split over two
                // reads counts once and two commands in one read count twice.
                line += buffer[k];
                if (buffer[k] != '\n') continue;
                if (line != "\r\n") {
                    ++commands;
                    if (!silent) send(fds[i].fd, "<OK\r\n", 5, MSG_NOSIGNAL);
                }
                line.clear();
            }
        }
    }
    for (size_t i = firstClient; i < fds.size(); ++i) close(fds[i].fd);
}
