// SPDX-License-Identifier: BSD-2-Clause
// A receiver box on the emulated Bluetooth backend for tests that run real
// threads: a listening Unix-domain socket in a scratch folder that answers
// "<OK" to each command line, or stays silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class SocketBox {
public:
    // Creates the scratch folder, points GNSSLINK_BLUETOOTH at it and listens
    // as the devices with these addresses.
    explicit SocketBox(std::vector<uint64_t> addresses);
    ~SocketBox();

    std::atomic<bool> silent{false};
    std::atomic<int> connections{0};
    std::atomic<int> commands{0};  // command lines received

    const std::string& folder() const { return folder_; }

private:
    void serve();
    std::string folder_;
    std::vector<int> listenFds_;
    int wakeFd_ = -1;
    std::thread thread_;
};

// Waits, polling real time, until the condition holds or timeoutMs passed.
template <class Condition>
bool waitUntil(Condition condition, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}
