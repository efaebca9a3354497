// SPDX-License-Identifier: BSD-2-Clause
// Inside the serial port (serial.h): the handles and calls of serial.h are
// every system's (serial_ports.cpp); each system's serial file opens its
// port.
#pragma once

#include <memory>

#include "platform/test_support.h"

// The system's port of that name ("COM1:", the only one), or nullptr when it
// cannot be opened (the diagnostics say why). In each system's serial file.
std::unique_ptr<SerialDevice> openSystemSerialPort(const char* portName);
