// SPDX-License-Identifier: BSD-2-Clause
#include "receiver/data_read.h"

#include <algorithm>
#include <cstring>

#include "links/link_io.h"
#include "platform/barrier.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/serial.h"
#include "receiver/command_string.h"

namespace {

// A read's turn on its link, for the length of the read.
struct LinkReadTurn {
    explicit LinkReadTurn(ReceiverLink& l) : link(l), taken(beginLinkRead(l)) {}
    ~LinkReadTurn() {
        if (taken) endLinkRead(link);
    }
    LinkReadTurn(const LinkReadTurn&) = delete;
    LinkReadTurn& operator=(const LinkReadTurn&) = delete;
    ReceiverLink& link;
    const bool taken;
};

// Input that waited since the previous read two or more seconds back is old:
// the application wants current data.
void dropStaleInput(ReceiverLink& link) {
    int64_t now = timeSecondsCoarse();
    int64_t last = link.lastReadTime.load(std::memory_order_relaxed);
    if (now - last >= kStaleInputSeconds) discardInput(link);
    // The reads of a link take turns, which orders these; the time is
    // written only when it changes, once a second at most.
    if (now != last) link.lastReadTime.store(now, std::memory_order_relaxed);
}

// One read of up to length bytes. The count received, or -1 when the link
// failed: an empty serial read, or a socket error (the link is then lost).
// A Bluetooth read that found nothing within its bound gives a read of
// nothing; so does a peer that closed the connection, and the link is then
// lost at once (nothing can arrive on it any more).
int receiveChunk(ReceiverLink& link, char* buffer, int length) {
    if (link.onCable) {
        int received = serialRead(serialPort, buffer, length);
        if (received <= 0) {
            ++link.missedReplies;
            return -1;
        }
        link.missedReplies = 0;
        return received;
    }
    const SocketHandle socket = link.socket;
    const SocketReceive received = socketRecv(socket, buffer, length, kBluetoothReadBoundMs);
    if (received.status == ReceiveStatus::TimedOut) return 0;
    if (received.status == ReceiveStatus::Failed) {
        // A link that waits for the supervisor's next connect has no socket
        // yet: an application that keeps reading must not send it back to
        // BtLost each time, or it never connects.
        if (socket != kNoSocket || linkState(link) != BtConnect) markSocketFailed(link);
        return -1;
    }
    if (received.status == ReceiveStatus::PeerClosed) markSocketFailed(link);
    return received.count;
}

// Takes the rest of a status line from the socket in as few receives as
// the bytes already there allow: what they hold up to the line feed (or up
// to the room left), the bytes after it stay queued for the next read.
// Returns the line's new length; the caller goes on byte by byte when no
// line feed was among them.
int takeLineFromSocket(ReceiverLink& link, char* line, int length, int capacity) {
    const SocketHandle socket = link.socket;
    const int room = capacity - 1 - length;
    if (room <= 0) return length;
    int seen = socketPeek(socket, line + length, room);
    if (seen <= 0) return length;
    const void* lineFeed = std::memchr(line + length, '\n', static_cast<size_t>(seen));
    int wanted = lineFeed ? static_cast<int>(static_cast<const char*>(lineFeed) - (line + length)) + 1 : seen;
    const SocketReceive got = socketRecv(socket, line + length, wanted, kBluetoothReadBoundMs);
    if (got.status != ReceiveStatus::Received) {
        line[length] = '\0';
        return length;
    }
    length += got.count;
    line[length] = '\0';
    return length;
}

// How many of the count bytes come before the first line feed or zero.
int lineTextLength(const char* text, int count) {
    if (count <= 0) return 0;
    const void* lineFeed = std::memchr(text, '\n', static_cast<size_t>(count));
    int length = lineFeed ? static_cast<int>(static_cast<const char*>(lineFeed) - text) : count;
    const void* zero = std::memchr(text, '\0', static_cast<size_t>(length));
    return zero ? static_cast<int>(static_cast<const char*>(zero) - text) : length;
}

// Copies count bytes and terminates them.
void copyText(char* destination, const char* text, int count) {
    std::memcpy(destination, text, static_cast<size_t>(count));
    destination[count] = '\0';
}

// Ends the handed-over text at end (when the buffer is not full), clearing
// what is left of the received bytes behind it.
void endTextAt(char* buffer, int end, int received, int length) {
    if (end >= length) return;
    if (end < received) std::memset(buffer + end, 0, static_cast<size_t>(received - end));
}

// Replaces the status line at buffer[start] by its nine-field form. Returns
// the read's result.
int handOverStatusLine(ReceiverLink& link, char* buffer, int received, int start, int length) {
    char work[kReadWorkArea];  // completeStatusLine terminates what it copies
    int after = completeStatusLine(buffer, received, start, work, kReadWorkArea, link);
    if (after == kLineReadFailed) return 0;
    if (after != kLineNotCompleted) normalizeStatusLine(work, kReadWorkArea, link);
    int lineLength = static_cast<int>(std::strlen(work));

    int end = start + lineLength;
    if (after >= 0) {
        // The bytes after the line follow the rewritten line directly, as
        // many as the caller's buffer holds.
        int tail = received - after;
        int moved = std::clamp(length - end, 0, tail);
        if (moved > 0) std::memmove(buffer + end, buffer + after, static_cast<size_t>(moved));
        end += tail;
    } else if (after == kLineNotCompleted) {
        end = std::max(end, received);
    }
    overlayText(buffer, work, start, length);
    endTextAt(buffer, std::min(end, length), received, length);
    return 1;
}

}  // namespace

