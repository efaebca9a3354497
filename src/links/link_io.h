// SPDX-License-Identifier: BSD-2-Clause
// Byte-level operations on a receiver link. Each works on the serial port
// when the link is on cable and on the link's socket otherwise, and reports
// trouble by its result and by moving the link to BtLost or CableProbe.
//
// Threads: the supervisor thread, and the application's threads through the
// exports; an exchange holds its link (LinkHold) so that no other exchange
// or read uses the link meanwhile. On a library worker every wait below ends at once when the
// worker is asked to stop, and on every thread when the library stops
// (DllUnload). The bounds are on the library clock:
// - a wait (waitForReply) is at most 500 polls. On Bluetooth an empty poll
//   sleeps 1 s at polls 0, 100, 200, 300 and 400: at most about 5 s. On
//   cable each poll is a serial read of up to 500 ms of which five may come
//   back empty: about 3 s while the receiver talks at line speed.
// - a send (sendText) is the whole text, in as many writes or sends as the
//   transport takes (each failing after 5 s without progress), and a 300 ms
//   pause; a receive of bytes reported waiting gives up after 500 ms.
// - sendAndWait: 11 sends and waits, about 58 s on Bluetooth and 34 s on
//   cable when no reply comes; sendAndWaitEither 6 (about 32 s and 19 s);
//   sendAndWaitAny 11. A serial write that fails (which moves the link to
//   CableProbe) ends the operation at once: no wait, no resend.
#pragma once

#include <cstddef>

#include "links/link_table.h"

constexpr int kPauseAfterSendMs = 300;
constexpr int kWaitIterations = 500;
constexpr int kEmptySerialReadsPerWait = 5;
constexpr int kEmptyPollSleepEvery = 100;
constexpr int kEmptyPollSleepMs = 1000;
constexpr int kDiscardChunk = 500;
// A receive of bytes that were reported waiting gives up after this long
// (library milliseconds): another thread may have taken them meanwhile.
constexpr int64_t kReceiveBoundMs = 500;
constexpr int kResendsOneReply = 10;
constexpr int kResendsTwoReplies = 5;
constexpr int kResendsThreeReplies = 10;
constexpr int kReadBytesTries = 5;
constexpr int kReadBytesPauseMs = 1000;
// The pauses above end early when bytes arrive on the link; while part of
// a reply waits unreceived on Bluetooth (readBytes wants it whole there), the
// link is looked at again after this long instead (library milliseconds).
constexpr int64_t kPartialReplyLookMs = 20;

// Sends the whole text without its terminator (in as many writes or sends
// as the transport needs), then pauses 300 ms. A serial write or a send
// whose rest cannot go makes the link CableProbe, or closes the socket and
// makes the link BtLost.
void sendText(ReceiverLink& link, const char* text);

// Throws away the input that waits on the link. Does not wait on cable; on
// Bluetooth it receives the bytes counted waiting, which are there already.
// A socket that fails meanwhile, or whose peer closed, is closed and the
// link becomes BtLost, as on a read.
void discardInput(ReceiverLink& link);

// Waits for one of up to three replies (later ones may be nullptr). Returns
// 0 when none arrived within the wait's limits, else 1, 2 or 3. A reply is
// seen wherever a substring search of the bytes would find it; the modem's
// unsolicited result lines (reply_scan.h) are dropped before the search.
int waitForReply(ReceiverLink& link, const char* reply1, const char* reply2 = nullptr,
                 const char* reply3 = nullptr);

// Discards pending input, sends the command and waits for the reply, resending
// up to ten times (none after a failed serial write). 1 when the reply
// arrived, else 0.
int sendAndWait(ReceiverLink& link, const char* command, const char* reply);
// Two replies, five resends: 0, 1 or 2.
int sendAndWaitEither(ReceiverLink& link, const char* command, const char* replyA,
                      const char* replyB);
// Three replies, ten resends: 0, 1, 2 or 3.
int sendAndWaitAny(ReceiverLink& link, const char* command, const char* replyA,
                   const char* replyB, const char* replyC);

// Reads exactly count bytes into buffer in up to five tries a second apart
// (at most about 5 s, 7.5 s on cable). 1 when they are there, else 0.
int readBytes(ReceiverLink& link, char* buffer, int count);

// The calling thread's latest command on a link and what its waits and
// reads got back after it (a command and its resends are one exchange;
// bytes thrown away by discardInput are not in it), for diagnostics. The
// command (and an echo of it) may hold a secret: it is kept in fixed buffers
// of secret memory (one record per thread, wiped when the thread ends) that
// the next exchange wipes, never copied elsewhere, and masked before it is
// written anywhere.
constexpr size_t kExchangeSentBytes = 160;
constexpr size_t kExchangeReplyBytes = 120;
struct LinkExchange {
    char sent[kExchangeSentBytes];
    size_t sentLength;
    bool sentCut;  // the command was longer than sent
    char replyStart[kExchangeReplyBytes];  // the first bytes that came back
    size_t replyStartLength;
    char replyEnd[2 * kExchangeReplyBytes];  // the last kExchangeReplyBytes bytes or more
    size_t replyEndLength;
    size_t replyBytes;  // all that came back: more than a part holds cuts it
};
const LinkExchange& lastExchange(const ReceiverLink& link);
