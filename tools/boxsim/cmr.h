// SPDX-License-Identifier: BSD-2-Clause
// CMR and CMR+ frames as a receiver's correction port finds them in its byte
// stream: STX (0x02), status, type, data length, the data, a checksum (the
// sum of status, type, length and data, modulo 256) and ETX (0x03).
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct CmrFrame {
    int type = 0;  // 0 to 2 CMR, 0x94 CMR+
    std::string_view data;
};

// The checksum byte of a frame with that status, type and data.
unsigned char cmrChecksum(unsigned char status, unsigned char type, std::string_view data);

// The reference station a frame names: CMR+ carries it in its first data
// byte, CMR in the low five bits of it; -1 without data.
int cmrStationId(const CmrFrame& frame);

class CmrFramer {
  public:
    // Calls frame for every frame whose checksum and ETX are right; a byte
    // that does not begin a valid frame is skipped.
    void feed(std::string_view bytes, const std::function<void(const CmrFrame&)>& frame);

  private:
    std::string buffer_;
};
