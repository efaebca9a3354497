// SPDX-License-Identifier: BSD-2-Clause
// A file that receives a copy of every byte a port receives, in order and
// unchanged, written at once so that a test can read it while the box runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class ByteRecord {
  public:
    // The file is created or emptied; nullptr with a message in error when
    // it cannot be.
    static std::unique_ptr<ByteRecord> create(const std::string& path, std::string* error);
    ~ByteRecord();
    ByteRecord(const ByteRecord&) = delete;
    ByteRecord& operator=(const ByteRecord&) = delete;

    void write(std::string_view bytes);

  private:
    ByteRecord(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    bool failed_ = false;
};
