// SPDX-License-Identifier: BSD-2-Clause
#include "links/link_table.h"
#include "links/test_support.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/rfcomm.h"
#include "platform/serial.h"
#include "platform/threads.h"

// Holds both links' records and the serial port handle, and decides whose turn it is on a link.
// The logged setters swap the state atomically, so the state reported as left is the one really
// replaced. An exchange raises busy before it waits for reads to end, and a read looks at busy
// again after taking its turn, so the two cannot overlap unnoticed. Sockets and the port are
// swapped out of their atomics before they are closed.
ReceiverLink baseLink;
ReceiverLink roverLink;

std::atomic<SerialHandle> serialPort{kNoSerial};
std::atomic<void*> moduleInstance{nullptr};
std::atomic<WorkerThread*> supervisorThread{nullptr};

std::atomic<int32_t> ntripDialogOpen{0};
std::atomic<int32_t> ntripReceiver{0};
std::atomic<HWND> ntripDialogWindows[kNtripDialogSlots];

namespace {

constexpr const char* kStateNames[] = {"Unassigned", "BtConnect", "BtOnline", "BtLost", "CableOnline", "CableProbe"};

void reportStateChange(const ReceiverLink& link, int32_t from, int32_t to) {
    if (from == to || !logLevelOn(LogLevel::Info)) return;
    logEvent(LogLevel::Info, "links",
             std::string(linkIndex(link) == 0 ? "base" : "rover") + " link " + linkStateName(from) + " -> " +
                 linkStateName(to));
}

}  // namespace

const char* linkStateName(int32_t state) {
    return state >= 0 && state < static_cast<int32_t>(std::size(kStateNames)) ? kStateNames[state] : "unknown";
}

void setLinkState(ReceiverLink& link, LinkState state) {
    reportStateChange(link, link.state.exchange(state), state);
}

bool transitionLinkState(ReceiverLink& link, LinkState from, LinkState to) {
    int32_t expected = from;
    // Fails without a log line when another thread changed the state first, so a supervisor step
    // cannot overwrite that newer state.
    if (!link.state.compare_exchange_strong(expected, to)) return false;
    reportStateChange(link, from, to);
    return true;
}

void closeLinkSocket(ReceiverLink& link) {
    // The swap hands the socket to one caller only, so two threads closing at once cannot close it
    // twice.
    SocketHandle socket = link.socket.exchange(kNoSocket);
    if (socket != kNoSocket) socketClose(socket);
}

void markSocketFailed(ReceiverLink& link) {
    // Closed before BtLost is visible: the supervisor answers BtLost by reconnecting, and a later
    // close could hit its new socket.
    closeLinkSocket(link);
    setLinkState(link, BtLost);
}

int linkIndex(const ReceiverLink& link) { return &link == &baseLink ? 0 : 1; }

static void resetLink(ReceiverLink& link) {
    link.btAddress = 0;
    link.onCable = 0;
    std::fill(std::begin(link.displayName), std::end(link.displayName), u'\0');
    link.displayName[0] = u'0';
    link.state = Unassigned;
    closeLinkSocket(link);
    link.extendedBox = 0;
    link.missedReplies = 0;
    link.busy = 0;
    link.lastReadTime = 0;
    link.statusMatch = 0;
}

void resetLinkTable() {
    resetLink(baseLink);
    resetLink(roverLink);
    SerialHandle port = serialPort.exchange(kNoSerial);
    if (port != kNoSerial) serialClose(port);
    ntripDialogOpen = 0;
    ntripReceiver = 0;
    for (auto& window : ntripDialogWindows) window = nullptr;
}

void setLinkBusy(ReceiverLink& link) { ++link.busy; }

void clearLinkBusy(ReceiverLink& link) {
    --link.busy;
    // Must follow the decrement, so that a read woken in beginLinkRead finds the lowered count.
    wakeZeroWaiters();
}

namespace {

// Counts the new holder, so that no read starts, then waits for the read in
// progress (it ends within its bound).
void enterConversation(ReceiverLink& link) {
    setLinkBusy(link);
    link.conversation.waitForReads();
}

void leaveConversation(ReceiverLink& link) {
    // Released before busy falls, so a read woken by busy reaching zero does not run into this
    // hold.
    link.conversation.release();
    clearLinkBusy(link);
}

}  // namespace

LinkHold::LinkHold(ReceiverLink& link) : link_(link) {
    // Once the library stops nothing waits: the exchange goes on unheld and
    // its calls fail at once.
    held_ = link.conversation.take(true);
    if (held_) enterConversation(link);
}

LinkHold::~LinkHold() {
    // When take failed, busy was never raised, so lowering it here would unbalance the count.
    if (held_) leaveConversation(link_);
}

bool LinkHold::tryHoldLink(ReceiverLink& link) {
    if (!link.conversation.take(false)) return false;
    enterConversation(link);
    return true;
}

void LinkHold::releaseLink(ReceiverLink& link) { leaveConversation(link); }

bool beginLinkRead(ReceiverLink& link) {
    ConversationLock& conversation = link.conversation;
    // The usual case: nobody else on the link, no clock read, no wait.
    if (link.busy.load() == 0 && conversation.tryBeginRead()) {
        // An exchange may have raised busy between the first check and the turn; the turn then
        // goes back, because that exchange waits for it.
        if (link.busy.load() == 0) return true;
        conversation.endRead();
    }
    // One deadline covers both waits and every retry: if busy clears after 300 ms, beginReadBy has
    // 200 ms left.
    const int64_t deadline = nowMs() + kIdleWaitMs;
    for (;;) {
        if (!waitForZero(link.busy, deadline - nowMs())) return false;
        if (!conversation.beginReadBy(deadline)) return false;
        // An exchange that came meanwhile waits for this read, so it goes
        // first: this read tries again within its bound.
        if (link.busy.load() == 0) return true;
        conversation.endRead();
    }
}

void endLinkRead(ReceiverLink& link) { link.conversation.endRead(); }

void waitForBorrowedLinks() {
    baseLink.conversation.waitWhileBorrowed();
    roverLink.conversation.waitWhileBorrowed();
}
