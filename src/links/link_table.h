// The shared state of the library: the two receiver links, the serial port
// handle and what the NTRIP dialogs tell the supervisor. No lock guards it:
// every field that several threads touch is one atomic word, and a change
// that depends on the state found is one compare-and-set.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnsslink/gnsslink.h"
#include "platform/rfcomm.h"
#include "platform/serial.h"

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
    std::atomic<int32_t> busy{0};           // a command or NTRIP exchange uses the link
    std::atomic<int64_t> lastReadTime{0};   // time() of the last data read
    std::atomic<int32_t> statusMatch{0};    // status-line search progress across reads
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

// busy is set and cleared only through these two, so that a read waiting for
// the link wakes as soon as the link is free again. Any thread.
void setLinkBusy(ReceiverLink& link);
void clearLinkBusy(ReceiverLink& link);

// Holds the link's busy flag from its making to its end, whichever way the
// work that uses the link ends.
class LinkBusy {
public:
    explicit LinkBusy(ReceiverLink& link) : link_(link) { setLinkBusy(link_); }
    ~LinkBusy() { clearLinkBusy(link_); }
    LinkBusy(const LinkBusy&) = delete;
    LinkBusy& operator=(const LinkBusy&) = delete;

private:
    ReceiverLink& link_;
};

// How long a read waits for a busy link (library milliseconds): as long as a
// cable read may take, so that a read export comes back within its bound
// however long the command or NTRIP exchange on the link runs.
constexpr int64_t kIdleWaitMs = 500;
// Waits until the link's busy flag is 0, at most kIdleWaitMs, and not at all
// once the library is stopping. True when the link is free. Application
// threads (the read exports).
bool waitUntilLinkIdle(ReceiverLink& link);

// 0 for the base link, 1 for the rover link.
int linkIndex(const ReceiverLink& link);

// Puts every value back to its state before the library was started (tests).
void resetLinkTable();
