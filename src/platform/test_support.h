// SPDX-License-Identifier: BSD-2-Clause
// Seams for tests and benchmarks: the backends behind the platform's
// handles, ways to replace them, and the virtual clock. Only tests, benchmarks
// and the platform layer itself include this header; the system reaches the
// platform through the service headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/bt_search.h"
#include "platform/handles.h"
#include "platform/rfcomm.h"

struct SerialSettings;
struct SerialTimeouts;

// The RFCOMM backend behind the socket handles.
struct RfcommEndpoint {
    virtual ~RfcommEndpoint() = default;
    virtual bool setReceiveBuffer(int bytes) = 0;
    virtual bool connect(uint64_t btAddress) = 0;
    // Bytes taken (possibly fewer than count), -1 on failure.
    virtual int send(const char* data, int count) = 0;
    // socketRecv's contract: waits up to boundMs library milliseconds (< 0:
    // no limit) for bytes.
    virtual SocketReceive recv(char* buffer, int count, int64_t boundMs) = 0;
    virtual bool bytesWaiting(int* count) = 0;
    // Waits up to boundMs library milliseconds for bytes to receive, ending
    // early on a shutdown and a stop request: 1 when bytes are there, 0 when
    // the bound passed without any, -1 when this endpoint cannot wait for
    // them (socketWaitReadable then sleeps out the rest of the bound).
    virtual int waitReadable(int64_t boundMs);
    // Copies up to count bytes that are there already without taking them:
    // how many, -1 when this endpoint cannot (socketPeek then gives -1).
    virtual int peek(char* buffer, int count);
    // Wakes blocked calls and makes later ones fail.
    virtual void shutdown() = 0;
};
using RfcommFactory = std::function<std::unique_ptr<RfcommEndpoint>()>;
// Replaces the backend (nullptr restores the one GNSSLINK_BLUETOOTH names).
void setRfcommFactory(RfcommFactory factory);

// Makes a handle of an open, connected stream socket descriptor, such as one
// end of a socketpair, served like an emulated link. The descriptor is made non-blocking and belongs to the handle from
// then on. kNoSocket, with the descriptor left to the caller, on failure.
SocketHandle socketAdoptDescriptor(int fd);

// The serial backend behind the port handles: termios by default.
struct SerialDevice {
    virtual ~SerialDevice() = default;
    virtual bool getSettings(SerialSettings* settings) = 0;
    virtual bool applySettings(const SerialSettings& settings) = 0;
    virtual bool setTimeouts(const SerialTimeouts& timeouts) = 0;
    virtual int read(char* buffer, int count) = 0;
    // Waits up to boundMs library milliseconds for bytes to read, ending
    // early on a shutdown and a stop request: 1 when bytes are there, 0 when
    // the bound passed without any, -1 when this device cannot wait for them
    // (serialWaitReadable then sleeps out the rest of the bound). A device
    // that waits so also reads without waiting (readWaiting).
    virtual int waitReadable(int64_t boundMs);
    // Reads up to count bytes that are there already, without waiting: how
    // many, -1 on failure.
    virtual int readWaiting(char* buffer, int count);
    // Bytes taken (possibly fewer than count), -1 on failure.
    virtual int write(const char* data, int count) = 0;
    virtual bool purgeReceive() = 0;
    // True when the line hung up, failed or is not there; reads nothing.
    virtual bool lineDown() { return false; }
    // Wakes a blocked read and makes later calls fail.
    virtual void shutdown() = 0;
};
using SerialOpener = std::function<std::unique_ptr<SerialDevice>(const char* portName)>;
// Replaces how ports are opened (nullptr restores termios).
void setSerialOpener(SerialOpener opener);

// Backend behind the inquiries: the one GNSSLINK_BLUETOOTH names, or a
// replacement (unit tests).
struct InquirySource {
    virtual ~InquirySource() = default;
    // The next device; false when there is none left.
    virtual bool next(FoundDevice* device) = 0;
};
// Starts an inquiry; nullptr when it cannot start.
using InquiryStarter = std::function<std::unique_ptr<InquirySource>()>;
// Replaces the backend (nullptr restores the one GNSSLINK_BLUETOOTH names).
void setInquiryStarter(InquiryStarter starter);

// The virtual clock. While it is on, time moves only when a sleep or a fake
// peer advances it; sleeping advances it at once.
void useVirtualClock(int64_t startMs = 0, int64_t startSeconds = 1'700'000'000);
void useRealClock();
bool virtualClockOn();
void advanceVirtualClock(int64_t ms);
// Replaces the time scale of the real clock.
void setRealClockScale(double scale);

// Forgets the script of the script front end and closes its transcript: the
// next dialog reads GNSSLINK_UI and GNSSLINK_UI_TRANSCRIPT again. Only while
// no dialog is open.
void restartScriptFrontEnd();

// Fault injection: the calls-th platform call (any checkpoint) from now on
// the calling thread throws std::bad_alloc, as an allocation failing inside
// it would. 0 turns it off.
void failPlatformCallAfter(int calls);
