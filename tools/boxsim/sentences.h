// SPDX-License-Identifier: BSD-2-Clause
// Framing of the receiver's output: NMEA 0183 sentences ("$...*hh\r\n") and
// the receiver's own ASCII logs ("#...;...*crc32\r\n").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// XOR of the bytes between "$" and "*".
uint8_t nmeaChecksum(std::string_view body);
// "$" body "*" two upper-case hex digits "\r\n".
std::string nmeaSentence(std::string_view body);

// The receiver's 32-bit CRC (reflected polynomial 0xEDB88320, initial value
// 0, no final inversion) over the bytes between "#" and "*".
uint32_t asciiLogCrc(std::string_view body);
// "#" body "*" eight lower-case hex digits "\r\n".
std::string asciiLog(std::string_view body);
