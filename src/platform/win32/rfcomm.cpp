// SPDX-License-Identifier: BSD-2-Clause
// RFCOMM stream sockets on Winsock. Backends (bluetooth_choice.h): "winsock",
// AF_BTH sockets to the Serial Port service of the device, whose channel the
// Bluetooth stack finds by its service class; "emulated-tcp:DIR", TCP
// connections on loopback. Both are non-blocking underneath, with an event
// per socket (WSAEventSelect) waited on together with a wake event and the
// worker's stop: a shutdown() alone does not wake a blocked recv everywhere
// (Wine), an event always does. The handles and calls are every system's
// (rfcomm_sockets.cpp).
#include "platform/rfcomm.h"
#include "platform/rfcomm_sockets.h"

#include <winsock2.h>
#include <ws2bth.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/bluez_util.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/win32/bluetooth_choice.h"
#include "platform/win32/text_win.h"
#include "platform/win32/wait.h"

namespace {

// Library milliseconds a connect may take: a device out of range is given
// up after a page time-out or two.
constexpr int64_t kConnectMs = 20000;

class WinsockEndpoint : public RfcommEndpoint {
public:
    WinsockEndpoint(SOCKET socket, WSAEVENT event, HANDLE wake) : socket_(socket), event_(event), wake_(wake) {}
    ~WinsockEndpoint() override {
        closesocket(socket_);
        WSACloseEvent(event_);
        CloseHandle(wake_);
    }

    bool setReceiveBuffer(int bytes) override {
        return setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
    }

    int send(const char* data, int count) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMsFor(kSendStallMs));
        for (;;) {
            if (shut_) return -1;
            int n = ::send(socket_, data, count, 0);
            if (n >= 0) return n;
            if (WSAGetLastError() != WSAEWOULDBLOCK || msUntil(deadline) <= 0) return -1;
            if (waitForNetwork(kWaitSliceMs) == WaitOutcome::Woken) return -1;
        }
    }

    SocketReceive recv(char* buffer, int count, int64_t boundMs) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMsFor(boundMs));
        for (;;) {
            if (shut_) return {ReceiveStatus::Failed};
            int n = ::recv(socket_, buffer, count, 0);
            if (n > 0) return {ReceiveStatus::Received, n};
            if (n == 0) return {ReceiveStatus::PeerClosed};
            if (WSAGetLastError() != WSAEWOULDBLOCK) return {ReceiveStatus::Failed};
            int64_t slice = kWaitSliceMs;
            if (boundMs >= 0) {
                int64_t left = msUntil(deadline);
                if (left <= 0) return {ReceiveStatus::TimedOut};
                slice = std::min(slice, left);
            }
            if (waitForNetwork(slice) == WaitOutcome::Woken) return {ReceiveStatus::Failed};
        }
    }

    bool bytesWaiting(int* count) override {
        if (shut_) return false;
        u_long waiting = 0;
        if (ioctlsocket(socket_, FIONREAD, &waiting) != 0) return false;
        *count = static_cast<int>(waiting);
        return true;
    }

    int waitReadable(int64_t boundMs) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMsFor(boundMs));
        for (;;) {
            if (shut_) return -1;
            char byte = 0;
            int n = ::recv(socket_, &byte, 1, MSG_PEEK);
            if (n > 0) return 1;
            // A peer that closed leaves the socket readable with nothing to receive.
            if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return -1;
            int64_t left = msUntil(deadline);
            if (left <= 0) return 0;
            WaitOutcome outcome = waitForNetwork(std::min(kWaitSliceMs, left), /*parked=*/true);
            if (outcome == WaitOutcome::Woken) return -1;
        }
    }

    int peek(char* buffer, int count) override {
        if (shut_) return -1;
        int n = ::recv(socket_, buffer, count, MSG_PEEK);
        if (n >= 0) return n;
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }

    void shutdown() override {
        shut_ = true;
        SetEvent(wake_);
        ::shutdown(socket_, SD_BOTH);
    }

