// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "fakes/link_fixture.h"
#include "links/link_io.h"
#include "links/supervisor.h"
#include "links/test_support.h"
#include "platform/test_support.h"

namespace {

using LinkIo = LinkFixture;

struct MatchCase {
    const char* what;
    std::string stream;
    std::vector<const char*> replies;
    int expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

class ReplyMatcher : public LinkFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ReplyMatcher, FindsTheFirstCompleteReply) {
    const MatchCase& c = GetParam();
    std::vector<const char*> replies = c.replies;
    replies.resize(3, nullptr);
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable" : "bluetooth");
        auto peer = cable ? cableBase() : connectBase();
        peer->deliver(c.stream);
        EXPECT_EQ(waitForReply(baseLink, replies[0], replies[1], replies[2]), c.expected) << c.what;
        resetLinkTable();
        serialPort = serial.open();
        serial.device->setTimeouts({0, 0, 500, 0, 0});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReplyMatcher,
    ::testing::Values(
        MatchCase{"reply after another character", "x<OK", {"<OK"}, 1},
        MatchCase{"a second < starts the reply anew", "<<OK", {"<OK"}, 1},
        MatchCase{"a line end after a partial match begins the reply", "\r\n\r\nOK\r\n", {"\r\nOK\r\n"}, 1},
        MatchCase{"a repeated start inside the reply", "OKOKOKX", {"OKOKX"}, 1},
        MatchCase{"an unsolicited line before the reply", "\r\n+CREG: 1\r\n\r\n+CSQ: 23,0\r\n", {"\r\n+CSQ: "}, 1},
        MatchCase{"an unsolicited line is never the reply", "\r\n+WIND: 4 OK\r\n", {"OK\r\n"}, 0},
        MatchCase{"RING is unsolicited only as a whole line", "\r\nRING\r\nRINGS\r\n", {"RING"}, 1},
        MatchCase{"a whole RING line is dropped", "\r\nRING\r\n", {"RING"}, 0},
        MatchCase{"unsolicited lines between the lines of a reply",
                  "\r\n+WOPEN: 2,\"AT  v04.01\"\r\n+CGREG: 1,\"00C3\",\"0F21\"\r\n+WIND: 4\r\n\r\nOK\r\n",
                  {"\"\r\n\r\nOK\r\n"}, 1},
        MatchCase{"a version after an unsolicited line", "\r\n+WIND: 7\r\n\r\n+WOPEN: 2,\"AT  v06.01\"",
                  {"\r\n+WOPEN: 2,\"AT  v03", "\r\n+WOPEN: 2,\"AT  v04", "\r\n+WOPEN: 2,\"AT  v06"}, 3},
        MatchCase{"a data line of the modem is unsolicited too", "+WIPDATA: 1,12\r\nCONNECT\r\n", {"CONNECT\r\n"}, 1},
        MatchCase{"reply inside a line", "[COM1]<OK\r\n", {"<OK"}, 1},
        MatchCase{"case matters", "<ok", {"<OK"}, 0},
        MatchCase{"two replies on one byte: the lower number", "\r\nOK\r\n", {"\r\nOK\r\n", "OK\r\n"}, 1},
        MatchCase{"second reply", "ERROR\r\n", {"OK", "ERROR"}, 2},
        MatchCase{"third reply", "xxCONNECT", {"OK", "ERROR", "CONNECT"}, 3}),
    caseName<MatchCase>);

// The bytes after the reply stay queued, also when a reply begins like an
// unsolicited line.
TEST_F(LinkIo, AReplyThatBeginsWithAPlusLeavesTheRestOfItsLineQueued) {
    auto peer = connectBase();
    peer->deliver("\r\n+CGREG: 0\r\n\r\n+CSQ: 23,0\r\n");
    EXPECT_EQ(waitForReply(baseLink, "\r\n+CSQ: "), 1);
    EXPECT_EQ(peer->take(100, false), "23,0\r\n");
}

TEST_F(LinkIo, AWaitExaminesAtMost500Bytes) {
    auto peer = connectBase();
    peer->deliver(std::string(500, 'x') + "<OK");
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 0);
    EXPECT_EQ(peer->waiting(), 3) << "the bytes after the 500th stay queued";
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 1);
}