int completeStatusLine(const char* source, int count, int start, char* line, int capacity,
                       ReceiverLink& link) {
    // Room is kept for the line feed and the terminator.
    const int copyable = capacity - 2;
    int length = lineTextLength(source + start, std::min(count - start, copyable + 1));
    if (length > copyable) {
        // More than the work area holds before any line feed.
        copyText(line, source + start, std::max(copyable, 0));
        return kLineNotCompleted;
    }
    copyText(line, source + start, length);
    int index = start + length;
    if (index < count && source[index] == '\n') {
        line[length++] = '\n';
        line[length] = '\0';
        return index + 1;
    }
    if (!link.onCable) length = takeLineFromSocket(link, line, length, capacity);
    if (length > 0 && line[length - 1] == '\n') return kLineFromLink;
    while (length < capacity - 1) {
        char byte = 0;
        int got = receiveChunk(link, &byte, 1);
        if (got < 0) return kLineReadFailed;
        if (got == 0) return kLineNotCompleted;
        line[length++] = byte;
        line[length] = '\0';
        if (byte == '\n') return kLineFromLink;
    }
    return kLineNotCompleted;
}

int readLinkData(ReceiverLink& link, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    LinkReadTurn turn(link);
    if (!turn.taken) {
        // An exchange holds the link: nothing to hand over yet.
        std::memset(buffer, 0, static_cast<size_t>(length));
        return 1;
    }
    dropStaleInput(link);
    int received = receiveChunk(link, buffer, length);
    // Zeros wherever nothing arrived: the same buffer as clearing it before
    // the read, without clearing the bytes that a full read overwrites.
    int filled = std::max(received, 0);
    if (filled < length) std::memset(buffer + filled, 0, static_cast<size_t>(length - filled));
    if (received < 0) return 0;
    if (link.extendedBox != 1) return 1;
    int start = findStatusStart(buffer, received, link);
    if (start < 0) return 1;
    return handOverStatusLine(link, buffer, received, start, length);
}

int BRead(char* buffer, int length) {
    return guarded("BRead", 0, [&] { return readLinkData(baseLink, buffer, length); });
}
int RRead(char* buffer, int length) {
    return guarded("RRead", 0, [&] { return readLinkData(roverLink, buffer, length); });
}
