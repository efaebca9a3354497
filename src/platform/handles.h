// SPDX-License-Identifier: BSD-2-Clause
// The handles of the platform's RFCOMM sockets (rfcomm.h) and serial port
// (serial.h), for records that only hold one: they need not include the
// services themselves.
#pragma once

#include <cstdint>

using SocketHandle = int32_t;
constexpr SocketHandle kNoSocket = -1;

using SerialHandle = int32_t;
constexpr SerialHandle kNoSerial = -1;
