// SPDX-License-Identifier: BSD-2-Clause
#include "rtcm2.h"

#include <bit>

namespace {

constexpr unsigned kPreamble = 0x66;
constexpr int kWordBits = 30;
constexpr unsigned char kSixOfEightMask = 0xC0;
constexpr unsigned char kSixOfEightMark = 0x40;

// Which of D29*, D30* (bits 31, 30) and the data bits d1..d24 (bits 29..6)
// each parity bit D25..D30 covers.
constexpr uint32_t kParityMasks[6] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00,
                                      0x5763E680, 0x6BB1F340, 0x8B7A89C0};

}  // namespace

unsigned rtcm2Parity(uint32_t data, unsigned previous) {
    const uint32_t word = (previous & 3u) << 30 | (data & 0xFFFFFF) << 6;
    unsigned parity = 0;
    for (uint32_t mask : kParityMasks) parity = parity << 1 | (std::popcount(word & mask) & 1u);
    return parity;
}

bool Rtcm2Decoder::wordData(uint32_t* data) const {
    const unsigned previous = window_ >> 30;
    uint32_t sent = window_ >> 6 & 0xFFFFFF;
    // A word after one that ended in D30* = 1 is sent complemented.
    if (previous & 1u) sent ^= 0xFFFFFF;
    if (rtcm2Parity(sent, previous) != (window_ & 0x3F)) return false;
    *data = sent;
    return true;
}

void Rtcm2Decoder::bit(unsigned value, const std::function<void(const Rtcm2Message&)>& message) {
    window_ = window_ << 1 | value;
    uint32_t data = 0;
    if (!inMessage_) {
        // Right after a message the next header is due at the word boundary;
        // only when it is not there, the preamble is looked for at every bit
        // (a bit-wise search there could lock onto a false preamble).
        if (wordAligned_ && ++bitsInWord_ < kWordBits) return;
        const bool header = wordData(&data) && data >> 16 == kPreamble;
        wordAligned_ = false;
        if (!header) return;
        current_ = Rtcm2Message{static_cast<int>(data >> 10 & 0x3F), static_cast<int>(data & 0x3FF), 0};
        inMessage_ = true;
        bitsInWord_ = 0;
        wordsDone_ = 1;
        return;
    }
    if (++bitsInWord_ < kWordBits) return;
    bitsInWord_ = 0;
    if (!wordData(&data)) {
        inMessage_ = false;
        return;
    }
    if (++wordsDone_ == 2) current_.dataWords = static_cast<int>(data >> 3 & 0x1F);
    if (wordsDone_ < 2 + current_.dataWords) return;
    inMessage_ = false;
    wordAligned_ = true;
    message(current_);
}

void Rtcm2Decoder::feed(std::string_view bytes,
                        const std::function<void(const Rtcm2Message&)>& message) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & kSixOfEightMask) != kSixOfEightMark) {
            inMessage_ = wordAligned_ = false;
            continue;
        }
        for (int i = 0; i < 6; ++i) bit(byte >> i & 1u, message);
    }
}
