// SPDX-License-Identifier: BSD-2-Clause
// Finds a few fixed byte sequences in a stream and passes every other byte
// through: the box's channel commands on the modem's line. Bytes that could still begin a sequence are held
// until the next bytes decide; the owner may release them (holding, takeHeld)
// when nothing more comes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SequenceScanner {
  public:
    // The bytes between the sequences, in order.
    using Plain = std::function<void(std::string_view bytes)>;
    // Sequence number index was found; returns true to stop after it.
    using Found = std::function<bool(size_t index)>;

    explicit SequenceScanner(std::vector<std::string> sequences)
        : sequences_(std::move(sequences)) {}

    // The number of bytes taken: all of them unless found stopped.
    size_t scan(std::string_view bytes, const Plain& plain, const Found& found);
    bool holding() const { return !held_.empty(); }
    std::string takeHeld();
    void reset() { held_.clear(); }

  private:
    std::vector<std::string> sequences_;
    std::string held_;
};
