// SPDX-License-Identifier: BSD-2-Clause
// RTCM 3 transport frames as a receiver's correction port finds them in its
// byte stream: preamble 0xD3, six zero bits, a 10-bit payload length, the
// payload and a CRC-24Q over everything before it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

uint32_t crc24q(std::string_view bytes);

// A payload's message number (its first 12 bits), 0 when it is too short.
int rtcm3MessageNumber(std::string_view payload);
// The reference station of observation and station messages (legacy
// 1001-1012, 1005/1006, MSM 1071-1137), -1 for others.
int rtcm3StationId(std::string_view payload);

// What a message means to a rover: observations of a reference station
// (legacy 1001-1004 GPS and 1009-1012 GLONASS, MSM1 to MSM7 of every system,
// 1071-1137), the station's position (1005, 1006), or nothing it solves with
// (ephemerides, antenna and receiver descriptors, texts, transformations...).
enum class Rtcm3Content { Observations, StationPosition, Other };
Rtcm3Content rtcm3Content(int messageNumber);

class Rtcm3Framer {
  public:
    // Calls frame with the payload of every frame whose CRC is right; a byte
    // that does not begin a valid frame is skipped, so the framer finds its
    // way back into a stream after garbage.
    void feed(std::string_view bytes, const std::function<void(std::string_view payload)>& frame);

  private:
    std::string buffer_;
};
