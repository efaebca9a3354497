// SPDX-License-Identifier: BSD-2-Clause
#include "links/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/link_fixture.h"
#include "fakes/socket_box.h"
#include "links/link_io.h"
#include "platform/test_support.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/headless_driver.h"

namespace {

// Runs supervisor rounds one at a time on the test's own thread, against a fake radio, a fake
// serial port and a test clock. A test puts a link into a state such as BtConnect or CableProbe,
// calls rounds, then checks the new state, the commands the peer received and the baud rates
// applied. The links, the serial port and the NTRIP dialog variables are globals shared with the
// code under test, so the order of assignments before a round matters. The dialog tests add a
// second thread that keeps five nested dialogs open for the supervisor to end.
const std::vector<std::string> kInitCommands(std::begin(receiverInitList), std::end(receiverInitList));

class Supervisor : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // The supervisor opens the port itself.
        serialClose(serialPort.exchange(kNoSerial));
        // Applies 9600 once, which is why the baud lists expected below begin with an entry that
        // belongs to no round.
        startSupervisorWork(supervisor);
    }

    std::shared_ptr<FakePeer> answeringDevice(uint64_t address) {
        auto peer = radio.addDevice(address);
        peer->replyTo("", "<OK\r\n", 50);
        return peer;
    }
    // The address goes in before the state, because BtConnect is what makes a round use it.
    void assignBluetooth(ReceiverLink& link, uint64_t address) {
        link.btAddress = address;
        setLinkState(link, BtConnect);
    }
    void assignCable(ReceiverLink& link) {
        link.onCable = 1;
        setLinkState(link, CableProbe);
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) supervisorRound(supervisor);
    }

    SupervisorState supervisor;
};

TEST_F(Supervisor, StartOpensThePortAt9600WithItsTimeouts) {
    FakeSerialDevice* port = serial.device;
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->appliedBauds, std::vector<uint32_t>{9600});
    EXPECT_EQ(port->timeouts.readTotalConstant, 500u);
    EXPECT_EQ(port->timeouts.readInterval, 0u);
    EXPECT_EQ(port->timeouts.writeTotalConstant, 0u);
    const SerialSettings& s = port->lastSettings;
    EXPECT_EQ(s.byteSize, 8);
    EXPECT_EQ(s.parity, 0);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_FALSE(s.outxCtsFlow || s.outxDsrFlow || s.outX || s.inX || s.dsrSensitivity);
    EXPECT_EQ(s.dtrControl, 0);
    EXPECT_EQ(s.rtsControl, 0);
    EXPECT_TRUE(s.abortOnError);
}

TEST_F(Supervisor, ConnectsAndInitialisesABluetoothReceiver) {
    auto peer = answeringDevice(kBaseAddress);
    assignBluetooth(baseLink, kBaseAddress);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    EXPECT_EQ(baseLink.extendedBox.load(), 1);
    EXPECT_EQ(peer->sends(), kInitCommands);
    EXPECT_EQ(radio.endpoints.back()->receiveBuffer, 102400);
}

TEST_F(Supervisor, AReceiverThatNeverAnswersStillGoesOnline) {
    auto peer = radio.addDevice(kBaseAddress);
    assignBluetooth(baseLink, kBaseAddress);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    // Each of the seven commands is sent eleven times, 77 sends in all; an unanswered command does
    // not stop the next one.
    EXPECT_EQ(peer->sendCount(), 7 * 11);
}

// Connecting and leaving BtLost take separate rounds: round 1 tries and fails, round 2 only moves
// back to BtConnect, round 3 tries again. The connect count therefore runs 1, 1, 2.
TEST_F(Supervisor, AFailedConnectIsRetriedEverySecondRound) {
    assignBluetooth(baseLink, kBaseAddress);  // no such device
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtConnect);
    EXPECT_EQ(radio.connects, 1);
    rounds(1);
    EXPECT_EQ(radio.connects, 2);
    EXPECT_EQ(linkState(baseLink), BtLost);
}

TEST_F(Supervisor, ASocketThatCannotBeCreatedIsAFailedConnect) {
    radio.refuseCreate = true;
    assignBluetooth(roverLink, kRoverAddress);
    rounds(1);
    EXPECT_EQ(linkState(roverLink), BtLost);
}

