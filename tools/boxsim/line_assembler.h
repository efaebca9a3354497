// SPDX-License-Identifier: BSD-2-Clause
// Cuts the byte stream of a link into command lines. A carriage return or a
// line feed ends a line; empty lines (the library's "\r\n" keep-alive) are
// skipped. A line longer than the limit is discarded up to its end and
// reported as overlong. The handler may stop the feed after a line (a box
// command that hands the rest of the bytes to another channel).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class LineAssembler {
  public:
    // Returns true to stop after this line.
    using LineHandler = std::function<bool(std::string_view line, bool overlong)>;

    explicit LineAssembler(size_t maxLine) : maxLine_(maxLine) {}

    // The number of bytes taken: all of them unless the handler stopped.
    size_t feed(std::string_view bytes, const LineHandler& handler);
    void reset();

  private:
    size_t maxLine_;
    std::string line_;
    bool overlong_ = false;
};
