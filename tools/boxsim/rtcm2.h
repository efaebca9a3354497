// SPDX-License-Identifier: BSD-2-Clause
// RTCM 2 messages as a receiver's correction port finds them in its byte
// stream: 30-bit words (24 data bits and 6 parity bits, GPS parity with the
// last two bits of the word before) sent six bits a byte in the "6 of 8"
// form (bits 7 and 6 are 0 and 1, the first bit of the word in bit 0). A
// message is a header word with the preamble 0x66, the message type and the
// station, a second header word with the number of data words, and those
// words; one word with a wrong parity throws the message away.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

struct Rtcm2Message {
    int type = 0;       // 1 to 63
    int stationId = 0;  // 0 to 1023
    int dataWords = 0;  // words after the two header words
};

// The six parity bits of a word whose 24 data bits are data (as meant, not
// as sent), after a word that ended with the bits previous (D29*, D30*).
unsigned rtcm2Parity(uint32_t data, unsigned previous);

class Rtcm2Decoder {
  public:
    // Calls message for every whole message whose words all have the right
    // parity. A byte outside the 6-of-8 form breaks the message under way.
    void feed(std::string_view bytes, const std::function<void(const Rtcm2Message&)>& message);

  private:
    void bit(unsigned value, const std::function<void(const Rtcm2Message&)>& message);
    // The data bits of the last 30 received bits, false when their parity is
    // wrong.
    bool wordData(uint32_t* data) const;

    uint32_t window_ = 0;  // the last 32 bits received, the newest in bit 0
    bool inMessage_ = false;
    bool wordAligned_ = false;  // a message has just ended on a word boundary
    int bitsInWord_ = 0;
    int wordsDone_ = 0;
    Rtcm2Message current_;
};