protected:
    // A send and a recv on two threads share the socket's one event, and one
    // of them may take the notification the other waits for: each waits in
    // short slices and looks at the socket again after each.
    static constexpr int64_t kWaitSliceMs = 50;

    static int64_t msUntil(std::chrono::steady_clock::time_point deadline) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    }

    // Waits for network events of the socket; the event is reset for the
    // next wait, the socket's state is what the next call finds. A parked
    // wait stands for a pause (waitParked).
    WaitOutcome waitForNetwork(int64_t timeoutRealMs, bool parked = false) {
        WaitOutcome outcome = parked ? waitParked(event_, wake_, timeoutRealMs)
                                     : waitWithWakeups(event_, wake_, timeoutRealMs);
        if (outcome == WaitOutcome::Ready) {
            WSANETWORKEVENTS events{};
            WSAEnumNetworkEvents(socket_, event_, &events);
            lastEvents_ = events;
        }
        return outcome;
    }

    // Connects and waits, up to timeoutRealMs, for the connection to be
    // made. 0 when connected, else the Winsock error.
    int connectTo(const sockaddr* address, int size, int64_t timeoutRealMs) {
        if (shut_) return WSAECANCELLED;
        if (::connect(socket_, address, size) == 0) return 0;
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutRealMs);
        for (;;) {
            int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                               .count();
            if (left <= 0) return WSAETIMEDOUT;
            WaitOutcome outcome = waitForNetwork(left);
            if (outcome == WaitOutcome::TimedOut) return WSAETIMEDOUT;
            if (outcome == WaitOutcome::Woken || shut_) return WSAECANCELLED;
            if (lastEvents_.lNetworkEvents & FD_CONNECT) return lastEvents_.iErrorCode[FD_CONNECT_BIT];
        }
    }

    SOCKET socket_;
    WSAEVENT event_;
    HANDLE wake_;
    WSANETWORKEVENTS lastEvents_{};
    std::atomic<bool> shut_{false};
};

// The first line of a small file, or the empty text.
std::string firstLineOf(const std::string& path) {
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char bytes[256];
    DWORD got = 0;
    BOOL read = ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    if (!read) return {};
    std::string line(bytes, got);
    line = line.substr(0, line.find_first_of("\r\n"));
    return line;
}

// An emulated device: a TCP connection to its listener on loopback.
class EmulatedTcpEndpoint final : public WinsockEndpoint {
public:
    EmulatedTcpEndpoint(std::string folder, SOCKET socket, WSAEVENT event, HANDLE wake)
        : WinsockEndpoint(socket, event, wake), folder_(std::move(folder)) {}

    bool connect(uint64_t btAddress) override {
        std::string entry = emulatedEntryPath(folder_, btAddress);
        std::string portText = firstLineOf(entry);
        char* end = nullptr;
        unsigned long port = std::strtoul(portText.c_str(), &end, 10);
        if (portText.empty() || *end != '\0' || port == 0 || port > 65535) return false;  // no such device in range
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connectTo(reinterpret_cast<sockaddr*>(&address), sizeof address, realMsFor(kConnectMs)) == 0;
    }

private:
    std::string folder_;
};

// A Bluetooth RFCOMM socket; the stack looks up the channel of the device's
// Serial Port service from the service class.
class BthEndpoint final : public WinsockEndpoint {
public:
    using WinsockEndpoint::WinsockEndpoint;

    bool connect(uint64_t btAddress) override {
        SOCKADDR_BTH address{};
        address.addressFamily = AF_BTH;
        address.btAddr = btAddress & 0xFFFFFFFFFFFFull;
        address.serviceClassId = SerialPortServiceClass_UUID;
        address.port = 0;
        int error = connectTo(reinterpret_cast<sockaddr*>(&address), sizeof address, realMsFor(kConnectMs));
        if (error != 0 && error != WSAECANCELLED)
            reportBluetoothProblem("connect: Serial Port service of " + btAddressText(btAddress) + ": " +
                                   errorText(static_cast<unsigned long>(error)));
        return error == 0;
    }
};

template <class Endpoint, class... Extra>
std::unique_ptr<RfcommEndpoint> createEndpoint(int family, int type, int protocol, Extra&&... extra) {
    if (!winsockReady()) return nullptr;
    SOCKET socket = ::socket(family, type, protocol);
    if (socket == INVALID_SOCKET) {
        if (family == AF_BTH)
            reportBluetoothProblem("cannot create an RFCOMM socket: " +
                                   errorText(static_cast<unsigned long>(WSAGetLastError())));
        return nullptr;
    }
    WSAEVENT event = WSACreateEvent();
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // WSAEventSelect also makes the socket non-blocking.
    if (event == WSA_INVALID_EVENT || !wake ||
        WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
        if (wake) CloseHandle(wake);
        closesocket(socket);
        return nullptr;
    }
    return std::make_unique<Endpoint>(std::forward<Extra>(extra)..., socket, event, wake);
}

}  // namespace

std::unique_ptr<RfcommEndpoint> createSystemEndpoint() {
    WindowsBluetoothChoice choice = windowsBluetooth();
    switch (choice.kind) {
        case WindowsBluetooth::EmulatedTcp:
            return createEndpoint<EmulatedTcpEndpoint>(AF_INET, SOCK_STREAM, IPPROTO_TCP, choice.folder);
        case WindowsBluetooth::Winsock:
            return createEndpoint<BthEndpoint>(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
        case WindowsBluetooth::None:
            break;
    }
    reportBluetoothProblem("GNSSLINK_BLUETOOTH=" + choice.setting + " names no backend: no socket is made");
    return nullptr;
}
