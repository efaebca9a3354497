// SPDX-License-Identifier: BSD-2-Clause
#include "line_assembler.h"

size_t LineAssembler::feed(std::string_view bytes, const LineHandler& handler) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            if (line_.size() < maxLine_) {
                line_ += c;
            } else {
                overlong_ = true;
            }
            continue;
        }
        bool stop = false;
        if (overlong_) {
            reset();
            stop = handler({}, true);
        } else if (!line_.empty()) {
            // Moved to a local first: the handler may call reset(), as the modem does when a
            // command starts data mode, and the line must outlive that.
            const std::string line = std::move(line_);
            reset();
            stop = handler(line, false);
        }
        reset();
        // The terminator counts as taken: a stop after "AT\rxyz" returns 3 and leaves "xyz" to the
        // caller.
        if (stop) return i + 1;
    }
    return bytes.size();
}

void LineAssembler::reset() {
    line_.clear();
    overlong_ = false;
}