TEST_F(Supervisor, KeepAliveEveryEleventhRoundOrEveryRound) {
    for (int extended : {1, 0}) {
        SCOPED_TRACE(extended);
        auto peer = connectBase();
        // Slot 0 counts for the base link. It starts from zero so that the first keep-alive of an
        // extended box falls on round 11 and the second on round 22.
        supervisor.keepAliveCount[0] = 0;
        baseLink.extendedBox = extended;
        std::vector<int> keepAliveRounds;
        for (int round = 1; round <= 23; ++round) {
            int before = peer->sendCount();
            rounds(1);
            if (peer->sendCount() > before) keepAliveRounds.push_back(round);
        }
        for (const auto& s : peer->sends()) EXPECT_EQ(s, "\r\n");
        if (extended) {
            EXPECT_EQ(keepAliveRounds, (std::vector<int>{11, 22}));
        } else {
            EXPECT_EQ(keepAliveRounds.size(), 23u);
        }
        // The second pass connects the base anew, so the first pass's socket and endpoint must be
        // gone.
        closeLinkSocket(baseLink);
        radio.endpoints.clear();
    }
}

TEST_F(Supervisor, AFailedKeepAliveLosesTheLinkAndTheCountCarriesOn) {
    auto peer = connectBase();
    baseLink.extendedBox = 1;
    // With ten rounds already counted, the next one is the eleventh and must send, so the write
    // failure shows at once.
    supervisor.keepAliveCount[0] = 10;
    peer->failWrites = true;
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
    // The count restarts although the write failed.
    EXPECT_EQ(supervisor.keepAliveCount[0], 0);
    supervisor.keepAliveCount[0] = 4;
    rounds(1);  // BtLost -> BtConnect
    EXPECT_EQ(supervisor.keepAliveCount[0], 4) << "not reset when the link leaves BtOnline";
}

// The five NTRIP dialogs open one inside the other on a thread of their own,
// as configureNtrip runs them, each in its slot; the driver logs the order
// in which they are told to end.
int slotOf(int templateId) {
    constexpr int templates[kNtripDialogSlots] = {105, 106, 107, 108, 109};
    for (int slot = 0; slot < kNtripDialogSlots; ++slot)
        if (templates[slot] == templateId) return slot;
    return -1;
}

// Stores the window in its slot on DialogInit, which is where the supervisor and collect() look
// for it. Run it only for templates 105 to 109, since the slot is used as an index unchecked.
bool ntripStandInProc(HWND dialog, DialogMessage message, int) {
    if (message == DialogInit) ntripDialogWindows[slotOf(dialogTemplateId(dialog))] = dialog;
    return message == DialogInit;
}

// Keeps the five dialogs open on a second thread and records which of them the supervisor ended.
// Call open() first, then collect() after the rounds of interest; the destructor closes whatever
// is still open.
struct DialogEnds {
    std::vector<int> endedSlots;
    std::vector<int> results;
    std::thread dialogs;
    std::atomic<bool> allOpen{false};

    void open() {
        HeadlessDriver driver;
        for (int templateId = 105; templateId <= 108; ++templateId) {
            // The callback opens the next template from inside the current dialog, so 105 holds
            // 106 and so on to 109, and an outer runDialog cannot return before the inner one.
            driver.onDialog[templateId] = [templateId](HWND dialog) {
                runDialog(templateId + 1, dialog, ntripStandInProc);
            };
        }
        driver.onDialog[109] = [this](HWND) { allOpen = true; };
        attachHeadlessDriver(driver);
        dialogs = std::thread([] { runDialog(105, nullptr, ntripStandInProc); });
        ASSERT_TRUE(waitUntil([this] { return allOpen.load(); }));
        // Set only once the innermost dialog is up, so a round that sees the flag finds all five
        // slots filled.
        ntripDialogOpen = 1;
    }
    // What the supervisor ended, in its order.
    void collect() {
        // Rebuilt from the whole log on each call, so a test may collect after every round.
        endedSlots.clear();
        results.clear();
        for (const EndedDialog& e : endedDialogs()) {
            for (int slot = 0; slot < kNtripDialogSlots; ++slot) {
                // The log holds window handles; comparing them with the slots turns each into a
                // nesting depth, 0 for the outermost.
                if (ntripDialogWindows[slot] != e.dialog) continue;
                endedSlots.push_back(slot);
                results.push_back(e.result);
            }
        }
    }
    ~DialogEnds() {
        // All windows must be told to end before the join, because the thread finishes only when
        // all five nested runDialog calls have returned. The slots are cleared after it, when no
        // dialog can write them any more.
        for (auto& window : ntripDialogWindows) endDialog(window, -1);
        if (dialogs.joinable()) dialogs.join();
        for (auto& window : ntripDialogWindows) window = nullptr;
        detachHeadlessDriver();
    }
};

