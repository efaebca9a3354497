// SPDX-License-Identifier: BSD-2-Clause
// Small pieces that the Bluetooth sockets, device search and radio share:
// device addresses in BlueZ's forms, and problem lines.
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

// A warning of the Bluetooth subsystem. The diagnostics write a repeated line
// once a minute: the supervisor retries a connect every few seconds and the
// stack wait asks every second, and one line per cause says enough.
void reportBluetoothProblem(const std::string& line);
// The warning for a GNSSLINK_BLUETOOTH setting that names no backend.
void reportNoBluetoothBackend(const std::string& setting);
