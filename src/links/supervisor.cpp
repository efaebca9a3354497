// SPDX-License-Identifier: BSD-2-Clause
#include "links/supervisor.h"

#include "links/link_io.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/serial.h"
#include "platform/threads.h"
#include "platform/ui/dialogs.h"

const char* const receiverInitList[7] = {
    "UNLOGALL COM1\r\n",         "UNDULATION USER 0.0\r\n", "LOG GPGGALONG ONTIME 1\r\n",
    "LOG GPGSA ONTIME 1\r\n",    "LOG GPGST ONTIME 1\r\n",  "LOG GPGSV ONTIME 1\r\n",
    "$STATUS,ON,10\r\n",
};

namespace {

constexpr const char* kReceiverAck = "<OK";
constexpr const char* kKeepAlive = "\r\n";
constexpr int kCableProbeCommands = 6;

// The port settings the supervisor applies; what is not named keeps the
// value read from the port.
void prepareProbeSettings(SerialSettings& settings) {
    settings.baudRate = kProbeBaudLow;
    settings.byteSize = 8;
    settings.parity = 0;
    settings.stopBits = 0;
    settings.parityCheck = false;
    settings.outxCtsFlow = false;
    settings.outxDsrFlow = false;
    settings.dtrControl = 0;
    settings.dsrSensitivity = false;
    settings.outX = false;
    settings.inX = false;
    settings.rtsControl = 0;
    settings.abortOnError = true;
}

// Ends the open NTRIP dialogs, innermost first, when they work for this link.
void dialogCheck(const ReceiverLink& link) {
    checkpoint();
    if (!ntripDialogOpen || ntripReceiver != linkIndex(link)) return;
    for (int slot = kNtripDialogSlots - 1; slot >= 0; --slot) {
        if (HWND window = ntripDialogWindows[slot]) endDialog(window, 0);
    }
}

void connectStep(ReceiverLink& link) {
    SocketHandle socket = socketCreate();
    SocketHandle old = link.socket.exchange(socket);
    if (old != kNoSocket) socketClose(old);
    socketSetReceiveBuffer(socket, kReceiveBufferBytes);
    if (socketConnect(socket, link.btAddress)) {
        for (const char* command : receiverInitList) sendAndWait(link, command, kReceiverAck);
        if (transitionLinkState(link, BtConnect, BtOnline)) link.extendedBox = 1;
    } else {
        closeLinkSocket(link);
        transitionLinkState(link, BtConnect, BtLost);
    }
}

void keepAliveStep(SupervisorState& supervisor, ReceiverLink& link) {
    int& count = supervisor.keepAliveCount[linkIndex(link)];
    if (link.extendedBox == 1 && count != kKeepAliveEvery) {
        ++count;
        return;
    }
    count = 0;
    if (socketSend(link.socket, kKeepAlive, 2) < 0) {
        closeLinkSocket(link);
        transitionLinkState(link, BtOnline, BtLost);
    }
}

// A receiver that went quiet, or a port that hung up or vanished (seen
// without reading, so also while nobody reads the link), is probed again.
void cableWatchStep(ReceiverLink& link) {
    if (link.missedReplies <= kMaxMissedReplies && !serialLineDown(serialPort)) return;
    transitionLinkState(link, CableOnline, CableProbe);
    link.missedReplies = 0;
    dialogCheck(link);
}

void cableProbeStep(ReceiverLink& link) {
    // A link moved from Bluetooth to cable drops its connection here.
    closeLinkSocket(link);
    for (int i = 0; i < kCableProbeCommands; ++i) {
        if (!sendAndWait(link, receiverInitList[i], kReceiverAck)) return;
    }
    if (linkState(link) == Unassigned) return;
    sendText(link, receiverInitList[kCableProbeCommands]);
    if (transitionLinkState(link, CableProbe, CableOnline)) link.extendedBox = 1;
}

// The steps that talk to the receiver are each one exchange of the
// supervisor. A link that another thread's exchange holds is left alone for
// the round.
template <class Step>
void heldStep(ReceiverLink& link, Step step) {
    if (!LinkHold::tryHoldLink(link)) return;
    struct Release {
        ReceiverLink& link;
        ~Release() { LinkHold::releaseLink(link); }
    } release{link};
    step();
}

void linkStep(SupervisorState& supervisor, ReceiverLink& link) {
    switch (linkState(link)) {
        case BtConnect: heldStep(link, [&] { connectStep(link); }); break;
        case BtOnline: heldStep(link, [&] { keepAliveStep(supervisor, link); }); break;
        case BtLost:
            transitionLinkState(link, BtLost, BtConnect);
            dialogCheck(link);
            break;
        case CableOnline: cableWatchStep(link); break;
        case CableProbe: heldStep(link, [&] { cableProbeStep(link); }); break;
        case Unassigned:
        default: break;
    }
}

}  // namespace

void startSupervisorWork(SupervisorState& supervisor) {
    SerialHandle port = serialOpen("COM1:");
    SerialHandle old = serialPort.exchange(port);
    if (old != kNoSerial) serialClose(old);
    serialSetTimeouts(port, SerialTimeouts{.readInterval = 0,
                                           .readTotalMultiplier = 0,
                                           .readTotalConstant = kCableReadTimeoutMs,
                                           .writeTotalMultiplier = 0,
                                           .writeTotalConstant = 0});
    serialGetSettings(port, &supervisor.portSettings);
    prepareProbeSettings(supervisor.portSettings);
    serialApplySettings(port, supervisor.portSettings);
    supervisor.baudToggle = 0;
    supervisor.keepAliveCount[0] = supervisor.keepAliveCount[1] = 0;
}

void supervisorRound(SupervisorState& supervisor) {
    // The port is shared: while a receiver answers on it, its rate holds.
    if (linkState(baseLink) != CableOnline && linkState(roverLink) != CableOnline) {
        supervisor.portSettings.baudRate = supervisor.baudToggle == 1 ? kProbeBaudHigh : kProbeBaudLow;
        serialApplySettings(serialPort, supervisor.portSettings);
        supervisor.baudToggle ^= 1;
    }
    linkStep(supervisor, baseLink);
    linkStep(supervisor, roverLink);
}

void linkSupervisor() {
    setCheckpointHook(waitForBorrowedLinks);
    SupervisorState supervisor;
    startSupervisorWork(supervisor);
    for (;;) {
        supervisorRound(supervisor);
        sleepMs(kRoundSleepMs);
    }
}

void startSupervisor() {
    if (supervisorThread.load()) return;
    supervisorThread = startWorker(linkSupervisor);
}

void stopSupervisor() {
    WorkerThread* worker = supervisorThread.exchange(nullptr);
    requestStop(worker);
    closeLinkSocket(baseLink);
    closeLinkSocket(roverLink);
    joinWorker(worker);
    // A socket made just before the stop was noticed is closed too.
    closeLinkSocket(baseLink);
    closeLinkSocket(roverLink);
}

bool pauseSupervisor() { return pauseWorker(supervisorThread.load(), kPauseBoundMs); }
void resumeSupervisor() { resumeWorker(supervisorThread.load()); }
