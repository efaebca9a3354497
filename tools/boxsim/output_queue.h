// SPDX-License-Identifier: BSD-2-Clause
// Bytes on their way to a non-blocking descriptor. What the descriptor does
// not take at once waits for the next flush; nothing is ever dropped here:
// the writers bound what they queue (the modem stops reading from its
// caster, the receiver drops whole sentences while its port buffer is full).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class OutputQueue {
  public:
    enum class Result { Ok, Failed };
    // Failed: the descriptor reported an error (the peer has gone).
    Result send(int fd, std::string_view text);
    Result flush(int fd);
    bool pending() const { return !queued_.empty(); }
    size_t size() const { return queued_.size(); }
    void clear() { queued_.clear(); }

  private:
    std::string queued_;
};
