// SPDX-License-Identifier: BSD-2-Clause
// Receiver commands from command strings: the texts sent, the replies
// awaited, the after-effects and the busy flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fakes/link_fixture.h"
#include "links/link_io.h"
#include "platform/clock.h"
#include "receiver/command_interface.h"

namespace {

// Feeds command strings to the base and rover entry points and checks what a fake peer receives,
// how often, and how the link is left. A test connects a FakePeer, scripts its replies and then
// calls setCommand; the replies must be set first, because a command that awaits one resends until
// it comes. Two tables cover single opcodes and whole strings, and the later tests cover lost
// links, the busy count and waiting between threads.
class CommandInterface : public LinkFixture {
protected:
    std::shared_ptr<FakePeer> connectRover() {
        auto peer = radio.addDevice(kRoverAddress);
        roverLink.btAddress = kRoverAddress;
        roverLink.socket = radio.connectedSocket(kRoverAddress);
        setLinkState(roverLink, BtOnline);
        return peer;
    }
};

// The link is recognised by its address: whatever is not baseLink goes to the rover's entry point.
int setCommand(ReceiverLink& link, std::string commands) {
    return &link == &baseLink ? BSetCommand(commands.data()) : RSetCommand(commands.data());
}

// ---- one command per opcode ----------------------------------------------

struct OpcodeCase {
    std::string commands;
    std::string sent;
    bool awaited;  // on the base link, for "<OK"
};

// GoogleTest finds this by argument type and prints the command string in failures instead of the
// raw bytes of the case.
void PrintTo(const OpcodeCase& c, std::ostream* os) { *os << c.commands; }

class Opcodes : public CommandInterface, public testing::WithParamInterface<OpcodeCase> {};

TEST_P(Opcodes, SendTheCommandTextOnce) {
    auto peer = connectBase();
    // With every command answered at once, a list of exactly one send also proves that nothing was
    // resent.
    peer->replyToAll("<OK");
    EXPECT_EQ(setCommand(baseLink, GetParam().commands), 1);
    EXPECT_EQ(peer->sends(), std::vector<std::string>{GetParam().sent});
}

TEST_P(Opcodes, AwaitTheAcknowledgementOnlyWhereTheTableSaysSo) {
    auto peer = connectBase();
    // Without any reply the number of sends tells the two kinds of command apart: one that awaits
    // nothing is sent once.
    peer->silent = true;
    setCommand(baseLink, GetParam().commands);
    // An awaited reply that never comes costs the first send and ten resends.
    EXPECT_EQ(peer->sendCount(), GetParam().awaited ? 1 + kResendsOneReply : 1);
}

// Opcode 0 is missing here because its expected reply depends on the link; StatusOff covers it.
// The last two rows show the limit of an argument: of the 26 letters A to Z the first 19, A to S,
// are sent. The final row fills all four arguments of opcode 13 to that limit, which gives the
// longest text of the table.
INSTANTIATE_TEST_SUITE_P(
    Table, Opcodes,
    testing::Values(OpcodeCase{"1", "UNDULATION USER 0.0\r\n", true},
                    OpcodeCase{"2", "LOG GPGGALONG ONTIME 1\r\n", true},
                    OpcodeCase{"3", "LOG GPGSA ONTIME 1\r\n", true},
                    OpcodeCase{"4", "LOG GPGST ONTIME 1\r\n", true},
                    OpcodeCase{"5", "LOG GPGSV ONTIME 1\r\n", true},
                    OpcodeCase{"6", "$STATUS,ON,10\r\n", true},
                    OpcodeCase{"7[10]", "ECUTOFF 10\r\n", true},
                    OpcodeCase{"8[GP]", "NMEATALKER GP\r\n", false},
                    OpcodeCase{"9", "LOG FIX\r\n", true},
                    OpcodeCase{"10[1.5,-2.5,3.5]", "FIX POSITION 1.5 -2.5 3.5\r\n", true},
                    OpcodeCase{"11[4,5]", "DGPSTXID 4 5\r\n", true},
                    OpcodeCase{"12[GPGGA,COM1,5]", "LOG GPGGA COM1 ONTIME 5\r\n", true},
                    OpcodeCase{"13[COM2,GPGGA,1,HOLD]", "LOG COM2 GPGGA ONTIME 1 HOLD\r\n", true},
                    OpcodeCase{"14[COM2]", "COM COM2 9600 N 8 1 N OFF\r\n", true},
                    OpcodeCase{"15[COM2,RTCA,NONE]", "INTERFACEMODE COM2 RTCA NONE OFF\r\n", true},
                    OpcodeCase{"16", "FIX NONE\r\n", true},
                    OpcodeCase{"17", "SAVECONFIG\r\n", true},
                    OpcodeCase{"18[RTCA,ANY]", "RTKSOURCE RTCA ANY\r\n", true},
                    OpcodeCase{"19[5]", "LOG REFSTATIONA ONTIME 5\r\n", true},
                    OpcodeCase{"20", "$GPS_OFF\r\n", false},
                    OpcodeCase{"21", "FRESET\r\n", false},
                    OpcodeCase{"22", "NVMRESTORE\r\n", false},
                    OpcodeCase{"23[3]", "$SETCH 3\r\n", false},
                    OpcodeCase{"24[RTK]", "$SETMODE RTK\r\n", false},
                    OpcodeCase{"7[ABCDEFGHIJKLMNOPQRSTUVWXYZ]", "ECUTOFF ABCDEFGHIJKLMNOPQRS\r\n", true},
                    OpcodeCase{"13[ABCDEFGHIJKLMNOPQRS,ABCDEFGHIJKLMNOPQRS,ABCDEFGHIJKLMNOPQRS,"
                               "ABCDEFGHIJKLMNOPQRS]",
                               "LOG ABCDEFGHIJKLMNOPQRS ABCDEFGHIJKLMNOPQRS ONTIME ABCDEFGHIJKLMNOPQRS "
                               "ABCDEFGHIJKLMNOPQRS\r\n",
                               true}),
    [](const testing::TestParamInfo<OpcodeCase>& info) {
        // GoogleTest wants unique names of letters, digits and underscores, so the brackets and
        // commas of the command string cannot stay.
        std::string commands = info.param.commands;  // "7[10]" gives Opcode7With10
        if (size_t open = commands.find('['); open != std::string::npos) commands.replace(open, 1, " with ");
        return "Opcode" + camelCaseName(commands);
    });

// ---- whole command strings ------------------------------------------------

struct SequenceCase {
    const char* what;
    std::string commands;
    // Empty when nothing at all may be sent.
    std::vector<std::string> sent;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.what; }

class Sequences : public CommandInterface, public testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequences, SendTheCommandsInOrder) {
    auto peer = connectBase();
    peer->replyToAll("<OK");
    // The result is 1 for every row, also where opcodes are unknown or arguments are missing, so
    // it does not tell whether anything was sent.
    EXPECT_EQ(setCommand(baseLink, GetParam().commands), 1);
    EXPECT_EQ(peer->sends(), GetParam().sent);
}

