// Small pieces that the BlueZ backend's sockets, device search and radio
// share: device addresses in BlueZ's forms, and error lines on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "00:11:22:33:44:55" (hex digits of either case) to 0x001122334455, as
// bluetoothd writes a device's Address. False for anything else.
bool parseBtAddressText(std::string_view text, uint64_t* address);

// The address in the kernel's bdaddr_t byte order: least significant byte
// first, so 00:11:22:33:44:55 becomes 55 44 33 22 11 00.
void btAddressToBdaddr(uint64_t address, uint8_t out[6]);

// "00:11:22:33:44:55", for error lines.
std::string btAddressText(uint64_t address);

// Writes "gnsslink: <line>" to standard error, unless the same line was
// written less than a minute ago: the supervisor retries a connect every
// few seconds and the stack wait asks every second, and one line per cause
// says enough.
void reportBluetoothProblem(const std::string& line);
