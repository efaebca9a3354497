// SPDX-License-Identifier: BSD-2-Clause
// Reading the receiver's output: stale input, link failures and the
// rewriting of the first status line of a chunk, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "case_name.h"
#include "fakes/link_fixture.h"
#include "links/link_table.h"
#include "platform/clock.h"
#include "platform/test_support.h"
#include "receiver/data_read.h"

namespace {

const std::string kExtended = "STATUS,1.0,2.0,2,1,3,4,5,0,6,3,70,80\r\n";
const std::string kExtendedRewritten = "STATUS,1.0,2.0,2,1,3,64,5,0,6\r\n";  // 7 shorter
const std::string kEmptyFields = "STATUS,1.0,,2,,3,4,5,,6,3,7\r\n";
const std::string kEmptyFieldsRewritten = "STATUS,1.0,0.0,2,0,3,64,5,0,6\r\n";  // 2 longer
const std::string kNineFields = "STATUS,1.0,2.0,2,1,3,4,5,0,6\r\n";

struct Read {
    int result;
    std::string bytes;  // all length bytes of the buffer
};

// The text as the buffer holds it: the bytes, then zeros up to length.
std::string padded(const std::string& text, int length) {
    std::string bytes = text;
    bytes.resize(static_cast<size_t>(length), '\0');
    return bytes;
}

class DataRead : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // A read right after the previous one: nothing is stale.
        baseLink.lastReadTime = timeSeconds();
        roverLink.lastReadTime = timeSeconds();
    }

    // The base link on Bluetooth, its box sending the long status line.
    std::shared_ptr<FakePeer> extendedBase() {
        auto peer = connectBase();
        baseLink.extendedBox = 1;
        return peer;
    }

    // One BRead into a buffer of length bytes followed by a guard byte that
    // must stay untouched.
    Read readBase(int length) {
        std::string buffer(static_cast<size_t>(length) + 1, '#');
        int result = BRead(buffer.data(), length);
        EXPECT_EQ(buffer.back(), '#') << "written past length";
        buffer.pop_back();
        return {result, buffer};
    }
};

// ---- stale input ----------------------------------------------------------

struct StaleCase {
    bool cable;
    int64_t secondsSinceLastRead;
    std::string expected;
    int64_t clockSeconds = 1'700'000'000;  // time() when the test starts
};

// 1 January 2040: past the 2038 end of a 32-bit time_t (that of armhf).
constexpr int64_t kAfter2038 = 2'208'988'800;

class StaleInput : public DataRead, public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleInput, IsDroppedTwoSecondsAfterThePreviousRead) {
    const StaleCase& c = GetParam();
    useVirtualClock(0, c.clockSeconds);
    auto peer = c.cable ? cableBase() : connectBase();
    advanceVirtualClock(10'000);
    baseLink.lastReadTime = timeSeconds() - c.secondsSinceLastRead;
    peer->deliver("old");
    peer->deliver("new", nowMs() + 100);
    Read read = readBase(64);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded(c.expected, 64));
    EXPECT_EQ(baseLink.lastReadTime.load(), timeSeconds());
}

// A Bluetooth receive returns what has arrived; a serial read collects what
// arrives within the port's time-out.
INSTANTIATE_TEST_SUITE_P(
    Ages, StaleInput,
    testing::Values(StaleCase{false, 0, "old"}, StaleCase{false, 1, "old"}, StaleCase{false, 2, "new"},
                    StaleCase{false, 7, "new"}, StaleCase{false, -5, "old"},
                    StaleCase{true, 1, "oldnew"}, StaleCase{true, 2, "new"},
                    StaleCase{false, 1, "old", kAfter2038},
                    StaleCase{false, 2, "new", kAfter2038}),
    [](const testing::TestParamInfo<StaleCase>& info) {
        const StaleCase& c = info.param;  // Cable1sAgo, BluetoothMinus5sAgoAfter2038 ...
        const int64_t s = c.secondsSinceLastRead;
        return std::string(c.cable ? "Cable" : "Bluetooth") + (s < 0 ? "Minus" : "") +
               std::to_string(s < 0 ? -s : s) + "sAgo" + (c.clockSeconds == kAfter2038 ? "After2038" : "");
    });

// The stale-input rule reads the seconds of the library clock from the
// kernel's coarse clock: the same seconds, at most a tick behind, at any
// time scale.
TEST(StaleInputClock, HasTheSecondsOfTheLibraryClock) {
    useRealClock();
    for (double scale : {1.0, 0.1}) {
        setRealClockScale(scale);
        const int64_t before = timeSeconds();
        const int64_t coarse = timeSecondsCoarse();
        const int64_t after = timeSeconds();
        EXPECT_GE(coarse, before - 1) << "scale " << scale;
        EXPECT_LE(coarse, after) << "scale " << scale;
    }
    setRealClockScale(1.0);
}

