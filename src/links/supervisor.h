// SPDX-License-Identifier: BSD-2-Clause
// The LinkSupervisor: the background thread that connects, initialises,
// keeps alive and probes both receiver links, one round every two seconds.
#pragma once

#include <cstdint>

#include "links/link_table.h"
#include "platform/serial.h"

constexpr int kRoundSleepMs = 2000;
constexpr int kKeepAliveEvery = 10;  // rounds between keep-alives with extendedBox 1
constexpr int kMaxMissedReplies = 3;
constexpr int kReceiveBufferBytes = 102400;
constexpr uint32_t kProbeBaudLow = 9600;
constexpr uint32_t kProbeBaudHigh = 57600;
// How long a read of the cable port waits for its bytes.
constexpr uint32_t kCableReadTimeoutMs = 500;

extern const char* const receiverInitList[7];

// What the supervisor keeps for itself while it runs.
struct SupervisorState {
    int keepAliveCount[2] = {0, 0};  // base, rover
    int baudToggle = 0;              // 0: next probe at 9600, 1: at 57600
    SerialSettings portSettings;
};

// Opens the serial port and prepares the supervisor's state.
void startSupervisorWork(SupervisorState& supervisor);
// One round: baud probing, base step, rover step (no sleep).
void supervisorRound(SupervisorState& supervisor);
// The thread entry: start, then rounds two seconds apart until stopped.
void linkSupervisor();

// Start and stop are called by start-up and shut-down only.
// Starts the supervisor thread, unless it already runs. Does not block.
void startSupervisor();
// Stops it, closing both links' sockets so that a blocking call returns, and
// waits until it has ended: every wait of the supervisor ends on the stop, so
// this takes milliseconds.
void stopSupervisor();

// The longest platform call the supervisor makes (library milliseconds): a
// Bluetooth connect, whose SDP query and connect are bounded at 10 s and
// 20 s; a serial read ends after 500 ms, a send that stalls after 5 s.
constexpr int64_t kPauseBoundMs = 31000;
// Keeps the supervisor off the links until the matching resume. Returns true
// once the pause has taken effect (at once when no supervisor runs or it is
// stopping); false when the supervisor was still inside one platform call
// after kPauseBoundMs: it then parks right after that call, and the caller
// goes on meanwhile. Either way the pause counts and needs its resume. Any
// thread but the supervisor's own; the dialogs call it.
bool pauseSupervisor();
void resumeSupervisor();

// Pauses the supervisor from its making to its end, whichever way the work
// that needs the links to itself ends.
class SupervisorPause {
public:
    SupervisorPause() { pauseSupervisor(); }
    ~SupervisorPause() { resumeSupervisor(); }
    SupervisorPause(const SupervisorPause&) = delete;
    SupervisorPause& operator=(const SupervisorPause&) = delete;
};
