// SPDX-License-Identifier: BSD-2-Clause
#include "console_log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace {

// Collects log lines from any thread behind one mutex, keeps the newest in memory and mirrors each
// to the file once one is open. Standard error is redirected into a pipe whose reader thread
// splits the bytes into lines and feeds them to the same log, so that log must outlive the
// capture. A file can also be followed by offset, its lines handed out only once their newline has
// arrived.
constexpr size_t kKeptLines = 500;

std::string clockNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

ConsoleLog::~ConsoleLog() {
    if (file_) std::fclose(file_);
}

bool ConsoleLog::openFile(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_) error = path + ": " + std::strerror(errno);
    return file_ != nullptr;
}

void ConsoleLog::add(const std::string& source, const std::string& text, bool alarm) {
    std::string line = clockNow() + " " + source + ": " + (alarm ? "ALARM " : "") + text;
    std::lock_guard lock(mutex_);
    lines_.push_back({line, alarm});
    if (alarm) {
        ++alarms_;
        latestAlarm_ = line;
    }
    if (lines_.size() > kKeptLines) lines_.pop_front();
    // Must follow the trim above: takeNew() steps back unseen_ lines from the end, so it may not
    // exceed what is kept. With 500 kept and 500 unseen, one more gives min(501, 500) = 500.
    unseen_ = std::min(unseen_ + 1, lines_.size());
    if (file_) {
        std::fprintf(file_, "%s\n", line.c_str());
        std::fflush(file_);
    }
}

std::vector<LogLine> ConsoleLog::latest(size_t count) const {
    std::lock_guard lock(mutex_);
    size_t first = lines_.size() > count ? lines_.size() - count : 0;
    return {lines_.begin() + static_cast<long>(first), lines_.end()};
}

std::pair<size_t, std::string> ConsoleLog::latestAlarm() const {
    std::lock_guard lock(mutex_);
    return {alarms_, latestAlarm_};
}

std::vector<std::string> ConsoleLog::takeNew() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto line = lines_.end() - static_cast<long>(unseen_); line != lines_.end(); ++line)
        out.push_back(line->text);
    unseen_ = 0;
    return out;
}

StderrCapture::StderrCapture(ConsoleLog& log, const std::string& source,
                             std::function<bool(const std::string&)> observe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The copy is numbered 3 or higher, clear of the standard descriptors, and must be taken
    // before dup2 replaces standard error.
    original_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(fds[1], STDERR_FILENO);
    // Standard error is now this process's only write end, so putting the original back can end
    // the pipe.
    close(fds[1]);
    readEnd_ = fds[0];
    // poll() ignores negative descriptors, so without a stop pipe only the data pipe can wake the
    // reader.
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    reader_ = std::thread([this, &log, source, observe = std::move(observe)] {
        auto take = [&](const std::string& line) {
            if (!observe || observe(line)) log.add(source, line);
        };
        std::string partial;
        char buffer[1024];
        // A child that inherited standard error may keep the pipe open after
        // the console gave it back, so the end is also told by stop_.
        for (;;) {
            pollfd p[2] = {{readEnd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno == EINTR) continue;
            if (!(p[0].revents & (POLLIN | POLLHUP))) break;
            ssize_t n = read(readEnd_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                take(partial.substr(0, end));
            if (p[1].revents) break;
        }
        if (!partial.empty()) take(partial);
    });
}

StderrCapture::~StderrCapture() {
    if (original_ < 0) return;
    // The pipe's last writer goes, so the reader sees its end.
    dup2(original_, STDERR_FILENO);
    close(original_);
    if (stop_[1] >= 0) close(stop_[1]);
    // The thread still uses readEnd_ and stop_[0], so both stay open until it has ended.
    reader_.join();
    close(readEnd_);
    if (stop_[0] >= 0) close(stop_[0]);
}

std::vector<std::string> FileTail::newLines() {
    std::lock_guard lock(mutex_);
    std::ifstream file(path_, std::ios::binary);
    std::vector<std::string> out;
    if (!file || !file.seekg(offset_)) return out;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Counts the bytes of an unfinished line too, since partial_ holds them: "ab\ncd" moves the
    // offset by 5 and returns "ab", and a later "e\n" completes "cde".
    offset_ += static_cast<long>(text.size());
    partial_ += text;
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1))
        out.push_back(partial_.substr(0, end));
    return out;
}