TEST_F(DataRead, FirstReadOfALinkDropsWhatWaits) {
    auto peer = connectBase();
    baseLink.lastReadTime = 0;
    peer->deliver("old");
    peer->deliver("new", 100);
    EXPECT_EQ(readBase(16).bytes, padded("new", 16));
    EXPECT_EQ(baseLink.lastReadTime.load(), timeSeconds());
}

// ---- results and link failures --------------------------------------------

TEST_F(DataRead, FullBufferHasNoTerminator) {
    auto peer = connectBase();
    peer->deliver("$GPGGA,123456.00,4024.1,N\r\n");
    Read read = readBase(10);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, "$GPGGA,123");
}

// The box closed its end: a read of nothing, and the link is lost at once
// instead of handing out empty reads until a keep-alive fails.
TEST_F(DataRead, PeerClosedIsAReadOfNothingThatLosesTheLink) {
    auto peer = connectBase();
    peer->closed = true;
    Read read = readBase(32);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded("", 32));
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

TEST_F(DataRead, SocketErrorLosesTheLink) {
    connectBase()->failReads = true;
    EXPECT_EQ(readBase(32).result, 0);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

// A box that is connected but sends nothing holds a read no longer than a
// cable read: after 500 ms it is a read of nothing, and the link stays.
TEST_F(DataRead, ASilentBluetoothBoxGivesAReadOfNothingAfterHalfASecond) {
    connectBase();
    const int64_t start = nowMs();
    Read read = readBase(32);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded("", 32));
    EXPECT_EQ(nowMs() - start, kBluetoothReadBoundMs);
    EXPECT_EQ(linkState(baseLink), BtOnline);
}

TEST_F(DataRead, BytesWithinTheBoundAreRead) {
    auto peer = connectBase();
    peer->deliver("late", nowMs() + kBluetoothReadBoundMs - 1);
    EXPECT_EQ(readBase(16).bytes, padded("late", 16));
}

TEST_F(DataRead, UnassignedLinkWithoutSocketBecomesLost) {
    EXPECT_EQ(readBase(32).result, 0);
    EXPECT_EQ(linkState(baseLink), BtLost);
}

// A read loop must not keep a lost link from connecting again: the link the
// supervisor connects at its next round keeps its state.
TEST_F(DataRead, ALinkWaitingForItsConnectStaysSo) {
    setLinkState(baseLink, BtConnect);
    EXPECT_EQ(readBase(32).result, 0);
    EXPECT_EQ(linkState(baseLink), BtConnect);
}

TEST_F(DataRead, EmptyCableReadCountsAMissedReply) {
    auto peer = cableBase();
    baseLink.missedReplies = 2;
    Read read = readBase(32);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(baseLink.missedReplies.load(), 3);
    EXPECT_EQ(linkState(baseLink), CableOnline);

    peer->deliver("$GPGGA\r\n");
    read = readBase(32);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded("$GPGGA\r\n", 32));
    EXPECT_EQ(baseLink.missedReplies.load(), 0);
}

TEST_F(DataRead, UnusableBufferIsRefused) {
    auto peer = connectBase();
    peer->deliver("data");
    EXPECT_EQ(BRead(nullptr, 10), 0);
    char buffer[1] = {'#'};
    EXPECT_EQ(BRead(buffer, 0), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(peer->waiting(), 4);
}

// ---- status lines ----------------------------------------------------------

struct RewriteCase {
    const char* what;
    std::string chunk;
    int length;  // 0: the size of the chunk
    std::string expected;
    int extendedBoxAfter = 1;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.what; }

class StatusLineInChunk : public DataRead, public testing::WithParamInterface<RewriteCase> {};

TEST_P(StatusLineInChunk, IsRewrittenBeforeHandOver) {
    const RewriteCase& c = GetParam();
    auto peer = extendedBase();
    peer->deliver(c.chunk);
    int length = c.length > 0 ? c.length : static_cast<int>(c.chunk.size());
    Read read = readBase(length);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded(c.expected, length));
    EXPECT_EQ(baseLink.extendedBox.load(), c.extendedBoxAfter);
}

const std::string kGga = "$GPGGA,1\r\n";
const std::string kGsa = "$GPGSA,2\r\n";

