// SPDX-License-Identifier: BSD-2-Clause
// The serial port ("COM1:") on the Windows communications API: the port
// named by GNSSLINK_COM1 (default COM1), opened for overlapped I/O so that
// every read and write is a wait on events that a close or a stop ends
// (CancelIoEx then takes the request back). Settings go through the DCB,
// time-outs through COMMTIMEOUTS, both as the port's own. The handles and
// calls are every system's (serial_ports.cpp).
#include "platform/serial.h"
#include "platform/serial_ports.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/threads.h"
#include "platform/win32/text_win.h"
#include "platform/win32/wait.h"

namespace {

// The device path of a port name: "COM12" and the like through the device
// name space, which also reaches ports above COM9.
std::wstring devicePathOf(const std::string& port) {
    if (port.rfind("\\\\", 0) == 0) return widePath(port);
    return L"\\\\.\\" + widePath(port);
}

DWORD realTimeout(uint32_t libraryMs) {
    return libraryMs == 0 ? 0 : static_cast<DWORD>(realMsFor(libraryMs));
}

// One overlapped request: an event of its own, waited on together with the
// port's wake event and the worker's stop. Woken: the request is cancelled
// and what it had done by then counts.
class Request {
public:
    Request() { overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Request() {
        if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    bool ok() const { return overlapped_.hEvent != nullptr; }
    OVERLAPPED* overlapped() { return &overlapped_; }

    // The bytes the request moved, after started (the result of ReadFile or
    // WriteFile); -1 when it failed or was woken with nothing done.
    int finish(HANDLE port, BOOL started, HANDLE wake, int64_t timeoutRealMs, bool* woken) {
        *woken = false;
        DWORD done = 0;
        if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
        WaitOutcome outcome = waitWithWakeups(overlapped_.hEvent, wake, timeoutRealMs);
        if (outcome != WaitOutcome::Ready) {
            *woken = outcome == WaitOutcome::Woken;
            CancelIoEx(port, &overlapped_);
        }
        if (!GetOverlappedResult(port, &overlapped_, &done, TRUE) && done == 0)
            return GetLastError() == ERROR_OPERATION_ABORTED && outcome == WaitOutcome::TimedOut ? 0 : -1;
        return static_cast<int>(done);
    }

private:
    OVERLAPPED overlapped_{};
};

class CommPort final : public SerialDevice {
public:
    CommPort(HANDLE port, HANDLE wake) : port_(port), wake_(wake) {}
    ~CommPort() override {
        CloseHandle(port_);
        CloseHandle(wake_);
    }

    bool getSettings(SerialSettings* s) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb)) return false;
        s->baudRate = dcb.BaudRate;
        s->byteSize = dcb.ByteSize;
        s->parity = dcb.Parity == ODDPARITY ? 1 : dcb.Parity == EVENPARITY ? 2 : 0;
        s->stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 0;
        s->parityCheck = dcb.fParity;
        s->outxCtsFlow = dcb.fOutxCtsFlow;
        s->outxDsrFlow = dcb.fOutxDsrFlow;
        s->dtrControl = dcb.fDtrControl == DTR_CONTROL_ENABLE ? 1 : 0;
        s->dsrSensitivity = dcb.fDsrSensitivity;
        s->outX = dcb.fOutX;
        s->inX = dcb.fInX;
        s->rtsControl = dcb.fRtsControl == RTS_CONTROL_ENABLE ? 1 : 0;
        s->abortOnError = dcb.fAbortOnError;
        return true;
    }

    bool applySettings(const SerialSettings& s) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb)) return false;
        dcb.BaudRate = s.baudRate;
        dcb.fBinary = TRUE;
        dcb.ByteSize = s.byteSize == 7 ? 7 : 8;
        dcb.Parity = s.parity == 1 ? ODDPARITY : s.parity == 2 ? EVENPARITY : NOPARITY;
        dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fParity = s.parityCheck;
        dcb.fOutxCtsFlow = s.outxCtsFlow;
        dcb.fOutxDsrFlow = s.outxDsrFlow;
        dcb.fDtrControl = s.dtrControl ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = s.dsrSensitivity;
        dcb.fOutX = s.outX;
        dcb.fInX = s.inX;
        dcb.fRtsControl = s.rtsControl ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = s.abortOnError;
        return SetCommState(port_, &dcb);
    }

    // The port's own time-outs, on the library clock's scale.
    bool setTimeouts(const SerialTimeouts& t) override {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = t.readInterval == MAXDWORD ? MAXDWORD : realTimeout(t.readInterval);
        timeouts.ReadTotalTimeoutMultiplier = realTimeout(t.readTotalMultiplier);
        timeouts.ReadTotalTimeoutConstant = realTimeout(t.readTotalConstant);
        timeouts.WriteTotalTimeoutMultiplier = realTimeout(t.writeTotalMultiplier);
        timeouts.WriteTotalTimeoutConstant = realTimeout(t.writeTotalConstant);
        return SetCommTimeouts(port_, &timeouts);
    }

    // Ends when count bytes arrived or the port's time-out passed, with what
    // arrived (possibly nothing).
    int read(char* buffer, int count) override {
        if (shut_) return -1;
        Request request;
        if (!request.ok()) return -1;
        bool woken = false;
        BOOL started = ReadFile(port_, buffer, static_cast<DWORD>(count), nullptr, request.overlapped());
        int got = request.finish(port_, started, wake_, -1, &woken);
        if (woken) return got > 0 ? got : -1;
        return got;
    }

    // One write of what the port takes, bounded by kWriteStallMs.
    int write(const char* data, int count) override {
        if (shut_) return -1;
        Request request;
        if (!request.ok()) return -1;
        bool woken = false;
        BOOL started = WriteFile(port_, data, static_cast<DWORD>(count), nullptr, request.overlapped());
        int put = request.finish(port_, started, wake_, realMsFor(kWriteStallMs), &woken);
        return put > 0 ? put : -1;
    }

    bool purgeReceive() override { return !shut_ && PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT); }

    // A port whose device went away (a USB adapter pulled out) fails every
    // call, this one too; line errors (a frame error while the speed is
    // probed) are no failure of the line.
    bool lineDown() override {
        DWORD errors = 0;
        COMSTAT status{};
        return !ClearCommError(port_, &errors, &status);
    }

    void shutdown() override {
        shut_ = true;
        SetEvent(wake_);
    }

private:
    HANDLE port_;
    HANDLE wake_;
    std::atomic<bool> shut_{false};
};

}  // namespace

std::unique_ptr<SerialDevice> openSystemSerialPort(const char* portName) {
    // The handheld has one port, "COM1:"; which port stands for it is a setting.
    if (std::string(portName) != "COM1:") return nullptr;
    std::string port = platformSetting("GNSSLINK_COM1", "COM1");
    HANDLE handle = CreateFileW(devicePathOf(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        logEvent(LogLevel::Warning, "serial",
                 "COM1: the port " + port + " (GNSSLINK_COM1) cannot be opened: " + errorText(GetLastError()) +
                     "; receivers on cable stay unreachable");
        return nullptr;
    }
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<CommPort>(handle, wake);
}
