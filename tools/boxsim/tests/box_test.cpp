// SPDX-License-Identifier: BSD-2-Clause
// The box on a fake link: its replies, box commands, timers and faults.
#include "box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_link.h"
#include "receiver_commands.h"

namespace {

// Feeds command text to a box through a fake link and compares what the link's record collected:
// bytes sent, baud rates and drops. Tests of timed output let time pass with runFor or runUntil
// before they look. Several clear the sent text midway, so that a later comparison covers only
// what followed. The counting helper lets them bound how many timed lines came without fixing
// their content.
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct LineCase {
    std::string input;
    std::string expected;
};

TEST(BoxsimBox, AnswersCommandsAndBoxCommands) {
    const LineCase cases[] = {
        {"UNLOGALL COM1\r\n", std::string(kOkReply)},
        {"\r\n", ""},
        {"$STATUS,OFF\r\n", std::string(kOkReply)},
        {"$STATUS,ON,10\r\n", std::string(kOkReply)},
        {"$STATUS,ON,0\r\n", std::string(kInvalidCommandReply)},
        {"$GPS_OFF\r\n", ""},
        {"$SETCH 3\r\n", ""},
        {"$SETMODE 1\r\n", ""},
        {"$HELLO\r\n", std::string(kInvalidCommandReply)},
        {"WHAT\r\n", std::string(kInvalidCommandReply)},
        {"UNLOGALL COM1\r\nSAVECONFIG\r\n", std::string(kOkReply) + std::string(kOkReply)},
        {"UNLOGALL COM1", ""},  // not ended yet
        {std::string(600, 'X') + "\r\n", std::string(kInvalidCommandReply)},
    };
    for (const LineCase& c : cases) {
        // A new box for each row keeps an unfinished line or a running status timer from affecting
        // the next one.
        BoxOnFakeLink t;
        t.link->deliver(c.input);
        EXPECT_EQ(t.record.sent, c.expected) << c.input;
    }
}

TEST(BoxsimBox, ACommandMayArriveInPieces) {
    BoxOnFakeLink t;
    t.link->deliver("UNLOG");
    t.link->deliver("ALL CO");
    EXPECT_EQ(t.record.sent, "");
    // The carriage return alone completes the command; the line feed that follows must not count
    // as a second, empty command with a reply.
    t.link->deliver("M1\r");
    EXPECT_EQ(t.record.sent, kOkReply);
    t.link->deliver("\n");
    EXPECT_EQ(t.record.sent, kOkReply);
}

TEST(BoxsimBox, StatusLineForms) {
    // The default form has twelve values after the word STATUS; the nine-value form is the same
    // line without the last three.
    BoxOptions extended;
    EXPECT_EQ(BoxOnFakeLink(extended).box->statusLine(),
              "STATUS,12.5,0.0,3,1,7,1,0,0,5,3,70,80\r\n");
    BoxOptions nine;
    nine.statusForm = StatusForm::Nine;
    EXPECT_EQ(BoxOnFakeLink(nine).box->statusLine(), "STATUS,12.5,0.0,3,1,7,1,0,0,5\r\n");
}

TEST(BoxsimBox, StatusLinesComeUntilSwitchedOff) {
    BoxOnFakeLink t;
    t.link->deliver("$STATUS,ON,10\r\n");
    ASSERT_TRUE(t.runUntil([&] { return count(t.record.sent, "STATUS,") >= 2; }));
    // Lines sent before the switch-off must not count against the exact comparison below.
    t.record.sent.clear();
    t.link->deliver("$STATUS,OFF\r\n");
    // A status line still scheduled would land behind the reply and fail the comparison.
    t.runFor(25'000);
    EXPECT_EQ(t.record.sent, kOkReply);
}

TEST(BoxsimBox, LogsComeAtTheirRateUntilUnlogall) {
    BoxOnFakeLink t;
    t.link->deliver("LOG GPGGALONG ONTIME 1\r\nLOG GPGSA ONTIME 2\r\n");
    // Four sentences at 1 s leave room for one or two at 2 s, hence the two bounds below.
    ASSERT_TRUE(t.runUntil([&] { return count(t.record.sent, "$GPGGA") >= 4; }));
    // Logs of one rate are aligned, so the 2 s log never runs ahead.
    EXPECT_LE(count(t.record.sent, "$GPGSA"), 2u);
    EXPECT_GE(count(t.record.sent, "$GPGSA"), 1u);
    t.record.sent.clear();
    t.link->deliver("UNLOGALL COM1\r\n");
    // Longer than both log periods, so a log that survived UNLOGALL would show.
    t.runFor(3'000);
    EXPECT_EQ(t.record.sent, kOkReply);
}

TEST(BoxsimBox, OnceLogFollowsTheReply) {
    BoxOnFakeLink t;
    t.link->deliver("LOG FIX\r\n");
    // Only the beginning is compared: the reply must come first, and the log must name its port.
    EXPECT_TRUE(t.record.sent.starts_with(std::string(kOkReply) + "#FIXA,COM1,")) << t.record.sent;
}

TEST(BoxsimBox, LogsForComTwoDoNotReachTheLink) {
    BoxOnFakeLink t;
    t.link->deliver("LOG COM2 GPGGA ONCE\r\n");
    // Exact equality matters here, as a misrouted log would follow the reply.
    EXPECT_EQ(t.record.sent, kOkReply);
}

TEST(BoxsimBox, ComOneRateChangeReachesTheLinkAfterTheReply) {
    BoxOnFakeLink t;
    std::vector<size_t> ratesSeenAtSend;
    // Notes at every send how many rate changes the link had already seen.
    t.record.afterSend = [&] { ratesSeenAtSend.push_back(t.record.baudRates.size()); };
    t.link->deliver("COM COM1 57600 N 8 1 N OFF\r\nCOM COM2 19200 N 8 1 N OFF\r\n");
    EXPECT_EQ(t.record.baudRates, std::vector<int>{57600});
    // The first reply leaves before any change, the second after the one for COM1; the COM2
    // command adds none.
    EXPECT_EQ(ratesSeenAtSend, (std::vector<size_t>{0, 1}));
}

TEST(BoxsimBox, DelayedRepliesKeepTheirOrder) {
    BoxOptions o;
    o.replyDelayMs = 2000;
    BoxOnFakeLink t(o);
    // The two commands have different replies, so a swapped order would be visible.
    t.link->deliver("WHAT\r\nUNLOGALL COM1\r\n");
    EXPECT_EQ(t.record.sent, "");
    // Waits for the total length, not the content, so that wrongly ordered replies reach the
    // comparison and are reported.
    ASSERT_TRUE(t.runUntil(
        [&] { return t.record.sent.size() >= kInvalidCommandReply.size() + kOkReply.size(); }));
    EXPECT_EQ(t.record.sent, std::string(kInvalidCommandReply) + std::string(kOkReply));
}

TEST(BoxsimBox, SilentBoxSendsNothing) {
    BoxOptions o;
    o.silent = true;
    BoxOnFakeLink t(o);
    // Covers the three kinds of output at once: a reply, a timed log and a status line.
    t.link->deliver("UNLOGALL COM1\r\nLOG GPGGALONG ONTIME 1\r\n$STATUS,ON,1\r\n");
    t.runFor(3'000);
    EXPECT_EQ(t.record.sent, "");
}

TEST(BoxsimBox, DropsTheLinkAfterNBytesOnce) {
    BoxOptions o;
    // A reply is five bytes long, so the limit falls two bytes into the second one.
    o.dropAfterBytes = 7;
    BoxOnFakeLink t(o);
    t.link->deliver("UNLOGALL COM1\r\n");
    EXPECT_EQ(t.record.drops, 0);
    t.link->deliver("UNLOGALL COM1\r\n");
    EXPECT_EQ(t.record.sent, "<OK\r\n<O");
    EXPECT_EQ(t.record.drops, 1);
    // Until the next connection the link is gone: no second drop.
    t.link->deliver("UNLOGALL COM1\r\nUNLOGALL COM1\r\n");
    EXPECT_EQ(t.record.drops, 1);
    t.link->reconnect();
    t.record.sent.clear();
    t.link->deliver("UNLOGALL COM1\r\nUNLOGALL COM1\r\n");
    // Ten bytes pass the limit of seven on the new connection, which shows that the single drop is
    // used up.
    EXPECT_EQ(t.record.sent, std::string(kOkReply) + std::string(kOkReply));
    EXPECT_EQ(t.record.drops, 1);
}

TEST(BoxsimBox, DropTimesZeroDropsEveryConnection) {
    BoxOptions o;
    // Exactly one reply, so reaching the limit is enough to drop the link.
    o.dropAfterBytes = 5;
    o.dropTimes = 0;
    BoxOnFakeLink t(o);
    for (int connection = 1; connection <= 3; ++connection) {
        t.link->deliver("UNLOGALL COM1\r\n");
        EXPECT_EQ(t.record.drops, connection);
        t.link->reconnect();
    }
}

// The receiver's port buffer towards the link is bounded: while the peer
// has not taken its bytes, a log that does not fit is dropped whole; box
// replies still go out.
TEST(BoxsimBox, AFullPortBufferDropsWholeLogsOnly) {
    BoxOnFakeLink t;
    // Leaves 10 bytes of the 64 KiB: room for the five-byte reply but not for a GPGGA sentence.
    t.record.pending = 64 * 1024 - 10;
    t.link->deliver("LOG GPGGALONG ONCE\r\n");
    EXPECT_EQ(t.record.sent, kOkReply) << "the reply fits, the sentence does not";
    t.link->deliver("$STATUS,OFF\r\n");
    EXPECT_EQ(t.record.sent, std::string(kOkReply) + std::string(kOkReply));
    t.record.sent.clear();
    // With the buffer empty the same command must deliver its sentence, so the earlier loss came
    // from the full buffer alone.
    t.record.pending = 0;
    t.link->deliver("LOG GPGGALONG ONCE\r\n");
    ASSERT_TRUE(t.record.sent.starts_with(kOkReply)) << t.record.sent;
    const std::string sentence = t.record.sent.substr(kOkReply.size());
    // Checking both ends catches a sentence that was cut instead of dropped whole.
    EXPECT_TRUE(sentence.starts_with("$GPGGA,") && sentence.ends_with("\r\n")) << sentence;
}

}  // namespace
