// SPDX-License-Identifier: BSD-2-Clause
// Reading the receiver's output for the application: one read of the link per
// call, stale input dropped first, and the first status line of the chunk
// rewritten into the nine-field form while the box sends the long one.
#pragma once

#include "links/link_table.h"

constexpr int kReadWorkArea = 500;  // the status line while it is completed and rewritten
constexpr int kStaleInputSeconds = 2;
// A Bluetooth read waits this long (library milliseconds) for its first
// byte, as a cable read waits for the port's time-out: a box that is
// connected but silent gives a read of nothing.
constexpr int64_t kBluetoothReadBoundMs = 500;

// Results of completeStatusLine besides the index after the line.
constexpr int kLineFromLink = -1;      // the rest of the line was read from the link
constexpr int kLineReadFailed = -2;    // reading the rest failed
// No line feed within the work area, the peer hung up, or (Bluetooth) no
// byte within kBluetoothReadBoundMs.
constexpr int kLineNotCompleted = -3;

// Copies the status line that begins at source[start] into line[0, capacity)
// and terminates it. Returns the index after its line feed when the whole
// line was among the count received bytes; otherwise reads the rest from the
// link a byte at a time and returns kLineFromLink, kLineReadFailed (an empty
// serial read or a socket failure, which loses the link) or kLineNotCompleted
// (line then holds what was copied and read, unrewritten). Blocks while it
// reads from the link.
int completeStatusLine(const char* source, int count, int start, char* line, int capacity,
                       ReceiverLink& link);

// One read of the link into buffer[0, length): 1 when a read took place
// (also a read of nothing, and a read skipped because the link stayed busy
// for kIdleWaitMs), 0 when the link failed (see BRead).
int readLinkData(ReceiverLink& link, char* buffer, int length);