TEST_F(LinkIo, BluetoothWaitSleepsOnlyAtEveryHundredthEmptyPoll) {
    auto peer = connectBase();
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 0);
    EXPECT_EQ(nowMs(), 5000) << "five sleeps, the other polls at once";

    // The sleep of poll 100 (1000 to 2000) ends when the reply arrives.
    useVirtualClock(0);
    peer->deliver("<OK", 1500);
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 1);
    EXPECT_EQ(nowMs(), 1500);
}

TEST_F(LinkIo, CableWaitEndsAtTheFifthEmptyReadInTheWholeWait) {
    auto peer = cableBase();
    for (int64_t at : {700, 1900}) peer->deliver("x", at);
    peer->deliver("<OK", 6000);
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 0);
    EXPECT_EQ(serial.device->emptyReads, 5);
    EXPECT_EQ(nowMs(), 2900) << "bytes between empty reads do not restore the allowance";
}

// Bytes that were reported waiting but that another thread took meanwhile:
// the receive gives up after its bound instead of blocking, and the link
// stays; the wait and readBytes go on by their own limits.
TEST_F(LinkIo, BytesTakenByAnotherThreadHoldNoReceiveForEver) {
    auto peer = connectBase();
    peer->phantomWaiting = 1;
    peer->deliver("<OK", 2000);
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 1);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    EXPECT_EQ(nowMs(), 2000) << "a receive that found nothing in 500 ms, the poll's sleep, then the reply";

    useVirtualClock(0);
    char buffer[4];
    EXPECT_EQ(readBytes(baseLink, buffer, 1), 0);
    EXPECT_EQ(linkState(baseLink), BtOnline);
    // A try inside a pause may cost a receive bound too.
    EXPECT_GE(nowMs(), kReadBytesTries * kReadBytesPauseMs);
    EXPECT_LE(nowMs(), kReadBytesTries * (2 * kReceiveBoundMs + kReadBytesPauseMs));
    for (int64_t bound : radio.endpoints.back()->recvBounds) EXPECT_EQ(bound, kReceiveBoundMs);
}

TEST_F(LinkIo, BluetoothReceiveErrorLosesTheLink) {
    auto peer = connectBase();
    peer->phantomWaiting = 1;  // reported, but the peer has hung up
    peer->closed = true;
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 0);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
    EXPECT_EQ(nowMs(), 0) << "a closed connection ends the wait at once";
}

struct ResendCase {
    const char* what;
    bool cable;
    int replies;
    int expectedSends;
    int64_t expectedMs;
};

void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.what; }