INSTANTIATE_TEST_SUITE_P(
    Chunks, StatusLineInChunk,
    testing::Values(
        RewriteCase{"seven characters shorter: the text ends seven before the data",
                    kGga + kExtended + kGsa, 0, kGga + kExtendedRewritten + kGsa},
        RewriteCase{"two characters longer, buffer of the chunk's size: the last two are dropped",
                    kGga + kEmptyFields + kGsa, 0,
                    (kGga + kEmptyFieldsRewritten + kGsa).substr(0, (kGga + kEmptyFields + kGsa).size())},
        RewriteCase{"longer line at the end of a full buffer is cut there", kGga + kEmptyFields, 0,
                    (kGga + kEmptyFieldsRewritten).substr(0, (kGga + kEmptyFields).size())},
        RewriteCase{"two characters longer, room in the buffer: every byte is handed over",
                    kGga + kEmptyFields + kGsa, 200, kGga + kEmptyFieldsRewritten + kGsa},
        RewriteCase{"nine fields: unchanged and no more rewriting", kGga + kNineFields + kGsa, 200,
                    kGga + kNineFields + kGsa, 0},
        RewriteCase{"no line feed before S", kExtended + kGsa, 200, kExtended + kGsa},
        RewriteCase{"only the first status line", kGga + kExtended + kExtended, 200,
                    kGga + kExtendedRewritten + kExtended},
        RewriteCase{"fewer than nine fields pass unchanged", kGga + "STATUS,1,2,3\r\n" + kGsa, 200,
                    kGga + "STATUS,1,2,3\r\n" + kGsa},
        RewriteCase{"status line longer than the work area passes unchanged",
                    kGga + "STATUS," + std::string(600, '1') + ",3\r\n" + kGsa, 1000,
                    kGga + "STATUS," + std::string(600, '1') + ",3\r\n" + kGsa},
        RewriteCase{"a 4 KB chunk keeps its tail beyond the work area",
                    kGga + kEmptyFields + std::string(4000, 'x'), 4096,
                    kGga + kEmptyFieldsRewritten + std::string(4000, 'x')}),
    caseName<RewriteCase>);

TEST_F(DataRead, NineFieldLineStopsTheRewritingOfLaterChunks) {
    auto peer = extendedBase();
    peer->deliver(kGga + kNineFields);
    readBase(100);
    peer->deliver(kGga + kExtended, nowMs() + 10);
    EXPECT_EQ(readBase(100).bytes, padded(kGga + kExtended, 100));
}

TEST_F(DataRead, StatusLineStartsAtTheNextChunkAfterALineFeedAtTheEnd) {
    auto peer = extendedBase();
    peer->deliver(kGga);
    EXPECT_EQ(readBase(100).bytes, padded(kGga, 100));
    peer->deliver(kExtended + kGsa, nowMs() + 10);
    EXPECT_EQ(readBase(100).bytes, padded(kExtendedRewritten + kGsa, 100));
}

TEST_F(DataRead, EachLinkKeepsItsOwnStatusSearch) {
    auto base = extendedBase();
    auto rover = radio.addDevice(kRoverAddress);
    roverLink.socket = radio.connectedSocket(kRoverAddress);
    roverLink.extendedBox = 1;
    base->deliver(kGga);
    EXPECT_EQ(readBase(100).bytes, padded(kGga, 100));

    // The base's line feed at the end of its chunk is no start for the rover.
    rover->deliver(kExtended);
    std::string buffer(100, '\0');
    EXPECT_EQ(RRead(buffer.data(), 100), 1);
    EXPECT_EQ(buffer, padded(kExtended, 100));

    base->deliver(kExtended, nowMs() + 10);
    EXPECT_EQ(readBase(100).bytes, padded(kExtendedRewritten, 100));
}

// ---- status lines completed from the link ---------------------------------

// The first receive gets the chunk; the rest of the line arrives later and is
// read a byte at a time.
TEST_F(DataRead, CutLineIsCompletedFromTheLinkAndHandedOverWhole) {
    auto peer = extendedBase();
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);
    peer->deliver(kExtended.substr(20) + kGsa, nowMs() + 50);
    Read read = readBase(200);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded(kGga + kExtendedRewritten, 200));
    EXPECT_EQ(peer->waiting(), static_cast<int>(kGsa.size())) << "the next sentence stays queued";
}

TEST_F(DataRead, CompletedLineIsCutToTheCallersBuffer) {
    auto peer = extendedBase();
    std::string chunk = kGga + kEmptyFields.substr(0, 20);
    peer->deliver(chunk);
    peer->deliver(kEmptyFields.substr(20), nowMs() + 50);
    int length = static_cast<int>(chunk.size());
    Read read = readBase(length);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, (kGga + kEmptyFieldsRewritten).substr(0, static_cast<size_t>(length)));
    EXPECT_EQ(peer->waiting(), 0) << "the rest of the line is consumed";
}

TEST_F(DataRead, CompletionShorterThanTheChunkEndsTheText) {
    auto peer = extendedBase();
    // Fields beyond the ninth are in the chunk already.
    std::string chunk = kGga + kExtended.substr(0, kExtended.size() - 4);
    peer->deliver(chunk);
    peer->deliver(kExtended.substr(kExtended.size() - 4), nowMs() + 50);
    int length = static_cast<int>(chunk.size());
    EXPECT_EQ(readBase(length).bytes, padded(kGga + kExtendedRewritten, length));
}

