// SPDX-License-Identifier: BSD-2-Clause
#include "cmr.h"

namespace {

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kCmrPlus = 0x94;
constexpr size_t kHeaderSize = 4;   // STX, status, type, length
constexpr size_t kTrailerSize = 2;  // checksum, ETX

// The cast keeps bytes from 0x80 up positive: where char is signed, 0x94 would otherwise not equal
// kCmrPlus and a length above 127 would be wrong.
unsigned byteAt(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

unsigned char cmrChecksum(unsigned char status, unsigned char type, std::string_view data) {
    // Status 0, type 1 and the data bytes 0x10 0xFF sum to 0 + 1 + 2 + 16 + 255 = 274, which
    // leaves 18 (0x12) after the mask.
    unsigned sum = status + type + static_cast<unsigned>(data.size());
    for (char c : data) sum += static_cast<unsigned char>(c);
    return static_cast<unsigned char>(sum & 0xFF);
}

int cmrStationId(const CmrFrame& frame) {
    if (frame.data.empty()) return -1;
    const unsigned first = byteAt(frame.data, 0);
    return static_cast<int>(frame.type == kCmrPlus ? first : first & 0x1F);
}

void CmrFramer::feed(std::string_view bytes, const std::function<void(const CmrFrame&)>& frame) {
    buffer_.append(bytes);
    size_t start = 0;
    for (;;) {
        while (start < buffer_.size() && byteAt(buffer_, start) != kStx) ++start;
        const std::string_view rest = std::string_view(buffer_).substr(start);
        // An unfinished frame stays in buffer_ from its STX on, and the next feed tries it again.
        if (rest.size() < kHeaderSize) break;
        const size_t length = byteAt(rest, 3);
        const size_t total = kHeaderSize + length + kTrailerSize;
        if (rest.size() < total) break;
        const std::string_view data = rest.substr(kHeaderSize, length);
        const bool valid = byteAt(rest, kHeaderSize + length) ==
                               cmrChecksum(static_cast<unsigned char>(rest[1]),
                                           static_cast<unsigned char>(rest[2]), data) &&
                           byteAt(rest, total - 1) == kEtx;
        if (!valid) {
            // Only the STX is given up, since a real frame may begin among the bytes this false
            // one claimed.
            ++start;
            continue;
        }
        // The data is a view into buffer_, so it must be used or copied before the callback
        // returns; the erase waits until the loop is over.
        frame(CmrFrame{static_cast<int>(byteAt(rest, 2)), data});
        start += total;
    }
    buffer_.erase(0, start);
}
