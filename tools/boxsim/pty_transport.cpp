// SPDX-License-Identifier: BSD-2-Clause
// The cable: a pseudo-terminal whose slave side stands for the handheld's
// serial port. The box answers only at its own line speed: it reads the
// speed that the program on the slave side applied, and while that differs
// it throws away what arrives and sends nothing, as a receiver at another
// rate would hear only noise.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "event_log.h"
#include "output_queue.h"
#include "transport.h"

namespace {

// How often a pty nobody has open is checked for being opened again.
constexpr auto kReopenCheck = std::chrono::milliseconds(20);

speed_t speedFor(int baudRate) {
    switch (baudRate) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

class PtyTransport final : public Transport {
  public:
    PtyTransport(EventLoop& loop, const BoxOptions& box)
        : loop_(loop), box_(box), baudRate_(box.baudRate) {}

    ~PtyTransport() override {
        loop_.cancel(replugTimer_);
        loop_.cancel(reopenTimer_);
        if (master_ >= 0) {
            loop_.unwatch(master_);
            ::close(master_);
        }
        removeLink();
    }

    bool open(std::string* error) {
        linkMade_ = false;
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname(master_) == nullptr) {
            *error = std::string("cannot create a pty: ") + std::strerror(errno);
            return false;
        }
        slavePath_ = ptsname(master_);
        if (!prepareSlave(error) || !makeLink(error)) return false;
        // Nobody has the slave open yet: wait for the first open.
        waitForReopen();
        return true;
    }

    void send(std::string_view bytes) override {
        if (!listening()) return;
        output_.send(master_, bytes);
        updateEvents();
    }

    size_t pending() const override { return output_.size(); }

    void drop() override {
        logEvent("box %s: cable unplugged for %.0f ms", box_.name.c_str(), box_.replugMs);
        unplugged_ = true;
        output_.clear();
        if (box_.vanishOnDrop) {
            closeDevice();
        } else {
            updateEvents();
        }
        loop_.cancel(replugTimer_);
        replugTimer_ = loop_.after(box_.replugMs, [this] {
            replugTimer_ = kNoTimer;
            unplugged_ = false;
            if (master_ < 0) {
                std::string error;
                if (!open(&error)) {
                    logEvent("box %s: cannot bring the pty back: %s", box_.name.c_str(), error.c_str());
                    return;
                }
                logEvent("box %s: pty back as %s", box_.name.c_str(), slavePath_.c_str());
            }
            logEvent("box %s: cable plugged in", box_.name.c_str());
            if (events_.connected) events_.connected();
        });
    }

    void setBaudRate(int baudRate) override {
        logEvent("box %s: COM1 now at %d baud", box_.name.c_str(), baudRate);
        baudRate_ = baudRate;
    }

    std::string readyText() const override { return "pty " + slavePath_; }

  private:
    // The device goes away: the program on the slave side sees a hang-up.
    void closeDevice() {
        loop_.cancel(reopenTimer_);
        reopenTimer_ = kNoTimer;
        loop_.unwatch(master_);
        ::close(master_);
        master_ = -1;
        slaveOpen_ = false;
        removeLink();
        logEvent("box %s: pty %s gone", box_.name.c_str(), slavePath_.c_str());
    }

    // Raw mode, so that nothing is echoed back to the box, at a speed no box
    // uses: only a port that was set to the box's rate gets answers.
    bool prepareSlave(std::string* error) {
        const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        const bool ok = slave >= 0 && tcgetattr(slave, &settings) == 0;
        if (ok) {
            cfmakeraw(&settings);
            cfsetispeed(&settings, B1200);
            cfsetospeed(&settings, B1200);
        }
        const bool applied = ok && tcsetattr(slave, TCSANOW, &settings) == 0;
        if (slave >= 0) ::close(slave);
        if (!applied) *error = "cannot set up " + slavePath_ + ": " + std::strerror(errno);
        return applied;
    }

    bool makeLink(std::string* error) {
        if (box_.linkPath.empty()) return true;
        struct stat st {};
        if (lstat(box_.linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = box_.linkPath + " exists and is not a symlink";
                return false;
            }
            ::unlink(box_.linkPath.c_str());  // left by an earlier run
        }
        if (symlink(slavePath_.c_str(), box_.linkPath.c_str()) != 0) {
            *error = "cannot create " + box_.linkPath + ": " + std::strerror(errno);
            return false;
        }
        linkMade_ = true;
        return true;
    }

    // Removes the symlink only while it still names this box's pty.
    void removeLink() {
        if (!linkMade_) return;
        char target[PATH_MAX];
        const ssize_t n = readlink(box_.linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string_view(target, static_cast<size_t>(n)) == slavePath_) {
            ::unlink(box_.linkPath.c_str());
        }
    }

    bool rateMatches() const {
        termios settings{};
        return tcgetattr(master_, &settings) == 0 && cfgetospeed(&settings) == speedFor(baudRate_);
    }

    bool listening() const { return slaveOpen_ && !unplugged_ && rateMatches(); }

    void updateEvents() {
        if (slaveOpen_) loop_.setEvents(master_, output_.pending() ? POLLIN | POLLOUT : POLLIN);
    }

    void onMasterEvents(short revents) {
        if (revents & POLLIN) readInput();
        if (revents & POLLOUT) {
            if (output_.flush(master_) == OutputQueue::Result::Failed) output_.clear();
            if (events_.drained) events_.drained();
        }
        if (revents & (POLLHUP | POLLERR)) {
            // The last holder of the slave closed it; the master would poll
            // as hung up for ever, so it is checked on a timer instead.
            logEvent("box %s: pty closed by the peer", box_.name.c_str());
            waitForReopen();
            return;
        }
        updateEvents();
    }

    void readInput() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::string_view bytes(buffer, static_cast<size_t>(n));
            if (unplugged_) continue;
            if (!rateMatches()) {
                logEvent("box %s: %zd bytes at the wrong line speed discarded", box_.name.c_str(),
                         n);
                continue;
            }
            if (events_.received) events_.received(bytes);
        }
    }

    void waitForReopen() {
        slaveOpen_ = false;
        output_.clear();
        loop_.unwatch(master_);
        reopenTimer_ = loop_.at(Clock::now() + kReopenCheck, [this] { checkReopened(); });
    }

    void checkReopened() {
        reopenTimer_ = kNoTimer;
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 0) >= 0 && !(fd.revents & POLLHUP)) {
            slaveOpen_ = true;
            logEvent("box %s: pty opened", box_.name.c_str());
            loop_.watch(master_, POLLIN, [this](short revents) { onMasterEvents(revents); });
            if (events_.connected) events_.connected();
            return;
        }
        reopenTimer_ = loop_.at(Clock::now() + kReopenCheck, [this] { checkReopened(); });
    }

    EventLoop& loop_;
    const BoxOptions box_;
    int baudRate_;
    int master_ = -1;
    std::string slavePath_;
    bool linkMade_ = false;
    bool slaveOpen_ = false;
    bool unplugged_ = false;
    TimerId replugTimer_ = kNoTimer;
    TimerId reopenTimer_ = kNoTimer;
    OutputQueue output_;
};

}  // namespace

std::unique_ptr<Transport> openPtyTransport(EventLoop& loop, const BoxOptions& box,
                                            std::string* error) {
    auto transport = std::make_unique<PtyTransport>(loop, box);
    if (!transport->open(error)) return nullptr;
    return transport;
}