TEST_F(DataRead, PeerHangingUpDuringCompletionHandsOverTheChunk) {
    auto peer = extendedBase();
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);
    peer->closed = true;
    Read read = readBase(200);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded(chunk, 200));
}

TEST_F(DataRead, LineThatNeverEndsIsBoundedByTheWorkArea) {
    auto peer = extendedBase();
    std::string chunk = kGga + "STATUS,1";
    peer->deliver(chunk);
    peer->deliver(std::string(1000, 'x'), nowMs() + 50);
    Read read = readBase(1024);
    EXPECT_EQ(read.result, 1);
    // The work area keeps room for a terminator.
    int fromLink = kReadWorkArea - 1 - 8;
    EXPECT_EQ(read.bytes, padded(chunk + std::string(static_cast<size_t>(fromLink), 'x'), 1024));
    EXPECT_EQ(peer->waiting(), 1000 - fromLink);
}

TEST_F(DataRead, SocketErrorDuringCompletionLosesTheLinkAndKeepsTheChunk) {
    auto peer = extendedBase();
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);
    peer->failReadsAfter = 1;  // the chunk comes, the completion's receive fails
    Read read = readBase(200);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.bytes, padded(chunk, 200));
    EXPECT_EQ(linkState(baseLink), BtLost);
}

TEST_F(DataRead, ASilentBoxEndsTheCompletionAfterHalfASecondWithTheChunkAsItCame) {
    auto peer = extendedBase();
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);  // and nothing after
    const int64_t start = nowMs();
    Read read = readBase(200);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.bytes, padded(chunk, 200));
    EXPECT_EQ(nowMs() - start, kBluetoothReadBoundMs);
    EXPECT_EQ(linkState(baseLink), BtOnline);
}

TEST_F(DataRead, EmptySerialReadDuringCompletionFailsAndKeepsTheChunk) {
    auto peer = cableBase();
    baseLink.extendedBox = 1;
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);
    Read read = readBase(static_cast<int>(chunk.size()));
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.bytes, chunk);
    EXPECT_EQ(baseLink.missedReplies.load(), 1);
    EXPECT_EQ(linkState(baseLink), CableOnline);
}

TEST_F(DataRead, CableLineIsCompletedFromThePort) {
    auto peer = cableBase();
    baseLink.extendedBox = 1;
    std::string chunk = kGga + kExtended.substr(0, 20);
    peer->deliver(chunk);
    peer->deliver(kExtended.substr(20), nowMs() + 700);  // after the first read's time-out
    int length = static_cast<int>(chunk.size()) + 1;
    EXPECT_EQ(readBase(length).bytes, (kGga + kExtendedRewritten).substr(0, static_cast<size_t>(length)));
    EXPECT_EQ(baseLink.missedReplies.load(), 0);
}

// ---- waiting for busy --------------------------------------------------------

TEST_F(DataRead, ReadWaitsWhileTheLinkIsBusy) {
    auto peer = connectBase();
    peer->deliver("data");
    setLinkBusy(baseLink);
    std::atomic<bool> done{false};
    std::string buffer(16, '\0');
    std::thread reader([&] {
        BRead(buffer.data(), 16);
        done = true;
    });
    // The reader must still be waiting a while later; a read that ignored
    // the flag would have ended at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(peer->waiting(), 4);
    clearLinkBusy(baseLink);
    reader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(buffer, padded("data", 16));
}

TEST_F(DataRead, AReadGivesUpOnALinkThatStaysBusyForHalfASecond) {
    auto peer = connectBase();
    peer->deliver("data");
    setLinkBusy(baseLink);
    std::atomic<int> result{-1};
    std::string buffer(16, '#');
    std::thread reader([&] { result = BRead(buffer.data(), 16); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    advanceVirtualClock(kIdleWaitMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "still within the bound";
    advanceVirtualClock(1);
    reader.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(buffer, padded("", 16)) << "a read of nothing";
    EXPECT_EQ(peer->waiting(), 4) << "the busy link's input is left alone";
    clearLinkBusy(baseLink);
}

TEST_F(DataRead, BusyBaseDoesNotHoldTheRover) {
    auto rover = radio.addDevice(kRoverAddress);
    roverLink.socket = radio.connectedSocket(kRoverAddress);
    rover->deliver("rover");
    setLinkBusy(baseLink);
    std::string buffer(16, '\0');
    EXPECT_EQ(RRead(buffer.data(), 16), 1);
    EXPECT_EQ(buffer, padded("rover", 16));
    clearLinkBusy(baseLink);
}

}  // namespace
