// SPDX-License-Identifier: BSD-2-Clause
// The RFCOMM channel of a device's Serial Port service, found by asking the
// device's SDP server for the records of the Serial Port service class
// (0x1101). Used by the kernel RFCOMM sockets of the bluez backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Asks the device. The SDP connection and its query are non-blocking, so the
// wait ends after timeoutRealMs real milliseconds, when wakeFd becomes
// readable (the socket was closed) or when the calling worker is asked to
// stop. The channel (1 to 30), or -1 with the reason in *error.
int findSerialPortChannel(uint64_t btAddress, int wakeFd, int64_t timeoutRealMs, std::string* error);

// The RFCOMM channel of the first record in an SDP search-attribute answer
// (the AttributeLists sequence) that names one; -1 when none does or the
// bytes do not parse.
int serialPortChannelFromAttributeLists(const uint8_t* bytes, size_t size);