class Resends : public LinkFixture, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(Resends, GiveUpAfterTheirLimit) {
    const ResendCase& c = GetParam();
    auto peer = c.cable ? cableBase() : connectBase();
    int result = c.replies == 1   ? sendAndWait(baseLink, "CMD\r\n", "<OK")
                 : c.replies == 2 ? sendAndWaitEither(baseLink, "CMD\r\n", "A", "B")
                                  : sendAndWaitAny(baseLink, "CMD\r\n", "A", "B", "C");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(peer->sendCount(), c.expectedSends);
    for (const auto& s : peer->sends()) EXPECT_EQ(s, "CMD\r\n");
    EXPECT_EQ(nowMs(), c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Silent, Resends,
    ::testing::Values(ResendCase{"one reply, bluetooth", false, 1, 11, 11 * (300 + 5000)},
                      ResendCase{"two replies, bluetooth", false, 2, 6, 6 * (300 + 5000)},
                      ResendCase{"three replies, bluetooth", false, 3, 11, 11 * (300 + 5000)},
                      ResendCase{"one reply, cable", true, 1, 11, 11 * (300 + 2500)},
                      ResendCase{"two replies, cable", true, 2, 6, 6 * (300 + 2500)}),
    caseName<ResendCase>);

TEST_F(LinkIo, SendAndWaitDiscardsOnceAndReturnsAtTheReply) {
    auto peer = connectBase();
    peer->deliver("<OK stale");
    peer->replyTo("CMD\r\n", "<OK", 4000);
    EXPECT_EQ(sendAndWait(baseLink, "CMD\r\n", "<OK"), 1);
    EXPECT_EQ(peer->sendCount(), 1) << "the stale <OK was discarded before the send";
    EXPECT_EQ(nowMs(), 4000) << "seen when it arrives, inside the pause of poll 300";
}

TEST_F(LinkIo, SendAndWaitResendsWithoutDiscarding) {
    auto peer = cableBase();
    // The first answer comes too late for the first wait and is seen by the
    // second one.
    peer->deliver("<OK", 300 + 2500 + 100);
    EXPECT_EQ(sendAndWait(baseLink, "CMD\r\n", "<OK"), 1);
    EXPECT_EQ(peer->sendCount(), 2);
    EXPECT_EQ(serial.device->purges, 1);
}

// The line takes nothing: the write failed and moved the link to CableProbe,
// so the wait and the resends are not tried.
TEST_F(LinkIo, AFailedSerialWriteEndsTheResendsAtOnce) {
    auto peer = cableBase();
    peer->failWrites = true;
    EXPECT_EQ(sendAndWait(baseLink, "CMD\r\n", "<OK"), 0);
    EXPECT_EQ(linkState(baseLink), CableProbe);
    EXPECT_EQ(nowMs(), 300) << "one write and its pause";
    EXPECT_EQ(serial.device->reads, 0);
}

TEST_F(LinkIo, SendTextPausesAndMarksFailures) {
    auto peer = connectBase();
    sendText(baseLink, "ABC\r\n");
    EXPECT_EQ(peer->sent(), "ABC\r\n");
    EXPECT_EQ(nowMs(), 300);

    peer->failWrites = true;
    sendText(baseLink, "X");
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
    EXPECT_EQ(nowMs(), 600) << "the pause follows a failed send too";

    // A link without a socket (Unassigned) ends up lost as well.
    setLinkState(roverLink, Unassigned);
    sendText(roverLink, "X");
    EXPECT_EQ(linkState(roverLink), BtLost);

    auto cable = cableBase();
    cable->failWrites = true;
    sendText(baseLink, "X");
    EXPECT_EQ(linkState(baseLink), CableProbe);
}

// A transport whose every call takes one byte still gets the whole text, and
// the link stays as it was; a send whose rest cannot go is a failed send.
TEST_F(LinkIo, SendsGoWholeOnBothTransportsAndFailOnlyWhenTheRestCannotGo) {
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable" : "bluetooth");
        auto peer = cable ? cableBase() : connectBase();
        const LinkState online = cable ? CableOnline : BtOnline;
        peer->bytesPerSend = 1;
        sendText(baseLink, "UNLOGALL COM1\r\n");
        EXPECT_EQ(peer->sent(), "UNLOGALL COM1\r\n");
        EXPECT_GT(peer->partialSends, 0);
        EXPECT_EQ(linkState(baseLink), online);

        peer->acceptBytes = 3;
        sendText(baseLink, "LOG GPGSA ONTIME 1\r\n");
        EXPECT_EQ(peer->sent(), "UNLOGALL COM1\r\nLOG");
        EXPECT_EQ(linkState(baseLink), cable ? CableProbe : BtLost);
        resetLinkTable();
        serialPort = serial.open();
        serial.device->setTimeouts({0, 0, 500, 0, 0});
    }
}

TEST_F(LinkIo, SendExportsUseTheirLink) {
    auto base = connectBase();
    auto rover = radio.addDevice(kRoverAddress);
    roverLink.socket = radio.connectedSocket(kRoverAddress);
    char text[] = "HELLO\r\n";
    BSendCmd(text);
    RSendCmd(text);
    EXPECT_EQ(base->sent(), "HELLO\r\n");
    EXPECT_EQ(rover->sent(), "HELLO\r\n");
}

