// Bytes on their way to a non-blocking descriptor. What the descriptor does
// not take at once waits for the next flush; a text that would overflow the
// queue is dropped whole, so a peer that stops reading loses whole sentences,
// never parts of one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class OutputQueue {
  public:
    explicit OutputQueue(size_t capacity) : capacity_(capacity) {}

    enum class Result { Ok, Dropped, Failed };
    // Failed: the descriptor reported an error (the peer has gone).
    Result send(int fd, std::string_view text);
    Result flush(int fd);
    bool pending() const { return !queued_.empty(); }
    void clear() { queued_.clear(); }

  private:
    size_t capacity_;
    std::string queued_;
};
