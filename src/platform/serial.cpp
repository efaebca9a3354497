// SPDX-License-Identifier: BSD-2-Clause
// The serial port ("COM1:") on termios: the device file GNSSLINK_COM1 names.
// The handles and calls are every system's (serial_ports.cpp).
#include "platform/serial.h"
#include "platform/serial_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"

namespace {

speed_t speedFor(uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

uint32_t baudFor(speed_t speed) {
    for (uint32_t baud : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        if (speedFor(baud) == speed) return baud;
    }
    return 0;
}

int openLineFd(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// An open descriptor of the line. It is closed when its last user lets it
// go, so that a call still polling it never reaches a reused number.
struct OpenLine {
    explicit OpenLine(int fd) : fd(fd) {}
    ~OpenLine() { close(fd); }
    OpenLine(const OpenLine&) = delete;
    OpenLine& operator=(const OpenLine&) = delete;
    const int fd;
};

// Errors that mean the device itself has gone (a USB adapter pulled out, a
// pty whose other side closed), not a bad call.
bool deviceGone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

void setModemLine(int fd, int line, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); }

bool applyLineSettings(int fd, const SerialSettings& s) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    speed_t speed = speedFor(s.baudRate);
    if (speed == B0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | (s.byteSize == 7 ? CS7 : CS8);
    if (s.parity != 0) tio.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    if (s.outxCtsFlow) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (s.parityCheck) tio.c_iflag |= INPCK;
    if (s.outX) tio.c_iflag |= IXON;
    if (s.inX) tio.c_iflag |= IXOFF;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    // Modem lines: a pty has none, so their result does not count.
    setModemLine(fd, TIOCM_DTR, s.dtrControl != 0);
    setModemLine(fd, TIOCM_RTS, s.rtsControl != 0);
    return true;
}

// A serial line on termios. The descriptor is non-blocking; waits are polls
// that a shutdown or a worker's stop request ends. When the device goes away
// (an error such as EIO or ENODEV, or a hang-up), the line is closed and
// every later call first tries to open the same device path again, with the
// settings last applied: a USB adapter that is plugged back in works again.
// Meanwhile reads wait out their time-out like a quiet line and writes fail.
class TermiosDevice final : public SerialDevice {
public:
    TermiosDevice(std::string path, int fd, int wakeFd)
        : path_(std::move(path)), line_(std::make_shared<OpenLine>(fd)), wakeFd_(wakeFd) {}
    ~TermiosDevice() override { close(wakeFd_); }

    bool getSettings(SerialSettings* settings) override {
        auto line = currentLine();
        termios tio{};
        if (!line || tcgetattr(line->fd, &tio) != 0) return false;
        settings->baudRate = baudFor(cfgetospeed(&tio));
        settings->byteSize = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
        settings->parity = !(tio.c_cflag & PARENB) ? 0 : (tio.c_cflag & PARODD) ? 1 : 2;
        settings->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
        settings->parityCheck = tio.c_iflag & INPCK;
        settings->outxCtsFlow = tio.c_cflag & CRTSCTS;
        settings->outX = tio.c_iflag & IXON;
        settings->inX = tio.c_iflag & IXOFF;
        return true;
    }

    bool applySettings(const SerialSettings& s) override {
        {
            LibraryLock lock(mutex_);
            settings_ = s;
            hasSettings_ = true;
        }
        auto line = currentLine();
        if (!line) return false;
        if (applyLineSettings(line->fd, s)) return true;
        if (deviceGone(errno)) dropLine(line);
        return false;
    }

    bool setTimeouts(const SerialTimeouts& timeouts) override {
        LibraryLock lock(mutex_);
        timeouts_ = timeouts;
        return true;
    }

    // Waits until count bytes arrived or the total time-out passed, like the
    // handheld's port: the result is whatever arrived.
    int read(char* buffer, int count) override {
        SerialTimeouts timeouts = currentTimeouts();
        int64_t totalMs = int64_t(timeouts.readTotalConstant) +
                          int64_t(timeouts.readTotalMultiplier) * count;
        bool limited = totalMs > 0 || timeouts.readInterval != 0;
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(realMsFor(totalMs));
        auto line = currentLine();
        if (!line) {
            if (shut_) return -1;
            // Nothing can arrive from a device that is not there.
            waitForStopOrTimeout(realMsFor(limited ? totalMs : kGoneReadMs));
            return 0;
        }
        int got = 0;
        while (got < count) {
            ssize_t n = ::read(line->fd, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                if (deviceGone(errno)) dropLine(line);
                return got > 0 ? got : -1;
            }
            if (shut_) return got > 0 ? got : -1;
            int64_t wait = -1;
            if (limited) {
                wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
                if (wait <= 0) break;
            }
            int revents = pollWithWakeups(line->fd, POLLIN, wakeFd_, wait);
            if (revents < 0) return got > 0 ? got : -1;
            if (revents == 0) break;
            if (revents & POLLNVAL) return got > 0 ? got : -1;
            if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) {
                // The device hung up: it is opened again at the next call;
                // until then nothing arrives, as on a quiet line.
                dropLine(line);
                waitForStopOrTimeout(std::max<int64_t>(wait, 0));
                break;
            }
        }
        return got;
    }

    // A pause of a wait for a reply: ends when bytes are there to read. A
    // hang-up is readable too, with nothing to read: it is slept out.
    int waitReadable(int64_t boundMs) override {
        if (shut_) return -1;
        auto line = currentLine();
        if (!line) return -1;
        int revents = pollParked(line->fd, POLLIN, wakeFd_, realMsFor(boundMs));
        if (revents == 0) return 0;
        int waiting = 0;
        if (revents < 0 || !(revents & POLLIN) || ioctl(line->fd, FIONREAD, &waiting) != 0 ||
            waiting == 0)
            return -1;
        return 1;
    }

    int readWaiting(char* buffer, int count) override {
        auto line = currentLine();
        if (!line) return shut_ ? -1 : 0;
        ssize_t n = ::read(line->fd, buffer, count);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EAGAIN || errno == EINTR) return 0;
        if (deviceGone(errno)) dropLine(line);
        return -1;
    }