TEST_F(LinkIo, DiscardOnBluetoothReceivesInChunksOf500) {
    auto peer = connectBase();
    peer->deliver(std::string(1200, 'z'));
    FakeRfcommEndpoint* endpoint = radio.endpoints.back();
    discardInput(baseLink);
    EXPECT_EQ(endpoint->recvSizes, (std::vector<int>{500, 500, 200}));
    EXPECT_EQ(peer->waiting(), 0);
}

TEST_F(LinkIo, DiscardOnCablePurgesTheReceiveSide) {
    auto peer = cableBase();
    peer->deliver("old");
    peer->deliver("new", 100);
    discardInput(baseLink);
    EXPECT_EQ(serial.device->purges, 1);
    char buffer[8] = {};
    EXPECT_EQ(serialRead(serialPort, buffer, 3), 3);
    EXPECT_STREQ(buffer, "new");
}

TEST_F(LinkIo, ReadBytesOnBluetoothNeedsTheWholeCount) {
    auto peer = connectBase();
    peer->deliver("abc");
    char buffer[8] = {};
    EXPECT_EQ(readBytes(baseLink, buffer, 5), 0);
    EXPECT_EQ(nowMs(), 5000);
    EXPECT_EQ(peer->waiting(), 3) << "the bytes stay queued";

    useVirtualClock(0);
    peer->deliver("de", 2500);
    EXPECT_EQ(readBytes(baseLink, buffer, 5), 1);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(nowMs(), 2500) << "found inside the pause after the third try";
}

TEST_F(LinkIo, ReadBytesOnCableKeepsWhatArrived) {
    auto peer = cableBase();
    peer->deliver("ab", 100);
    peer->deliver("cd", 1700);
    char buffer[8] = {};
    EXPECT_EQ(readBytes(baseLink, buffer, 4), 1);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(nowMs(), 1700) << "read by the second try, which waits for them from 1500";

    // The pause after the first try (500 to 1500) ends when the rest arrives.
    useVirtualClock(0);
    peer->deliver("ef", 100);
    peer->deliver("gh", 900);
    EXPECT_EQ(readBytes(baseLink, buffer, 4), 1);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    EXPECT_EQ(nowMs(), 900);

    useVirtualClock(0);
    std::fill(std::begin(buffer), std::end(buffer), 0);
    peer->deliver("xy", 0);
    EXPECT_EQ(readBytes(baseLink, buffer, 4), 0);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(nowMs(), 5 * (500 + 1000));
}

// The record of an exchange may hold a secret (a password command and its
// echo): the next exchange on the link wipes all of it, so nothing of a
// longer command or reply before stays behind the shorter one.
TEST_F(LinkIo, TheNextExchangeWipesTheRecordOfThePreviousOne) {
    auto peer = connectBase();
    const std::string secretCommand = "AT+WIPBR=2,6,1,\"Secreto-del-operador-7731\"\r\n";
    peer->deliver(secretCommand + "OK\r\n", 100);  // the echo and the answer
    EXPECT_EQ(sendAndWait(baseLink, secretCommand.c_str(), "OK"), 1);
    ASSERT_NE(lastExchange(baseLink).replyStartLength, 0u);

    EXPECT_EQ(sendAndWait(baseLink, "AT\r\n", "OK"), 0);
    const LinkExchange& exchange = lastExchange(baseLink);
    EXPECT_EQ(std::string(exchange.sent, exchange.sentLength), "AT\r\n");
    EXPECT_EQ(exchange.replyBytes, 0u);
    const std::string record(reinterpret_cast<const char*>(&exchange), sizeof exchange);
    EXPECT_EQ(record.find("7731"), std::string::npos) << "a part of the previous command or its echo";
    EXPECT_EQ(record.find("WIPBR"), std::string::npos);
}

TEST_F(LinkIo, ClearBaseBufferPrintsThePendingCountAndKeepsTheBytes) {
    auto peer = connectBase();
    peer->deliver("twelve bytes");
    testing::internal::CaptureStdout();
    clearBaseBuffer();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "12\n");
    EXPECT_EQ(peer->waiting(), 12);

    closeLinkSocket(baseLink);
    testing::internal::CaptureStdout();
    clearBaseBuffer();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
}

}  // namespace

