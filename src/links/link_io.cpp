// SPDX-License-Identifier: BSD-2-Clause
#include "links/link_io.h"

#include <algorithm>
#include <cstring>

#include "links/reply_scan.h"
#include "platform/barrier.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/secrets.h"
#include "platform/serial.h"
#include "platform/standard_output.h"
#include "platform/threads.h"

namespace {

constexpr int kMaxReplies = 3;

// The calling thread's records of both links, in secret memory: a command
// may carry a password. Without such memory nothing is recorded.
LinkExchange* threadExchanges() {
    return reinterpret_cast<LinkExchange*>(threadSecretScratch(sizeof(LinkExchange[2])));
}
const LinkExchange kNothingRecorded{};

void beginExchange(const ReceiverLink& link, const char* command) {
    LinkExchange* exchanges = threadExchanges();
    if (exchanges == nullptr) return;
    LinkExchange& exchange = exchanges[linkIndex(link)];
    std::memset(&exchange, 0, sizeof exchange);
    size_t length = strnlen(command, kExchangeSentBytes + 1);
    exchange.sentCut = length > kExchangeSentBytes;
    exchange.sentLength = std::min(length, kExchangeSentBytes);
    std::memcpy(exchange.sent, command, exchange.sentLength);
}

void noteReceived(const ReceiverLink& link, const char* bytes, int count) {
    LinkExchange* exchanges = threadExchanges();
    if (exchanges == nullptr) return;
    LinkExchange& exchange = exchanges[linkIndex(link)];
    size_t got = static_cast<size_t>(count);
    exchange.replyBytes += got;
    size_t toStart = std::min(got, kExchangeReplyBytes - exchange.replyStartLength);
    std::memcpy(exchange.replyStart + exchange.replyStartLength, bytes, toStart);
    exchange.replyStartLength += toStart;
    // The end part keeps at least the last kExchangeReplyBytes bytes: when
    // it is full, its older half makes room.
    for (size_t done = 0; done < got;) {
        if (exchange.replyEndLength == sizeof exchange.replyEnd) {
            std::memmove(exchange.replyEnd, exchange.replyEnd + kExchangeReplyBytes, kExchangeReplyBytes);
            std::memset(exchange.replyEnd + kExchangeReplyBytes, 0, kExchangeReplyBytes);
            exchange.replyEndLength = kExchangeReplyBytes;
        }
        size_t part = std::min(got - done, sizeof exchange.replyEnd - exchange.replyEndLength);
        std::memcpy(exchange.replyEnd + exchange.replyEndLength, bytes + done, part);
        exchange.replyEndLength += part;
        done += part;
    }
}


bool sendOnce(ReceiverLink& link, const char* text, int length) {
    if (link.onCable) {
        if (serialWrite(serialPort, text, length) >= 0) return true;
        setLinkState(link, CableProbe);
        return false;
    }
    if (socketSend(link.socket, text, length) >= 0) return true;
    markSocketFailed(link);
    return false;
}

// One send and the pause after it. False when the send failed.
bool sendAndPause(ReceiverLink& link, const char* text) {
    bool sent = sendOnce(link, text, static_cast<int>(std::strlen(text)));
    sleepMs(kPauseAfterSendMs);
    return sent;
}

// One poll of a wait: reads at most one byte. 1 when a byte was read, 0 when
// nothing was there, -1 when the socket failed (the link is then lost).
int pollOneByte(ReceiverLink& link, char* byte, int& available) {
    if (link.onCable) return serialRead(serialPort, byte, 1) == 1 ? 1 : 0;
    int waiting = 0;
    if (socketBytesWaiting(link.socket, &waiting)) available = waiting;
    if (available == 0) return 0;
    const SocketReceive received = socketRecv(link.socket, byte, 1, kReceiveBoundMs);
    if (received.status == ReceiveStatus::TimedOut) {
        available = 0;
        return 0;
    }
    // No byte although some were reported: the peer closed the connection,
    // so no reply can come on it any more.
    if (received.status != ReceiveStatus::Received) {
        markSocketFailed(link);
        return -1;
    }
    return 1;
}

// A pause of a wait for a reply. It ends early when bytes arrive on the
// link, so a reply is noticed when it comes; an empty poll before its end
// then goes on waiting (pauseUntilEnd) instead of counting, so the polls
// see what they would have seen after the full pause.
class ReplyPause {
public:
    explicit ReplyPause(ReceiverLink& link) : link_(link) {}
    // Starts a pause of ms.
    void start(int64_t ms) {
        end_ = nowMs() + ms;
        running_ = true;
        waitForData();
    }
    // True while an early-ended pause has time left: the caller waits again
    // with pauseUntilEnd instead of counting its poll. Once the library or
    // the calling worker stops, waits end at once and the end would never
    // come: every poll counts again, so the wait ends by its own limits.
    bool running() {
        if (running_ && (nowMs() >= end_ || libraryWaitsStopped() || stopRequested())) running_ = false;
        return running_;
    }
    void pauseUntilEnd() { waitForData(); }

private:
    void waitForData() {
        const int64_t left = end_ - nowMs();
        if (left <= 0) return;
        int waiting = 0;
        if (link_.onCable) {
            // The try before took all that waited (readTry): bytes that end
            // this wait have arrived since.
            serialWaitReadable(serialPort, left);
        } else if (socketBytesWaiting(link_.socket, &waiting) && waiting > 0) {
            // Some of a longer reply is there and too little: receiving nothing,
            // the socket stays readable, so look again a little later.
            sleepMs(std::min<int64_t>(left, kPartialReplyLookMs));
        } else {
            socketWaitReadable(link_.socket, left);
        }
    }