TEST_F(Supervisor, ALostLinkEndsTheNtripDialogsOfItsReceiverInnermostFirst) {
    DialogEnds dialogs;
    dialogs.open();
    ntripReceiver = 1;
    setLinkState(baseLink, BtLost);
    rounds(1);
    dialogs.collect();
    EXPECT_TRUE(dialogs.endedSlots.empty()) << "they work for the rover";

    ntripReceiver = 0;
    // The previous round already moved the link on from BtLost, so the loss has to be set again.
    setLinkState(baseLink, BtLost);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtConnect);
    dialogs.collect();
    EXPECT_EQ(dialogs.endedSlots, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(dialogs.results, std::vector<int>(5, 0));
}

TEST_F(Supervisor, DialogsStayOpenWhileNoNtripDialogRuns) {
    DialogEnds dialogs;
    dialogs.open();
    // The five windows stay open and the rover matches ntripReceiver, so only this flag can keep
    // them from being ended.
    ntripDialogOpen = 0;
    setLinkState(roverLink, BtLost);
    ntripReceiver = 1;
    rounds(1);
    dialogs.collect();
    EXPECT_TRUE(dialogs.endedSlots.empty());
}

TEST_F(Supervisor, AQuietCableReceiverIsProbedAgainAfterMoreThanThreeEmptyReads) {
    DialogEnds dialogs;
    dialogs.open();
    ntripReceiver = 1;
    roverLink.onCable = 1;
    setLinkState(roverLink, CableOnline);
    // The limit is strict: a count of 3 leaves the link online, while 4 sends it back to
    // CableProbe and clears the count.
    roverLink.missedReplies = 3;
    serial.peer->silent = true;
    rounds(1);
    EXPECT_EQ(linkState(roverLink), CableOnline);
    dialogs.collect();
    EXPECT_TRUE(dialogs.endedSlots.empty());

    roverLink.missedReplies = 4;
    rounds(1);
    EXPECT_EQ(linkState(roverLink), CableProbe);
    EXPECT_EQ(roverLink.missedReplies.load(), 0);
    dialogs.collect();
    EXPECT_EQ(dialogs.endedSlots.size(), 5u);
}

// A port that hung up is seen at the next round although nobody reads it.
TEST_F(Supervisor, ACableThatHangsUpIsProbedAgainWithoutAnyRead) {
    DialogEnds dialogs;
    dialogs.open();
    ntripReceiver = 1;
    roverLink.onCable = 1;
    setLinkState(roverLink, CableOnline);
    serial.peer->silent = true;
    rounds(1);
    EXPECT_EQ(linkState(roverLink), CableOnline) << "a line that is up is left alone";
    const int readsBefore = serial.device->reads;

    // This test never raises missedReplies, so the return to CableProbe must come from the
    // hang-up.
    serial.peer->hungUp = true;
    rounds(1);
    EXPECT_EQ(linkState(roverLink), CableProbe);
    EXPECT_EQ(serial.device->reads, readsBefore) << "the hang-up is seen without reading";
    dialogs.collect();
    EXPECT_EQ(dialogs.endedSlots.size(), 5u);
}

// The supervisor never waits for a link that another thread's exchange
// holds: that link is left for the round, the other one is served.
TEST_F(Supervisor, ALinkHeldByAnExchangeIsSkippedForTheRound) {
    auto base = answeringDevice(kBaseAddress);
    auto rover = answeringDevice(kRoverAddress);
    assignBluetooth(baseLink, kBaseAddress);
    assignBluetooth(roverLink, kRoverAddress);
    std::atomic<bool> held{false}, done{false};
    std::thread exchange([&] {
        LinkHold hold(baseLink);
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // The other thread keeps its hold until done is set below, so a round that waited for the base
    // link would never return.
    rounds(1);
    EXPECT_EQ(base->sendCount(), 0);
    EXPECT_EQ(linkState(baseLink), BtConnect);
    EXPECT_EQ(linkState(roverLink), BtOnline);
    done = true;
    exchange.join();
    EXPECT_EQ(baseLink.busy.load(), 0);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), BtOnline);
}

