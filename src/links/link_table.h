// SPDX-License-Identifier: BSD-2-Clause
// The shared state of the library: the two receiver links, the serial port
// handle and what the NTRIP dialogs tell the supervisor. No lock guards it:
// every field that several threads touch is one atomic word, and a change
// that depends on the state found is one compare-and-set.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnsslink/gnsslink.h"
#include "platform/conversation.h"
#include "platform/handles.h"

struct WorkerThread;

enum LinkState : int32_t {
    Unassigned = 0,
    BtConnect = 1,
    BtOnline = 2,
    BtLost = 3,
    CableOnline = 4,
    CableProbe = 5,
};

constexpr int kDisplayNameUnits = 12;  // 11 characters and a zero

struct ReceiverLink {
    std::atomic<uint64_t> btAddress{0};  // 48-bit address in the low six bytes; 0 none
    std::atomic<int32_t> onCable{0};     // nonzero: on the serial port
    // Name under which the device was listed; written and read on the
    // application's thread only.
    char16_t displayName[kDisplayNameUnits] = {u'0', 0};
    std::atomic<int32_t> state{Unassigned};  // a LinkState
    std::atomic<SocketHandle> socket{kNoSocket};
    std::atomic<int32_t> extendedBox{0};    // 1: the box sends the long status line
    std::atomic<int32_t> missedReplies{0};  // empty serial reads since the last byte
    std::atomic<int32_t> busy{0};           // how many exchanges hold the link now
    std::atomic<int64_t> lastReadTime{0};   // time() of the last data read
    std::atomic<int32_t> statusMatch{0};    // status-line search progress across reads
    // One exchange at a time, and reads only beside none (LinkHold below).
    ConversationLock conversation;
};

extern ReceiverLink baseLink;
extern ReceiverLink roverLink;

extern std::atomic<SerialHandle> serialPort;
extern std::atomic<void*> moduleInstance;
extern std::atomic<WorkerThread*> supervisorThread;

// The NTRIP dialogs' slots in ntripDialogWindows, in the order the
// supervisor ends them is the reverse of this one.
enum NtripDialogSlot : int {
    MainNtripDialog = 0,        // dialog 105
    MountPointDialog = 1,       // dialog 106
    NtripSettingsDialog = 2,    // dialog 107
    ServerListDialog = 3,       // dialog 108
    ServerEditorDialog = 4,     // dialog 109
    kNtripDialogSlots = 5,
};
extern std::atomic<int32_t> ntripDialogOpen;
extern std::atomic<int32_t> ntripReceiver;  // 0 base, any other value rover
extern std::atomic<HWND> ntripDialogWindows[kNtripDialogSlots];

inline LinkState linkState(const ReceiverLink& link) {
    return static_cast<LinkState>(link.state.load());
}
// Each change of a link's state is an info line of the diagnostics.
void setLinkState(ReceiverLink& link, LinkState state);
// If the state is still from, it becomes to. True when it did.
bool transitionLinkState(ReceiverLink& link, LinkState from, LinkState to);
// "Unassigned", "BtConnect" ...; "unknown" for a value of no state.
const char* linkStateName(int32_t state);

// None of the functions below blocks, unless it says so; any thread.
// Closes the link's socket, leaving none, in one step. Does nothing when the
// link has no socket.
void closeLinkSocket(ReceiverLink& link);
// A socket call failed: the socket is closed and the link is lost.
void markSocketFailed(ReceiverLink& link);

// One conversation per link. An exchange (a command, a dialog's or the
// modem's and NTRIP steps, the supervisor's initialisation) holds its link
// from its making to its end: it waits for another thread's exchange on the
// link to end, then for a read in progress to end (at most that read's
// bound), and no read touches the link until it ends. busy counts the
// holders; the link is free when the last one ends. The same thread may hold
// a link it holds already. Waiting ends when the library stops (DllUnload):
// the exchange then goes on, and every platform call of it fails at once.
// Application threads and the device dialogs; the supervisor takes a link
// only with tryHoldLink.
class LinkHold {
public:
    explicit LinkHold(ReceiverLink& link);
    ~LinkHold();
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;
    // Takes the link only when no other thread's exchange holds it (it
    // still waits for a read in progress). The supervisor thread.
    static bool tryHoldLink(ReceiverLink& link);
    // Ends a hold taken with tryHoldLink.
    static void releaseLink(ReceiverLink& link);

private:
    ReceiverLink& link_;
    bool held_ = false;
};

// busy alone, without a conversation: the read exports stay off the link
// while it is set (tests; an exchange uses LinkHold). Any thread.
void setLinkBusy(ReceiverLink& link);
void clearLinkBusy(ReceiverLink& link);

// How long a read waits for a held link (library milliseconds): as long as a
// cable read may take, so that a read export comes back within its bound
// however long the exchange on the link runs.
constexpr int64_t kIdleWaitMs = 500;
// The read exports' turn on a link: waits, at most kIdleWaitMs and not at
// all once the library is stopping, until no exchange holds the link and no
// other read runs on it. True when the turn was taken; endLinkRead ends it.
bool beginLinkRead(ReceiverLink& link);
void endLinkRead(ReceiverLink& link);

// Run by the supervisor at each checkpoint: while a pause kept it parked,
// another thread may have borrowed a link it holds; it waits until that
// thread is done.
void waitForBorrowedLinks();

// 0 for the base link, 1 for the rover link.
int linkIndex(const ReceiverLink& link);
