// SPDX-License-Identifier: BSD-2-Clause
#include "sequence_scanner.h"

#include <utility>

// Grows held_ byte by byte and compares it with the sequences, moving its first byte to the output
// whenever no sequence can start with it. Plain bytes are delivered before a match is reported,
// which keeps stream order. After a stop, the caller must pass the remaining bytes again. With
// "AAB" sought, "AAAB" releases one "A" and then matches.
size_t SequenceScanner::scan(std::string_view bytes, const Plain& plain, const Found& found) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        held_ += bytes[i];
        // Shift bytes out of the held text until it is a sequence or the
        // beginning of one again.
        while (!held_.empty()) {
            bool prefix = false;
            size_t whole = sequences_.size();
            for (size_t k = 0; k < sequences_.size(); ++k) {
                if (sequences_[k] == held_) whole = k;
                if (sequences_[k].starts_with(held_)) prefix = true;
            }
            if (whole < sequences_.size()) {
                held_.clear();
                if (!out.empty()) plain(out);
                out.clear();
                if (found(whole)) return i + 1;
                break;
            }
            if (prefix) break;
            out += held_[0];
            held_.erase(0, 1);
        }
    }
    if (!out.empty()) plain(out);
    return bytes.size();
}

std::string SequenceScanner::takeHeld() {
    return std::exchange(held_, {});
}
