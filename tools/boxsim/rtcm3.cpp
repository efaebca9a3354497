// SPDX-License-Identifier: BSD-2-Clause
#include "rtcm3.h"

namespace {

// Cuts a byte stream into RTCM 3 frames and reads number, station and kind from their payloads.
// The framer keeps undecided bytes between feeds and tests reserved bits, then length, then CRC
// before handing a payload over. The payload readers hold no state; the station reader builds on
// the number reader.
constexpr unsigned char kPreamble = 0xD3;
constexpr size_t kHeaderSize = 3;
constexpr size_t kCrcSize = 3;

// Without the unsigned cast, bytes from 0x80 up could sign-extend and spoil the shifted values.
unsigned byteAt(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

uint32_t crc24q(std::string_view bytes) {
    constexpr uint32_t kPolynomial = 0x1864CFB;
    uint32_t crc = 0;
    for (char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            // The polynomial includes bit 24, so this XOR also clears the bit just shifted out.
            if (crc & 0x1000000) crc ^= kPolynomial;
        }
    }
    return crc & 0xFFFFFF;
}

int rtcm3MessageNumber(std::string_view payload) {
    if (payload.size() < 2) return 0;
    // Bytes 0x3E 0xD0 give 0x3E0 | 0xD = 0x3ED, message 1005.
    return static_cast<int>(byteAt(payload, 0) << 4 | byteAt(payload, 1) >> 4);
}

int rtcm3StationId(std::string_view payload) {
    const int number = rtcm3MessageNumber(payload);
    const bool observations = (number >= 1001 && number <= 1012) || number == 1005 ||
                              number == 1006 || (number >= 1071 && number <= 1137);
    if (!observations || payload.size() < 3) return -1;
    return static_cast<int>((byteAt(payload, 1) & 0x0F) << 8 | byteAt(payload, 2));
}

Rtcm3Content rtcm3Content(int number) {
    const bool legacy = (number >= 1001 && number <= 1004) || (number >= 1009 && number <= 1012);
    // The last digit selects the MSM kind: 1077 passes, 1078 and 1080 do not.
    const bool msm = number >= 1071 && number <= 1137 && number % 10 >= 1 && number % 10 <= 7;
    if (legacy || msm) return Rtcm3Content::Observations;
    if (number == 1005 || number == 1006) return Rtcm3Content::StationPosition;
    return Rtcm3Content::Other;
}

void Rtcm3Framer::feed(std::string_view bytes,
                       const std::function<void(std::string_view payload)>& frame) {
    buffer_.append(bytes);
    size_t start = 0;
    for (;;) {
        while (start < buffer_.size() && byteAt(buffer_, start) != kPreamble) ++start;
        if (buffer_.size() - start < kHeaderSize) break;
        const std::string_view rest = std::string_view(buffer_).substr(start);
        if ((byteAt(rest, 1) & 0xFC) != 0) {  // the reserved bits must be zero
            // Advance one byte only, since a real preamble may lie inside the false frame.
            ++start;
            continue;
        }
        const size_t length = (byteAt(rest, 1) & 0x03) << 8 | byteAt(rest, 2);
        const size_t total = kHeaderSize + length + kCrcSize;
        // An incomplete frame stays buffered from its preamble on; the next feed tests it again.
        if (rest.size() < total) break;
        const uint32_t sent = byteAt(rest, kHeaderSize + length) << 16 |
                              byteAt(rest, kHeaderSize + length + 1) << 8 |
                              byteAt(rest, kHeaderSize + length + 2);
        if (crc24q(rest.substr(0, kHeaderSize + length)) == sent) {
            // The payload is a view into buffer_, valid only during the call.
            frame(rest.substr(kHeaderSize, length));
            start += total;
        } else {
            ++start;
        }
    }
    buffer_.erase(0, start);
}