// Replies that arrive in pieces while a wait pauses. The pauses end when
// bytes arrive, and what the waits return, how many bytes they take and how
// many tries they make stay those of full pauses: a model of the waits with
// full pauses gives the expected figures for every schedule, on both
// transports.
namespace split_replies {

struct Piece {
    int64_t at;
    std::string bytes;
};

struct Schedule {
    std::vector<Piece> pieces;
    // The bytes by arrival (stable for equal instants), as the peer holds them.
    std::vector<std::pair<int64_t, char>> byArrival() const {
        std::vector<std::pair<int64_t, char>> bytes;
        for (const Piece& p : pieces)
            for (char c : p.bytes) bytes.push_back({p.at, c});
        std::stable_sort(bytes.begin(), bytes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return bytes;
    }
};

// How the models see a transport.
struct Transport {
    const char* what;
    bool cable;
    // How long one poll or try waits for bytes that are not there yet: on
    // cable a serial read up to the port's time-out, on Bluetooth none.
    int64_t pollWaitsMs;
    // How late after its last byte readBytes may see a reply that came in
    // parts: Bluetooth looks at a part again every kPartialReplyLookMs.
    int64_t partLookMs;
    // readBytes' schedules arrive within this span: some in time, some late.
    int64_t readSpanMs;
};

void PrintTo(const Transport& t, std::ostream* os) { *os << t.what; }

const Transport kTransports[] = {
    {"bluetooth", false, 0, kPartialReplyLookMs, 6000},
    {"cable", true, kCableReadTimeoutMs, 0, 8000},
};

// The wait with full pauses, from the instant now over the bytes from next
// on. Returns the reply's result; next moves past the bytes taken and now to
// the end of the wait (for a reply, the instant it completed). On Bluetooth
// an empty poll sleeps 1000 ms at every hundredth iteration; on cable every
// poll is a read that waits for a byte up to the port's time-out, and the
// fifth empty one ends the wait.
int modelWait(const Transport& transport, const std::vector<std::pair<int64_t, char>>& bytes,
              size_t& next, int64_t& now, const std::string& reply) {
    size_t matched = 0;
    int emptyReadsLeft = kEmptySerialReadsPerWait;
    for (int iteration = 0; iteration < kWaitIterations; ++iteration) {
        if (next < bytes.size() && bytes[next].first <= now + transport.pollWaitsMs) {
            now = std::max(now, bytes[next].first);
            char c = bytes[next++].second;
            matched = c == reply[matched] ? matched + 1 : 0;
            if (matched == reply.size()) return 1;
        } else if (transport.cable) {
            now += transport.pollWaitsMs;
            if (--emptyReadsLeft == 0) return 0;
        } else if (iteration % kEmptyPollSleepEvery == 0) {
            now += kEmptyPollSleepMs;
        }
    }
    return 0;
}

// readBytes with full pauses for count bytes that arrive at the instants
// given (sorted): its result and the instant it returns.
std::pair<int, int64_t> modelReadBytes(const Transport& transport,
                                       const std::vector<int64_t>& arrivals, size_t count) {
    const int64_t complete = arrivals[count - 1];
    int64_t tryAt = 0;
    for (int attempt = 0; attempt < kReadBytesTries; ++attempt) {
        if (complete <= tryAt + transport.pollWaitsMs) return {1, std::max(tryAt, complete)};
        tryAt += transport.pollWaitsMs + kReadBytesPauseMs;
    }
    return {0, tryAt};
}

// A reply "<OK" among noise, cut into pieces that arrive at random instants
// within the wait's pauses and between them: short noise, and noise around
// the 500 bytes one wait examines, where a poll counted too many or too few
// changes the result.
Schedule randomSchedule(unsigned seed) {
    std::mt19937 random(seed);
    std::string stream(random() % 3 == 0 ? random() % 40 : 380 + random() % 140, 'x');
    stream += "<OK";
    stream += std::string(random() % 5, 'y');
    Schedule schedule;
    for (size_t at = 0; at < stream.size();) {
        size_t length = std::min<size_t>(1 + random() % 4, stream.size() - at);
        schedule.pieces.push_back({1 + static_cast<int64_t>(random() % 6000), stream.substr(at, length)});
        at += length;
    }
    return schedule;
}

class SplitReplies : public LinkFixture, public ::testing::WithParamInterface<Transport> {
protected:
    std::shared_ptr<FakePeer> link() { return GetParam().cable ? cableBase() : connectBase(); }
};

TEST_P(SplitReplies, PausesThatEndOnDataKeepTheResultsOfFullPauses) {
    auto peer = link();
    for (unsigned seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        useVirtualClock(0);
        const Schedule schedule = randomSchedule(seed);
        const auto bytes = schedule.byArrival();
        for (const Piece& p : schedule.pieces) peer->deliver(p.bytes, p.at);

        size_t next = 0;
        int64_t modelNow = 0;
        int expected = modelWait(GetParam(), bytes, next, modelNow, "<OK");
        EXPECT_EQ(waitForReply(baseLink, "<OK"), expected);
        size_t left = 0;
        for (size_t i = next; i < bytes.size(); ++i) left += bytes[i].first <= nowMs() ? 1 : 0;
        EXPECT_EQ(peer->waiting(), static_cast<int>(left)) << "the same bytes taken";
        EXPECT_LE(nowMs(), modelNow) << "never later than with full pauses";
        if (expected == 1) {
            EXPECT_GE(nowMs(), bytes[next - 1].first) << "not before the reply is there";
        }

        // What remains is drained for the next seed.
        useVirtualClock(20000);
        discardInput(baseLink);
    }
}

// Ten bytes in pieces, of which readBytes wants eight: the tries that
// count are those of full pauses, also where one inside a pause takes part
// of the bytes.
TEST_P(SplitReplies, ReadBytesInPiecesKeepsTheTriesOfFullPauses) {
    const Transport& transport = GetParam();
    auto peer = link();
    const std::string stream = "abcdefghij";
    constexpr size_t kWanted = 8;
    for (unsigned seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        useVirtualClock(0);
        std::mt19937 random(seed);
        std::vector<int64_t> arrivals;
        for (size_t i = 0; i < stream.size(); ++i)
            arrivals.push_back(static_cast<int64_t>(random() % transport.readSpanMs));
        std::sort(arrivals.begin(), arrivals.end());
        for (size_t i = 0; i < stream.size(); ++i) peer->deliver(stream.substr(i, 1), arrivals[i]);
        const auto [expected, modelAt] = modelReadBytes(transport, arrivals, kWanted);

        char buffer[kWanted] = {};
        EXPECT_EQ(readBytes(baseLink, buffer, kWanted), expected);
        if (expected == 1) {
            EXPECT_EQ(std::string(buffer, kWanted), stream.substr(0, kWanted));
            EXPECT_GE(nowMs(), arrivals[kWanted - 1]) << "not before the bytes are there";
            EXPECT_LE(nowMs(), std::min(modelAt, arrivals[kWanted - 1] + transport.partLookMs))
                << "when they are there, and never later than with full pauses";
            useVirtualClock(20000);
            EXPECT_EQ(peer->waiting(), static_cast<int>(stream.size() - kWanted))
                << "the rest stays queued";
        } else {
            EXPECT_EQ(nowMs(), modelAt);
        }
        useVirtualClock(20000);
        discardInput(baseLink);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SplitReplies, ::testing::ValuesIn(kTransports),
                         caseName<Transport>);

}  // namespace split_replies

TEST_F(LinkIo, AReplyInPiecesIsSeenWhenItsLastPieceArrives) {
    auto peer = connectBase();
    peer->deliver("<", 310);
    peer->deliver("O", 650);
    peer->deliver("K", 990);
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 1);
    EXPECT_EQ(nowMs(), 990) << "each piece ends the pause, the polls between wait on";

    // The pause of poll 100 ends at the reply; polls 1 to 99 take no time.
    useVirtualClock(0);
    peer->deliver("<O", 1200);
    peer->deliver("K", 1700);
    EXPECT_EQ(waitForReply(baseLink, "<OK"), 1);
    EXPECT_EQ(nowMs(), 1700);
}
