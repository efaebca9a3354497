#include "platform/serial.h"
#include "platform/test_support.h"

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
#include "platform/handle_table.h"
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

// A serial line on termios. The descriptor is non-blocking; waits are polls
// that a shutdown or a worker's stop request ends.
class TermiosDevice final : public SerialDevice {
public:
    TermiosDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
    ~TermiosDevice() override {
        close(fd_);
        close(wakeFd_);
    }

    bool getSettings(SerialSettings* settings) override {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0) return false;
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
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0) return false;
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
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
        // Modem lines: a pty has none, so their result does not count.
        setModemLine(TIOCM_DTR, s.dtrControl != 0);
        setModemLine(TIOCM_RTS, s.rtsControl != 0);
        return true;
    }

    bool setTimeouts(const SerialTimeouts& timeouts) override {
        std::lock_guard lock(mutex_);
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
        int got = 0;
        while (got < count) {
            ssize_t n = ::read(fd_, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return got > 0 ? got : -1;
            if (shut_) return got > 0 ? got : -1;
            int64_t wait = -1;
            if (limited) {
                wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
                if (wait <= 0) break;
            }
            int revents = pollWithWakeups(fd_, POLLIN, wakeFd_, wait);
            if (revents < 0) return got > 0 ? got : -1;
            if (revents == 0) break;
            if (revents & (POLLERR | POLLNVAL)) return got > 0 ? got : -1;
            if ((revents & POLLHUP) && !(revents & POLLIN)) {
                // The other side is gone for now (a pty with no process on it):
                // nothing arrives, so wait out the time-out like a quiet line.
                waitForStopOrTimeout(std::max<int64_t>(wait, 0));
                break;
            }
        }
        return got;
    }

    int write(const char* data, int count) override {
        int done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, data + done, count - done);
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return done > 0 ? done : -1;
            if (shut_) return -1;
            int revents = pollWithWakeups(fd_, POLLOUT, wakeFd_, -1);
            if (revents < 0 || (revents & (POLLERR | POLLNVAL))) return done > 0 ? done : -1;
        }
        return done;
    }

    bool purgeReceive() override { return tcflush(fd_, TCIFLUSH) == 0; }

    void shutdown() override {
        shut_ = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

private:
    void setModemLine(int line, bool on) { ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line); }
    SerialTimeouts currentTimeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

    int fd_;
    int wakeFd_;
    std::atomic<bool> shut_{false};
    std::mutex mutex_;
    SerialTimeouts timeouts_;
};

std::unique_ptr<SerialDevice> openTermios(const char* portName) {
    // The handheld has one port, "COM1:"; its device file is a setting.
    if (std::string(portName) != "COM1:") return nullptr;
    std::string path = platformSetting("GNSSLINK_COM1", "/dev/ttyS0");
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    return std::make_unique<TermiosDevice>(fd, wakeFd);
}

HandleTable<SerialDevice> ports;
std::mutex openerMutex;
SerialOpener opener;

}  // namespace

void setSerialOpener(SerialOpener replacement) {
    std::lock_guard lock(openerMutex);
    opener = std::move(replacement);
}

SerialHandle serialOpen(const char* portName) {
    checkpoint();
    SerialOpener open;
    {
        std::lock_guard lock(openerMutex);
        open = opener;
    }
    std::unique_ptr<SerialDevice> device = open ? open(portName) : openTermios(portName);
    if (!device) return kNoSerial;
    return ports.add(std::shared_ptr<SerialDevice>(std::move(device)));
}

bool serialGetSettings(SerialHandle port, SerialSettings* settings) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.getSettings(settings); });
}

bool serialApplySettings(SerialHandle port, const SerialSettings& settings) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.applySettings(settings); });
}

bool serialSetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.setTimeouts(timeouts); });
}

int serialRead(SerialHandle port, char* buffer, int count) {
    return ports.callWith(port, -1, [&](SerialDevice& d) { return d.read(buffer, count); });
}

int serialWrite(SerialHandle port, const char* data, int count) {
    return ports.callWith(port, -1, [&](SerialDevice& d) { return d.write(data, count); });
}

bool serialPurgeReceive(SerialHandle port) {
    return ports.callWith(port, false, [&](SerialDevice& d) { return d.purgeReceive(); });
}

void serialClose(SerialHandle port) {
    if (auto device = ports.remove(port)) device->shutdown();
}