    ReceiverLink& link_;
    int64_t end_ = 0;
    bool running_ = false;
};

// One try of readBytes for the count bytes still missing: the bytes taken
// into buffer, -1 when the socket failed (the link is then lost). On
// Bluetooth the bytes are received only when all of them wait. On cable a
// try that counts is a serial read, which waits up to the port's time-out
// for them; a try inside a pause (onlyWaiting) takes what is there, so that
// it never runs past the pause's end.
int readTry(ReceiverLink& link, char* buffer, int count, bool onlyWaiting) {
    if (link.onCable) {
        int n = onlyWaiting ? serialReadWaiting(serialPort, buffer, count)
                            : serialRead(serialPort, buffer, count);
        return std::max(n, 0);
    }
    int waiting = 0;
    if (!socketBytesWaiting(link.socket, &waiting) || waiting < count) return 0;
    const SocketReceive received = socketRecv(link.socket, buffer, count, kReceiveBoundMs);
    // A time-out: another thread took them; the next try looks again.
    if (received.status == ReceiveStatus::TimedOut) return 0;
    // No byte although enough were reported: the peer closed.
    if (received.status != ReceiveStatus::Received) {
        markSocketFailed(link);
        return -1;
    }
    return received.count;
}

int sendAndWaitFor(ReceiverLink& link, const char* command, const char* const (&replies)[kMaxReplies],
                   int resends) {
    discardInput(link);
    beginExchange(link, command);
    // A serial write that failed has moved the link to CableProbe: the line
    // takes nothing, so resending would only wait out its stall again.
    auto sendOrGiveUp = [&] { return sendAndPause(link, command) || !link.onCable; };
    if (!sendOrGiveUp()) return 0;
    int reply = waitForReply(link, replies[0], replies[1], replies[2]);
    for (int resend = 0; reply == 0 && resend < resends; ++resend) {
        if (!sendOrGiveUp()) return 0;
        reply = waitForReply(link, replies[0], replies[1], replies[2]);
    }
    return reply;
}

}  // namespace

void sendText(ReceiverLink& link, const char* text) {
    beginExchange(link, text);
    sendAndPause(link, text);
}

void discardInput(ReceiverLink& link) {
    if (link.onCable) {
        serialPurgeReceive(serialPort);
        return;
    }
    SocketHandle socket = link.socket;
    int waiting = 0;
    if (!socketBytesWaiting(socket, &waiting)) waiting = 0;
    char scratch[kDiscardChunk];
    for (; waiting > 0; waiting -= kDiscardChunk) {
        const SocketReceive received =
            socketRecv(socket, scratch, std::min(waiting, kDiscardChunk), kReceiveBoundMs);
        // Nothing although bytes were counted: another thread took them (a
        // time-out), or the peer closed or the socket failed, and the link
        // is lost as on a read.
        if (received.status == ReceiveStatus::TimedOut) return;
        if (received.status != ReceiveStatus::Received) {
            markSocketFailed(link);
            return;
        }
    }
}

