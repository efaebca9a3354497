// SPDX-License-Identifier: BSD-2-Clause
#include "sentences.h"

#include <cstdio>

// Wraps a body in its start character, checksum and line end, for NMEA sentences and ASCII logs.
// Each builder computes the checksum over the bare body, so callers pass it without "$", "#" or
// "*".
uint8_t nmeaChecksum(std::string_view body) {
    uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<uint8_t>(c);
    return sum;
}

std::string nmeaSentence(std::string_view body) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", nmeaChecksum(body));
    return "$" + std::string(body) + tail;
}

uint32_t asciiLogCrc(std::string_view body) {
    uint32_t crc = 0;
    for (char c : body) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::string asciiLog(std::string_view body) {
    char tail[16];
    // Padding to eight digits keeps leading zeros of the CRC.
    std::snprintf(tail, sizeof tail, "*%08x\r\n", asciiLogCrc(body));
    return "#" + std::string(body) + tail;
}