// Opcode 0 takes no arguments, so in "0[5]" the 5 is read as the next opcode. In "7[10]2" the
// character after the bracket is taken for the separator and the 2 is lost. The bracketed text of
// an unknown opcode must be skipped whole: in "99[5,6,20],16" the 20 would otherwise send
// $GPS_OFF. The literal with \x1b is split in two because the 3 would otherwise count as a further
// hex digit.
INSTANTIATE_TEST_SUITE_P(
    Strings, Sequences,
    testing::Values(
        SequenceCase{"empty", "", {}},
        SequenceCase{"two commands", "2,3", {"LOG GPGGALONG ONTIME 1\r\n", "LOG GPGSA ONTIME 1\r\n"}},
        SequenceCase{"arguments then a command",
                     "10[1.5,-2.5,3.5],17",
                     {"FIX POSITION 1.5 -2.5 3.5\r\n", "SAVECONFIG\r\n"}},
        SequenceCase{"text given to a plain opcode is the next opcode",
                     "0[5]",
                     {"$STATUS,OFF\r\n", "LOG GPGSV ONTIME 1\r\n"}},
        SequenceCase{"character after ] is skipped", "7[10]2", {"ECUTOFF 10\r\n"}},
        SequenceCase{"opcodes outside the table", "25,-1,99", {}},
        SequenceCase{"unknown opcode between known ones", "16,30,17", {"FIX NONE\r\n", "SAVECONFIG\r\n"}},
        SequenceCase{"trailing comma", "5,", {"LOG GPGSV ONTIME 1\r\n"}},
        SequenceCase{"leading comma", ",5", {"$STATUS,OFF\r\n"}},
        SequenceCase{"line break inside an argument drops that command only",
                     "7[10\r\nFRESET],16",
                     {"FIX NONE\r\n"}},
        SequenceCase{"control character inside an argument", "23[\x1b" "3]", {}},
        SequenceCase{"unknown opcode with its arguments", "30[GPGSV,COM1,1]", {}},
        SequenceCase{"arguments of an unknown opcode are not opcodes",
                     "99[5,6,20],16",
                     {"FIX NONE\r\n"}},
        SequenceCase{"unknown opcode whose arguments are never closed", "25[5,6", {}},
        SequenceCase{"blank inside an argument", "7[10 FRESET],16", {"FIX NONE\r\n"}},
        SequenceCase{"blank argument", "23[ ]", {}},
        SequenceCase{"missing argument at the end", "7", {}},
        SequenceCase{"last of three arguments missing", "12[GPGGA,COM1]", {}},
        SequenceCase{"string ending inside the arguments", "10[1.5,", {}},
        // Whether char is signed (x86) or not (ARM), 0x80 and above are text.
        SequenceCase{"bytes above 0x7F are sent as they are",
                     "7[10\x85\xB0]",
                     {"ECUTOFF 10\x85\xB0\r\n"}}),
    caseName<SequenceCase>);

