// SPDX-License-Identifier: BSD-2-Clause
#include "output_queue.h"

#include <unistd.h>

#include <cerrno>

// Appends behind whatever still waits and only then writes, so bytes leave in the order they were
// sent.
OutputQueue::Result OutputQueue::send(int fd, std::string_view text) {
    queued_.append(text);
    return flush(fd);
}

OutputQueue::Result OutputQueue::flush(int fd) {
    while (!queued_.empty()) {
        const ssize_t written = ::write(fd, queued_.data(), queued_.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // A full descriptor counts as success: the unwritten rest stays queued for a later
            // flush.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::Ok;
            queued_.clear();
            return Result::Failed;
        }
        queued_.erase(0, static_cast<size_t>(written));
    }
    return Result::Ok;
}
