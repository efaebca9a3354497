// Cuts the byte stream of a link into command lines. A carriage return or a
// line feed ends a line; empty lines (the library's "\r\n" keep-alive) are
// skipped. A line longer than the limit is discarded up to its end and
// reported as overlong.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class LineAssembler {
  public:
    using LineHandler = std::function<void(std::string_view line, bool overlong)>;

    explicit LineAssembler(size_t maxLine) : maxLine_(maxLine) {}

    void feed(std::string_view bytes, const LineHandler& handler);
    void reset();

  private:
    size_t maxLine_;
    std::string line_;
    bool overlong_ = false;
};