    // One write of what the line takes now, waiting while it takes nothing
    // (flow control, a full buffer) up to kWriteStallMs.
    int write(const char* data, int count) override {
        auto line = currentLine();
        if (!line) return -1;
        // A line that stalled the last write and still takes nothing is not
        // waited out again.
        if (stalled_ && !takesBytesNow(line->fd)) return -1;
        stalled_ = false;
        for (;;) {
            if (shut_) return -1;
            ssize_t n = ::write(line->fd, data, count);
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                if (deviceGone(errno)) dropLine(line);
                return -1;
            }
            int revents = pollWithWakeups(line->fd, POLLOUT, wakeFd_, realMsFor(kWriteStallMs));
            if (revents == 0) stalled_ = true;
            if (revents <= 0 || (revents & (POLLERR | POLLNVAL))) return -1;
            if ((revents & POLLHUP) && !(revents & POLLOUT)) {
                dropLine(line);
                return -1;
            }
        }
    }

    bool purgeReceive() override {
        auto line = currentLine();
        return line && tcflush(line->fd, TCIFLUSH) == 0;
    }

    bool lineDown() override {
        auto line = currentLine();
        if (!line) return !shut_;
        pollfd check{line->fd, 0, 0};  // hang-up and error are always reported
        if (poll(&check, 1, 0) <= 0 || !(check.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
        dropLine(line);
        return true;
    }

    void shutdown() override {
        shut_ = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

private:
    static bool takesBytesNow(int fd) {
        pollfd check{fd, POLLOUT, 0};
        return poll(&check, 1, 0) > 0 && (check.revents & POLLOUT);
    }

    // Reads of a device that has gone, without a time-out of their own.
    static constexpr int64_t kGoneReadMs = 500;

    SerialTimeouts currentTimeouts() {
        LibraryLock lock(mutex_);
        return timeouts_;
    }

    // The open line; when the device had gone, the device path opened again
    // with the settings last applied. nullptr while it is not there.
    std::shared_ptr<OpenLine> currentLine() {
        LibraryLock lock(mutex_);
        if (line_ || shut_) return line_;
        int fd = openLineFd(path_);
        if (fd < 0) return nullptr;
        auto line = std::make_shared<OpenLine>(fd);
        if (hasSettings_ && !applyLineSettings(fd, settings_)) return nullptr;
        line_ = line;
        return line_;
    }

    // The device has gone: the line closes once no call uses it any more.
    void dropLine(const std::shared_ptr<OpenLine>& line) {
        LibraryLock lock(mutex_);
        if (line_ == line) line_.reset();
    }

    const std::string path_;
    LibraryMutex mutex_;
    std::shared_ptr<OpenLine> line_ GUARDED_BY(mutex_);
    SerialSettings settings_ GUARDED_BY(mutex_);
    bool hasSettings_ GUARDED_BY(mutex_) = false;
    SerialTimeouts timeouts_ GUARDED_BY(mutex_);
    int wakeFd_;
    std::atomic<bool> shut_{false};
    std::atomic<bool> stalled_{false};  // the last write stalled out
};

}  // namespace

std::unique_ptr<SerialDevice> openSystemSerialPort(const char* portName) {
    // The handheld has one port, "COM1:"; its device file is a setting.
    if (std::string(portName) != "COM1:") return nullptr;
    std::string path = platformSetting("GNSSLINK_COM1", "/dev/ttyS0");
    int fd = openLineFd(path);
    if (fd < 0) {
        logEvent(LogLevel::Warning, "serial",
                 "COM1: the device " + path + " (GNSSLINK_COM1) cannot be opened: " + std::strerror(errno) +
                     "; receivers on cable stay unreachable");
        return nullptr;
    }
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<TermiosDevice>(std::move(path), fd, wakeFd);
}
