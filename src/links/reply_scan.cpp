// SPDX-License-Identifier: BSD-2-Clause
#include "links/reply_scan.h"

#include <algorithm>

namespace {

// Works through replies one byte at a time: the filter holds back or drops unsolicited lines, and
// the matcher advances on the bytes it is fed. Both keep their progress in the caller's struct, so
// a text or line split across reads is still recognised. The assertion keeps the held bytes within
// their buffer.
static_assert(std::ranges::all_of(kUnsolicitedLineStarts,
                                  [](std::string_view s) { return s.size() <= kLongestUnsolicitedStart; }));

}  // namespace

bool feedReplyMatch(ReplyMatch& match, char byte) {
    const std::string_view text = match.text;
    if (text.empty()) return false;
    if (match.matched < text.size() && text[match.matched] == byte) {
        ++match.matched;
    } else {
        // The longest start of the text that the matched part and this byte
        // end with: k characters, the last of them this byte.
        size_t k = std::min(match.matched, text.size() - 1);
        for (; k > 0; --k) {
            if (text[k - 1] == byte && text.substr(match.matched - k + 1, k - 1) == text.substr(0, k - 1)) break;
        }
        match.matched = k;
    }
    if (match.matched < text.size()) return false;
    match.matched = 0;
    return true;
}

size_t filterUnsolicited(UnsolicitedLineFilter& filter, char byte, char (&out)[kFilteredBytesMax]) {
    if (filter.dropping) {
        if (byte == '\n') {
            filter.dropping = false;
            filter.lineStart = true;
        }
        return 0;
    }
    if (!filter.lineStart && filter.heldLength == 0) {
        out[0] = byte;
        filter.lineStart = byte == '\n';
        return 1;
    }
    filter.held[filter.heldLength] = byte;
    const std::string_view candidate(filter.held, filter.heldLength + 1);
    filter.lineStart = false;
    bool couldBeOne = false;
    for (std::string_view start : kUnsolicitedLineStarts) {
        if (candidate == start) {
            filter.dropping = true;
            filter.heldLength = 0;
            return 0;
        }
        couldBeOne = couldBeOne || start.starts_with(candidate);
    }
    if (couldBeOne) {
        ++filter.heldLength;
        return 0;
    }
    // After "+C" was held, an "S" fits no listed start, so all three bytes go out together.
    std::copy(candidate.begin(), candidate.end(), out);
    filter.heldLength = 0;
    // A line feed let through here, as from an empty line, still makes the next byte a line start.
    filter.lineStart = byte == '\n';
    return candidate.size();
}
