// SPDX-License-Identifier: BSD-2-Clause
// RFCOMM stream sockets to a receiver box's Serial Port service.
// Backends, chosen from GNSSLINK_BLUETOOTH: "emulated:DIR" (Unix-domain
// sockets, see the README) and "bluez" (kernel RFCOMM sockets; connect first
// asks the device's SDP server for the channel of its Serial Port service).
// Both are non-blocking underneath; failures of the bluez backend also give
// one line in the diagnostics.
// Handles are never reused: closing one shuts the connection down and wakes
// every call blocked on it; the descriptor is released when no call uses it.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// kNoSocket when no socket could be created.
SocketHandle socketCreate();
bool socketSetReceiveBuffer(SocketHandle socket, int bytes);
// A send that makes no progress for this long (library milliseconds: the
// peer takes nothing) fails.
constexpr int64_t kSendStallMs = 5000;

// Blocks until connected or failed; a stop request or a close ends it. The
// SDP query (bluez) and the connect are each bounded on the library clock.
bool socketConnect(SocketHandle socket, uint64_t btAddress);
// Sends all count bytes, in as many sends as the kernel needs. count when
// they went, -1 when the rest could not be sent (an error, a close, a stop
// or a stall of kSendStallMs); never raises SIGPIPE.
int socketSend(SocketHandle socket, const char* data, int count);

// How a receive ended. Only Received brings bytes.
enum class ReceiveStatus {
    Received,    // count bytes, at least one
    PeerClosed,  // the peer closed the connection: nothing more will come
    TimedOut,    // the bound passed with nothing there
    Failed,      // an error, a close of the handle or a stop request
};
struct [[nodiscard]] SocketReceive {
    ReceiveStatus status;
    int count = 0;  // bytes received; 0 unless Received
};

// Blocks until at least one byte is there, at most boundMs library
// milliseconds (< 0: no limit), and receives up to count (at least 1) bytes.
SocketReceive socketRecv(SocketHandle socket, char* buffer, int count, int64_t boundMs = -1);
// Bytes waiting to be received; false when the query failed.
bool socketBytesWaiting(SocketHandle socket, int* count);
// A pause of up to boundMs library milliseconds that ends as soon as bytes
// are there to receive (a sleepMs otherwise: a stop request ends it early on
// a library worker, and a pause of the worker may take effect during it).
// True when it ended because bytes are there. Without a socket, or on one
// whose peer has closed, it sleeps the whole bound and gives false.
bool socketWaitReadable(SocketHandle socket, int64_t boundMs);
// Copies up to count of the bytes that wait to be received, without taking
// them and without waiting: how many (0 none), -1 when the socket cannot
// show them (the caller then receives them as usual).
int socketPeek(SocketHandle socket, char* buffer, int count);
void socketClose(SocketHandle socket);

// "001122334455" for 00:11:22:33:44:55: the emulated device's socket name.
void formatBtAddress(uint64_t btAddress, char out[13]);