int waitForReply(ReceiverLink& link, const char* reply1, const char* reply2, const char* reply3) {
    const char* replies[kMaxReplies] = {reply1, reply2, reply3};
    ReplyMatch matches[kMaxReplies];
    for (int r = 0; r < kMaxReplies; ++r) {
        if (replies[r]) matches[r].text = replies[r];
    }
    UnsolicitedLineFilter filter;
    int emptyReadsLeft = kEmptySerialReadsPerWait;
    int available = 0;
    ReplyPause pause(link);

    for (int iteration = 0; iteration < kWaitIterations; ++iteration) {
        char byte = 0;
        int polled = pollOneByte(link, &byte, available);
        if (polled < 0) return 0;
        if (polled == 0) {
            if (link.onCable) {
                if (--emptyReadsLeft == 0) return 0;
            } else if (pause.running()) {
                pause.pauseUntilEnd();
                --iteration;  // a poll inside the pause is not one of the wait's
            } else if (iteration % kEmptyPollSleepEvery == 0) {
                pause.start(kEmptyPollSleepMs);
            }
            continue;
        }
        noteReceived(link, &byte, 1);
        // The modem's unsolicited lines never take part in a match.
        char passed[kFilteredBytesMax];
        const size_t count = filterUnsolicited(filter, byte, passed);
        for (size_t i = 0; i < count; ++i) {
            // Every reply sees the byte; the lowest-numbered one it completes wins.
            int completed = 0;
            for (int r = kMaxReplies; r-- > 0;) {
                if (feedReplyMatch(matches[r], passed[i])) completed = r + 1;
            }
            if (completed) return completed;
        }
    }
    return 0;
}

int sendAndWait(ReceiverLink& link, const char* command, const char* reply) {
    return sendAndWaitFor(link, command, {reply, nullptr, nullptr}, kResendsOneReply);
}

int sendAndWaitEither(ReceiverLink& link, const char* command, const char* replyA,
                      const char* replyB) {
    return sendAndWaitFor(link, command, {replyA, replyB, nullptr}, kResendsTwoReplies);
}

int sendAndWaitAny(ReceiverLink& link, const char* command, const char* replyA,
                   const char* replyB, const char* replyC) {
    return sendAndWaitFor(link, command, {replyA, replyB, replyC}, kResendsThreeReplies);
}

int readBytes(ReceiverLink& link, char* buffer, int count) {
    if (count <= 0) return 1;
    int got = 0;
    ReplyPause pause(link);
    for (int attempt = 0; attempt < kReadBytesTries;) {
        // A try inside the pause is not one of the five.
        const bool inPause = pause.running();
        const int n = readTry(link, buffer + got, count - got, inPause);
        if (n < 0) return 0;
        if (n > 0) {
            noteReceived(link, buffer + got, n);
            got += n;
        }
        if (got == count) return 1;
        if (inPause) {
            pause.pauseUntilEnd();
            continue;
        }
        // Nothing is looked at after the last pause: it stays a plain one.
        if (++attempt == kReadBytesTries) {
            sleepMs(kReadBytesPauseMs);
        } else {
            pause.start(kReadBytesPauseMs);
        }
    }
    return 0;
}

const LinkExchange& lastExchange(const ReceiverLink& link) {
    const LinkExchange* exchanges = threadExchanges();
    return exchanges ? exchanges[linkIndex(link)] : kNothingRecorded;
}

void BSendCmd(char* text) {
    guarded("BSendCmd", [&] {
        if (text) sendText(baseLink, text);
    });
}

void RSendCmd(char* text) {
    guarded("RSendCmd", [&] {
        if (text) sendText(roverLink, text);
    });
}

void clearBaseBuffer() {
    guarded("clearBaseBuffer", [] {
        int waiting = 0;
        if (!socketBytesWaiting(baseLink.socket, &waiting)) waiting = 0;
        printLine(std::to_string(waiting));
    });
}
