// The LinkSupervisor: the background thread that connects, initialises,
// keeps alive and probes both receiver links, one round every two seconds.
#pragma once

#include <cstdint>

#include "links/link_table.h"

constexpr int kRoundSleepMs = 2000;
constexpr int kKeepAliveEvery = 10;  // rounds between keep-alives with extendedBox 1
constexpr int kMaxMissedReplies = 3;
constexpr int kReceiveBufferBytes = 102400;
constexpr uint32_t kProbeBaudLow = 9600;
constexpr uint32_t kProbeBaudHigh = 57600;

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

// Keeps the supervisor off the links until the matching resume; returns once
// the pause has taken effect: at once while the supervisor sleeps, else when
// its platform call under way returns (a serial read within 500 ms, a
// connect when it ends, bounded by the backend: 30 s with bluez). Any
// thread but the supervisor's own; the NTRIP dialogs call it.
void pauseSupervisor();
void resumeSupervisor();
