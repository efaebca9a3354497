// SPDX-License-Identifier: BSD-2-Clause
// The script front end's files on POSIX: open(2) with flags that refuse
// what could block or lead elsewhere, then a check of what was opened.
#include "platform/ui/script_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// O_NONBLOCK: opening a FIFO does not wait for its other end; O_NOFOLLOW: no
// link is followed.
constexpr int kSafeOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

std::string readScriptFile(const std::string& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | kSafeOpenFlags);
    if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "is not a regular file";
    } else if (info.st_size > static_cast<off_t>(kMaxScriptBytes)) {
        problem = "is larger than 1 MB";
    } else {
        // One byte more than the size: a file that grew meanwhile is refused.
        text.resize(static_cast<size_t>(info.st_size) + 1);
        ssize_t got;
        do {
            got = ::read(fd, text.data(), text.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
        } else if (got > info.st_size) {
            problem = "changed while it was read";
        } else {
            text.resize(static_cast<size_t>(got));
        }
    }
    ::close(fd);
    if (!problem.empty()) text.clear();
    return problem;
}

FILE* openTranscript(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | kSafeOpenFlags, 0600);
    if (fd < 0) {
        why = std::string("cannot be written: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "is not a regular file; no transcript is written";
        ::close(fd);
        return nullptr;
    }
    // Emptied only now that it is known to be a regular file.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        why = std::string("cannot be written: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        why = std::string("cannot be written: ") + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool scriptFileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