TEST_F(Supervisor, ACableReceiverAt57600IsFoundAtTheSecondProbe) {
    serial.peer->answerBaud = 57600;
    serial.peer->replyTo("", "<OK\r\n", 20);
    assignCable(baseLink);
    rounds(1);
    EXPECT_EQ(linkState(baseLink), CableProbe);
    EXPECT_EQ(serial.peer->sendCount(), 11) << "the first command fails at 9600";
    // Eleven attempts of 2800 ms each make 30800 ms, all spent on the first command; the probe
    // then gives up without trying the others.
    EXPECT_EQ(nowMs(), 11 * (300 + 2500));

    rounds(1);
    EXPECT_EQ(linkState(baseLink), CableOnline);
    EXPECT_EQ(baseLink.extendedBox.load(), 1);
    auto sends = serial.peer->sends();
    // Skips the eleven sends of the failed probe at 9600.
    std::vector<std::string> probe(sends.begin() + 11, sends.end());
    EXPECT_EQ(probe, kInitCommands) << "six awaited, the seventh only sent";

    rounds(5);
    // One entry from the start and one from each probe; the five rounds online add none.
    EXPECT_EQ(serial.device->appliedBauds, (std::vector<uint32_t>{9600, 9600, 57600}))
        << "the port holds its rate while a link is CableOnline";
}

TEST_F(Supervisor, TheBaudRateAlternatesWhileNoLinkIsOnCable) {
    auto peer = connectBase();
    rounds(4);
    // After the start's 9600, the four rounds apply 9600, 57600, 9600 and 57600, although the base
    // is online over Bluetooth.
    EXPECT_EQ(serial.device->appliedBauds, (std::vector<uint32_t>{9600, 9600, 57600, 9600, 57600}));
}

TEST_F(Supervisor, ACableProbeDropsABluetoothConnection) {
    auto peer = connectBase();
    baseLink.onCable = 1;
    setLinkState(baseLink, CableProbe);
    // No answer comes over the cable, so the socket is dropped by the probe itself and not by its
    // success.
    serial.peer->silent = true;
    rounds(1);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

TEST_F(Supervisor, TransitionsLeaveTheStateTheUserSetMeanwhile) {
    struct Case {
        const char* what;
        LinkState userState;
    };
    for (Case c : {Case{"unassigned", Unassigned}, Case{"moved to cable", CableProbe}}) {
        SCOPED_TRACE(c.what);
        auto peer = answeringDevice(kBaseAddress);
        assignBluetooth(baseLink, kBaseAddress);
        // Runs when the fourth command arrives, so the state changes in the middle of the round
        // that is initialising the link.
        peer->onReceive = [&](const std::string& text) {
            if (text == receiverInitList[3]) setLinkState(baseLink, c.userState);
        };
        // Cleared first, so the check after the round shows that an overtaken initialisation does
        // not mark the box as extended.
        baseLink.extendedBox = 0;
        rounds(1);
        EXPECT_EQ(linkState(baseLink), c.userState);
        EXPECT_EQ(baseLink.extendedBox.load(), 0);
        // The hook refers to this pass's case, so it is removed before that case goes out of
        // scope.
        peer->onReceive = nullptr;
        closeLinkSocket(baseLink);
    }

    // A cable probe whose link is unassigned meanwhile sends no seventh
    // command and stays as the user left it.
    serial.peer->replyTo("", "<OK\r\n");
    serial.peer->onReceive = [&](const std::string& text) {
        // Index 5 is the sixth command, the last one a cable probe waits for; it must also be the
        // last one sent.
        if (text == receiverInitList[5]) setLinkState(roverLink, Unassigned);
    };
    assignCable(roverLink);
    rounds(1);
    EXPECT_EQ(linkState(roverLink), Unassigned);
    EXPECT_EQ(serial.peer->sends().back(), receiverInitList[5]);
}

}  // namespace
