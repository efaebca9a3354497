// SPDX-License-Identifier: BSD-2-Clause
#include "byte_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::unique_ptr<ByteRecord> ByteRecord::create(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ByteRecord>(new ByteRecord(fd, path));
}

ByteRecord::~ByteRecord() {
    ::close(fd_);
}

void ByteRecord::write(std::string_view bytes) {
    while (!bytes.empty() && !failed_) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Said once, on standard error whatever the trace: a record with
            // a gap would mislead the test that reads it.
            std::fprintf(stderr, "gnssbox-sim: %s: %s; no more is recorded\n", path_.c_str(),
                         std::strerror(errno));
            failed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}