// ---- replies, links, after-effects ---------------------------------------

struct StatusOffCase {
    bool rover;
    const char* reply;
    // The first send included, so 1 means that the reply was accepted.
    int sends;
};

class StatusOff : public CommandInterface, public testing::WithParamInterface<StatusOffCase> {};

TEST_P(StatusOff, BaseAwaitsOkRoverAwaitsAngleOk) {
    const StatusOffCase& c = GetParam();
    auto peer = c.rover ? connectRover() : connectBase();
    peer->replyToAll(c.reply);
    // The base takes the reply with or without the angle bracket. The rover insists on it, so a
    // plain OK leaves it resending until its kResendsOneReply tries are used up.
    setCommand(c.rover ? roverLink : baseLink, "0");
    EXPECT_EQ(peer->sendCount(), c.sends);
    // Resends must repeat the text unchanged.
    for (const std::string& sent : peer->sends()) EXPECT_EQ(sent, "$STATUS,OFF\r\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusOff,
                         testing::Values(StatusOffCase{false, "OK", 1}, StatusOffCase{false, "<OK", 1},
                                         StatusOffCase{true, "<OK", 1},
                                         StatusOffCase{true, "OK", 1 + kResendsOneReply}),
                         [](const testing::TestParamInfo<StatusOffCase>& info) {
                             // The four rows differ in link or bracket, which keeps the names
                             // unique, as in RoverRepliesAngleOk.
                             return std::string(info.param.rover ? "Rover" : "Base") + "Replies" +
                                    (info.param.reply[0] == '<' ? "AngleOk" : "Ok");
                         });

TEST_F(CommandInterface, RoverCommandsGoToTheRoverOnly) {
    // The base is connected too, so that a command sent to the wrong link would be counted.
    auto base = connectBase();
    auto rover = connectRover();
    rover->replyToAll("<OK");
    // The temporary string lives until the end of the statement, so the pointer stays valid for
    // the whole call.
    RSetCommand(std::string("16").data());
    EXPECT_EQ(rover->sends(), std::vector<std::string>{"FIX NONE\r\n"});
    EXPECT_EQ(base->sendCount(), 0);
}

TEST_F(CommandInterface, GpsOffOnCableSendsOnThePortAndLosesTheLink) {
    auto peer = cableBase();
    // No reply is scripted, since opcode 20 awaits none. The link is given up right after the
    // send, on a cable just as on Bluetooth.
    setCommand(baseLink, "20");
    EXPECT_EQ(peer->sends(), std::vector<std::string>{"$GPS_OFF\r\n"});
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

TEST_F(CommandInterface, GpsOffOnBluetoothClosesTheSocket) {
    auto rover = connectRover();
    setCommand(roverLink, "20");
    EXPECT_EQ(rover->sends(), std::vector<std::string>{"$GPS_OFF\r\n"});
    // The state and the handle are checked separately, because a lost link that kept its handle
    // would still hold the socket.
    EXPECT_EQ(linkState(roverLink), BtLost);
    EXPECT_EQ(roverLink.socket.load(), kNoSocket);
}

TEST_F(CommandInterface, LogFixRefreshesTheReadTimeOfItsLinkAfterTheReply) {
    auto peer = connectBase();
    // The delay of 1500 ms separates the time of the send from the time of the reply, so the test
    // can tell which one was stored.
    peer->replyTo("LOG FIX\r\n", "<OK", 1500);
    // The same old value on both links: the base's must be replaced, the rover's must survive.
    baseLink.lastReadTime = 5;
    roverLink.lastReadTime = 5;
    setCommand(baseLink, "9");
    EXPECT_EQ(baseLink.lastReadTime.load(), timeSeconds());
    EXPECT_GE(nowMs(), 1500) << "set after the acknowledgement, not before the send";
    EXPECT_EQ(roverLink.lastReadTime.load(), 5);
}

TEST_F(CommandInterface, BusyIsSetWhileCommandsRunAndClearedAfter) {
    auto peer = connectBase();
    std::vector<int> busyAtSend;
    // Runs as the peer receives a text, which samples busy in the middle of each command. After
    // the call it would already be 0 again.
    peer->onReceive = [&](const std::string&) { busyAtSend.push_back(baseLink.busy.load()); };
    peer->replyToAll("<OK");
    setCommand(baseLink, "2,3");
    EXPECT_EQ(busyAtSend, (std::vector<int>{1, 1}));
    EXPECT_EQ(baseLink.busy.load(), 0);
    EXPECT_EQ(roverLink.busy.load(), 0);
}

TEST_F(CommandInterface, EmptyAndNullCommandStringsSendNothing) {
    auto peer = connectBase();
    EXPECT_EQ(setCommand(baseLink, ""), 1);
    // Called directly, because setCommand takes a std::string and that cannot be built from a null
    // pointer.
    EXPECT_EQ(BSetCommand(nullptr), 1);
    EXPECT_EQ(peer->sendCount(), 0);
    EXPECT_EQ(baseLink.busy.load(), 0);
}

TEST_F(CommandInterface, LaterCommandsRunAfterTheLinkFailed) {
    auto peer = cableBase();
    peer->failWrites = true;
    // Opcodes 21 and 22 await no reply, so each costs one failed write and one pause. The first
    // failure already moves the link to CableProbe, and the second command must run all the same.
    EXPECT_EQ(setCommand(baseLink, "21,22"), 1);
    EXPECT_EQ(linkState(baseLink), CableProbe);
    EXPECT_EQ(nowMs(), 2 * kPauseAfterSendMs) << "both commands were attempted";
}

// Commands that await a reply do not resend into a line that took nothing:
// each is attempted once and ends with its pause.
TEST_F(CommandInterface, AwaitedCommandsOnAFailedLineEndAtOnce) {
    auto peer = cableBase();
    peer->failWrites = true;
    EXPECT_EQ(setCommand(baseLink, "2,3"), 1);
    EXPECT_EQ(linkState(baseLink), CableProbe);
    // The same time as for commands that await nothing: waiting for a reply or resending would add
    // to it. The exact comparison relies on a clock that starts at zero and moves only with the
    // library's own waits.
    EXPECT_EQ(nowMs(), 2 * kPauseAfterSendMs);
}

// A command waits for another thread's exchange on its link to end, and
// busy counts every holder.
TEST_F(CommandInterface, ACommandWaitsForTheExchangeThatHoldsItsLink) {
    auto peer = connectBase();
    peer->replyToAll("<OK");
    // held tells the main thread that both holds are taken; release lets the dialog thread drop
    // them when it leaves its block.
    std::atomic<bool> held{false}, release{false};
    std::thread dialog([&] {
        LinkHold hold(baseLink);
        LinkHold again(baseLink);  // the same thread holds it again inside
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // Read after held was seen, so both holds count, although one thread owns them.
    EXPECT_EQ(baseLink.busy.load(), 2);
    std::atomic<bool> done{false};
    // Needs a thread of its own: run on the main thread, the command would block before release is
    // set and the test would never end.
    std::thread command([&] {
        setCommand(baseLink, "2");
        done = true;
    });
    // Real time for the command to reach the held link. If its thread starts late the checks below
    // still pass, so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(peer->sendCount(), 0) << "nothing goes out while the link is held";
    // Must come before the joins, because the dialog thread spins until it sees this.
    release = true;
    dialog.join();
    command.join();
    EXPECT_EQ(peer->sends(), std::vector<std::string>{"LOG GPGGALONG ONTIME 1\r\n"});
    // Both threads have been joined, so every hold is gone and the count must be back at zero.
    EXPECT_EQ(baseLink.busy.load(), 0);
}

}  // namespace
