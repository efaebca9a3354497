// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bluez_util.h"

#include <cstdio>

#include "platform/diagnostics.h"

namespace {

// The value of one hex digit, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t kAddressTextLength = 17;  // six pairs of digits, five colons

}  // namespace

// Writes address only on success, so a caller's value survives a text that does not parse.
bool parseBtAddressText(std::string_view text, uint64_t* address) {
    if (text.size() != kAddressTextLength) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The colons stand at positions 2, 5, 8, 11 and 14, the ones with remainder 2.
        if (i % 3 == 2) {
            if (text[i] != ':') return false;
            continue;
        }
        int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        // Each digit moves the earlier ones up four bits: "1A" gives 0x1, then 0x1A. Twelve digits
        // fill 48 bits, so nothing is shifted out.
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *address = value;
    return true;
}

void btAddressToBdaddr(uint64_t address, uint8_t out[6]) {
    // The cast keeps the low eight bits of each shift; bits above the 48 of an address are
    // ignored.
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(address >> (8 * i));
}

std::string btAddressText(uint64_t address) {
    char text[kAddressTextLength + 1];
    // Each part is masked to one byte and so prints exactly two digits, which makes the text fit
    // the buffer with its closing zero.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>(address >> 40 & 0xFF), static_cast<unsigned>(address >> 32 & 0xFF),
                  static_cast<unsigned>(address >> 24 & 0xFF), static_cast<unsigned>(address >> 16 & 0xFF),
                  static_cast<unsigned>(address >> 8 & 0xFF), static_cast<unsigned>(address & 0xFF));
    return text;
}

void reportNoBluetoothBackend(const std::string& setting) {
    reportBluetoothProblem("GNSSLINK_BLUETOOTH=" + setting +
                           " names no backend (bluez or emulated:DIR): none is used instead, so Bluetooth "
                           "links cannot connect and device searches find nothing; the radio is left to BlueZ");
}

void reportBluetoothProblem(const std::string& line) { logEvent(LogLevel::Warning, "bluetooth", line); }
