#include "line_assembler.h"

void LineAssembler::feed(std::string_view bytes, const LineHandler& handler) {
    for (char c : bytes) {
        if (c != '\r' && c != '\n') {
            if (line_.size() < maxLine_) {
                line_ += c;
            } else {
                overlong_ = true;
            }
            continue;
        }
        if (overlong_) {
            handler({}, true);
        } else if (!line_.empty()) {
            handler(line_, false);
        }
        reset();
    }
}

void LineAssembler::reset() {
    line_.clear();
    overlong_ = false;
}
