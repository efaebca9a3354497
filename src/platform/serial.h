// SPDX-License-Identifier: BSD-2-Clause
// The serial port ("COM1:"), on termios. The device file comes from
// GNSSLINK_COM1; when the device goes away (a USB adapter pulled out) and
// comes back under the same path, the port opens it again by itself. Handles are never reused, so a call with a handle that was
// closed meanwhile fails instead of reaching another file.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// Line settings, read once and applied whole, in the shape of the handheld's
// settings record.
struct SerialSettings {
    uint32_t baudRate = 9600;
    uint8_t byteSize = 8;
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even
    uint8_t stopBits = 0;  // 0 one, 2 two
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    uint8_t dtrControl = 0;  // 0 disabled, 1 enabled
    bool dsrSensitivity = false;
    bool outX = false;
    bool inX = false;
    uint8_t rtsControl = 0;  // 0 disabled, 1 enabled
    bool abortOnError = false;
};

// Read and write time-outs in milliseconds: a read returns after
// readTotalConstant + readTotalMultiplier * bytes with what arrived, possibly
// nothing; an interval time-out of 0 means none.
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// Opens a port by its name ("COM1:"). kNoSerial when it cannot be opened.
SerialHandle serialOpen(const char* portName);
bool serialGetSettings(SerialHandle port, SerialSettings* settings);
bool serialApplySettings(SerialHandle port, const SerialSettings& settings);
bool serialSetTimeouts(SerialHandle port, const SerialTimeouts& timeouts);
// Bytes read (0 when the time-out passed with nothing), -1 on failure.
int serialRead(SerialHandle port, char* buffer, int count);
// A pause of up to boundMs library milliseconds that ends as soon as bytes
// are there to read (a sleepMs otherwise: a stop request ends it early on a
// library worker, and a pause of the worker may take effect during it).
// True when it ended because bytes are there. Without a port, or on a line
// that hung up or whose device has gone, it sleeps the whole bound and gives
// false.
bool serialWaitReadable(SerialHandle port, int64_t boundMs);
// Reads up to count of the bytes that are there already, without waiting
// and whatever the time-outs: how many (0 none), -1 on failure.
int serialReadWaiting(SerialHandle port, char* buffer, int count);
// A write that makes no progress for this long (library milliseconds: flow
// control holds it, the line takes nothing) fails; after such a stall the
// next write fails at once unless the line takes bytes again by then.
constexpr int64_t kWriteStallMs = 5000;
// Writes all count bytes, in as many writes as the line needs. count when
// they went, -1 when the rest could not be written (an error, a close, a
// stop, a stall of kWriteStallMs, or the device gone).
int serialWrite(SerialHandle port, const char* data, int count);
// Throws away what the receive side holds.
bool serialPurgeReceive(SerialHandle port);
// True when the port's line hung up or failed, or its device is not there
// (it is opened again at the next call that finds it back). Reads no data
// and does not wait. False for a port that is not open.
bool serialLineDown(SerialHandle port);
void serialClose(SerialHandle port);

