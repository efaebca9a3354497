// SPDX-License-Identifier: BSD-2-Clause
// The receiver's correction port: RTCM 2 and CMR framing, and which
// corrections give an RTK solution in which input mode, for how long.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "box_test_support.h"
#include "cmr.h"
#include "event_loop.h"
#include "receiver.h"
#include "rtcm2.h"
#include "rtcm3.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(GNSSLINK_TEST_DATA_DIR);

std::string rtcm2Recording() {
    return readFileBytes(kData / "rtcm2" / "synthetic-rtcm23.rtcm2");
}
std::string rtcm3Recording() {
    return readFileBytes(kData / "rtcm3" / "pygpsdata-RTCM3.rtcm3");
}
std::string recording(const char* name) {
    const std::string_view file = name;
    return readFileBytes(kData / (file.ends_with(".rtcm2") ? "rtcm2" : "rtcm3") / name);
}

std::vector<Rtcm2Message> rtcm2Messages(std::string_view bytes, size_t piece = 0) {
    Rtcm2Decoder decoder;
    std::vector<Rtcm2Message> found;
    const auto collect = [&](const Rtcm2Message& m) { found.push_back(m); };
    if (piece == 0) return decoder.feed(bytes, collect), found;
    for (size_t at = 0; at < bytes.size(); at += piece) decoder.feed(bytes.substr(at, piece), collect);
    return found;
}

std::string cmrFrame(unsigned char type, std::string_view data, unsigned char status = 0) {
    std::string frame{'\x02', static_cast<char>(status), static_cast<char>(type),
                      static_cast<char>(data.size())};
    frame += data;
    frame += static_cast<char>(cmrChecksum(status, type, data));
    frame += '\x03';
    return frame;
}

std::vector<int> cmrTypes(std::string_view bytes, size_t piece = 0) {
    CmrFramer framer;
    std::vector<int> types;
    const auto collect = [&](const CmrFrame& f) { types.push_back(f.type); };
    if (piece == 0) return framer.feed(bytes, collect), types;
    for (size_t at = 0; at < bytes.size(); at += piece) framer.feed(bytes.substr(at, piece), collect);
    return types;
}

TEST(BoxsimRtcm2, ParityFollowsTheLastBitsOfTheWordBefore) {
    // A word of zeros after one ending in 00 has even parity everywhere.
    EXPECT_EQ(rtcm2Parity(0, 0), 0u);
    // D29* enters D25, D27 and D30; D30* enters D26, D28 and D29.
    EXPECT_EQ(rtcm2Parity(0, 2), 0b101001u);
    EXPECT_EQ(rtcm2Parity(0, 1), 0b010110u);
    // d1 enters D25, D27 and D29.
    EXPECT_EQ(rtcm2Parity(0x800000, 0), 0b101010u);
}

TEST(BoxsimRtcm2, FindsEveryMessageOfTheStreamWholeOrByteByByte) {
    const std::string bytes = rtcm2Recording();
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
        const auto messages = rtcm2Messages(bytes, piece);
        ASSERT_EQ(messages.size(), 126u) << piece;
        EXPECT_EQ(messages[0].type, 3);
        EXPECT_EQ(messages[0].dataWords, 4);
        EXPECT_EQ(messages[1].type, 18);
        EXPECT_EQ(messages[2].type, 19);
        EXPECT_EQ(messages[1].dataWords, 17);  // a header word and two per satellite
        for (const Rtcm2Message& m : messages) EXPECT_EQ(m.stationId, 412);
    }
}

// Real RTCM 2 streams: every message found, of the types the stations send.
TEST(BoxsimRtcm2, FindsTheMessagesOfRealStreams) {
    const struct {
        const char* file;
        std::map<int, int> types;  // type: messages
    } cases[] = {
        {"orgn-bend.rtcm2", {{1, 29}, {3, 5}, {18, 56}, {19, 56}, {22, 5}, {23, 6}, {24, 5}}},
        {"sapos-eps-ni.rtcm2", {{1, 41}, {3, 6}, {14, 3}, {16, 1}, {31, 40}}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
            std::map<int, int> types;
            for (const Rtcm2Message& m : rtcm2Messages(recording(c.file), piece)) ++types[m.type];
            EXPECT_EQ(types, c.types) << c.file << " in pieces of " << piece;
        }
    }
}

// Bytes lost in the middle of a stream cost the messages they cut (one, or
// two when the cut spans a message's end): the decoder finds the next
// preamble and goes on.
TEST(BoxsimRtcm2, ACutStreamLosesOnlyTheMessagesItCut) {
    for (const char* file : {"orgn-bend.rtcm2", "sapos-eps-ni.rtcm2"}) {
        const std::string bytes = recording(file);
        const size_t total = rtcm2Messages(bytes).size();
        for (size_t at : {size_t{200}, size_t{1000}, size_t{3001}}) {
            for (size_t length : {size_t{1}, size_t{7}, size_t{40}}) {
                std::string cut = bytes;
                cut.erase(at, length);
                const size_t found = rtcm2Messages(cut, 3).size();
                EXPECT_LT(found, total) << file << ": " << length << " bytes at " << at;
                EXPECT_GE(found, total - 2) << file << ": " << length << " bytes at " << at;
            }
        }
    }
}

TEST(BoxsimRtcm2, ADamagedWordOrAForeignByteCostsItsMessageOnly) {
    const std::string bytes = rtcm2Recording();
    const size_t total = rtcm2Messages(bytes).size();
    std::string flipped = bytes;
    flipped[200] = static_cast<char>(flipped[200] ^ 0x04);  // one data bit, still 6 of 8
    EXPECT_EQ(rtcm2Messages(flipped).size(), total - 1);
    std::string escaped = bytes;
    escaped.insert(200, 1, '\x10');  // a DLE where the modem would add one
    EXPECT_EQ(rtcm2Messages(escaped).size(), total - 1);
    // RTCM 3 frames are no RTCM 2 messages, and the reverse.
    EXPECT_TRUE(rtcm2Messages(rtcm3Recording()).empty());
    int rtcm3Frames = 0;
    Rtcm3Framer framer;
    framer.feed(bytes, [&](std::string_view) { ++rtcm3Frames; });
    EXPECT_EQ(rtcm3Frames, 0);
}

TEST(BoxsimCmr, FindsValidFramesAmongOtherBytes) {
    const std::string obs = cmrFrame(0, std::string("\x25\x10\x03\x02", 4));
    const std::string plus = cmrFrame(0x94, "\x07page");
    std::string badSum = cmrFrame(1, "\x05xyz");
    badSum[badSum.size() - 2] = static_cast<char>(badSum[badSum.size() - 2] + 1);
    std::string noEtx = cmrFrame(2, "\x05name");
    noEtx.back() = '\x04';
    const struct {
        std::string bytes;
        std::vector<int> types;
        const char* what;
    } cases[] = {
        {obs + plus, {0, 0x94}, "two frames"},
        {"\x02\x02garbage\x03" + obs, {0}, "garbage before"},
        {badSum + plus, {0x94}, "a wrong checksum"},
        {noEtx + obs, {0}, "no ETX"},
        {obs.substr(0, obs.size() - 1), {}, "cut before its ETX"},
    };
    // The stream goes on after the case: a false STX waits for as many
    // bytes as its length byte says before it is skipped.
    const std::string more(300, '\0');
    for (const auto& c : cases) {
        EXPECT_EQ(cmrTypes(c.bytes + more), c.types) << c.what;
        EXPECT_EQ(cmrTypes(c.bytes + more, 1), c.types) << c.what << ", byte by byte";
    }
    EXPECT_EQ(cmrStationId(CmrFrame{0, "\x25"}), 5);
    EXPECT_EQ(cmrStationId(CmrFrame{0x94, "\x25"}), 0x25);
    EXPECT_EQ(cmrStationId(CmrFrame{0, ""}), -1);
}

std::string cmrStream() {
    std::string bytes;
    for (int i = 0; i < 5; ++i) bytes += cmrFrame(0x94, std::string(1, '\x07') + "obs" + char('0' + i));
    return bytes;
}

// What the escaping data mode of a modem makes of a stream.
std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x03' || c == '\x10') out += '\x10';
        out += c;
    }
    return out;
}

struct ReceiverOnLoop {
    explicit ReceiverOnLoop(double floatAfterS = 10, double lostAfterS = 30, double fixedAfterS = 5,
                            double scale = 0.05)
        : loop(scale),
          receiver(loop, [&] {
              ReceiverSetup s{40.4, -3.7, 650, 9, 1};
              s.rtkFloatAfterS = floatAfterS;
              s.rtkLostAfterS = lostAfterS;
              s.rtkFixedAfterS = fixedAfterS;
              return s;
          }(), [](ReceiverPort, std::string_view) {}, [](ReceiverPort, int) {}) {}
    void mode(const std::string& rx) { receiver.command(ReceiverPort::Com1, "INTERFACEMODE COM2 " + rx + " NOVATEL OFF"); }
    void runFor(double boxMs) {
        loop.after(boxMs, [&] { loop.stop(); });
        loop.run();
    }
    EventLoop loop;
    Receiver receiver;
};

TEST(BoxsimCorrections, ComTwoDecodesOnlyWhatItsInputModeNames) {
    const std::string rtcm3 = rtcm3Recording(), rtcm2 = rtcm2Recording(), cmr = cmrStream();
    const struct {
        const char* mode;
        const std::string& bytes;
        int station;  // -1: no RTK solution
    } cases[] = {
        {"RTCMV3", rtcm3, 0},     {"RTCMV3", rtcm2, -1},     {"RTCMV3", cmr, -1},
        {"RTCM", rtcm2, 412},     {"RTCM", rtcm3, -1},       {"RTCM", cmr, -1},
        {"CMR", cmr, 7},          {"CMR", rtcm3, -1},        {"CMR", rtcm2, -1},
        {"NOVATEL", rtcm3, -1},   {"NOVATEL", rtcm2, -1},    {"RTCA", rtcm3, -1},
    };
    for (const auto& c : cases) {
        ReceiverOnLoop r;
        r.mode(c.mode);
        r.receiver.received(ReceiverPort::Com2, c.bytes);
        const RtkStatus status = r.receiver.rtkStatus();
        EXPECT_EQ(status.solution == RtkStatus::Solution::Float, c.station >= 0) << c.mode;
        if (c.station >= 0) {
            EXPECT_EQ(status.stationId, c.station) << c.mode;
        }
    }
}

TEST(BoxsimCorrections, AnEscapedRtcm3StreamLosesTheFramesItChanged) {
    const std::string bytes = rtcm3Recording();
    // The frames that hold neither ETX nor DLE come through an escaping
    // modem unchanged; every other one fails its CRC.
    int intact = 0, all = 0;
    Rtcm3Framer().feed(bytes, [&](std::string_view payload) {
        ++all;
        const bool clean = payload.find('\x03') == std::string_view::npos &&
                           payload.find('\x10') == std::string_view::npos;
        intact += clean ? 1 : 0;
    });
    ASSERT_LT(intact, all);
    ReceiverOnLoop r;
    r.mode("RTCMV3");
    r.receiver.received(ReceiverPort::Com2, escaped(bytes));
    EXPECT_LE(r.receiver.correctionFrames(), intact);
    // RTCM 2 has neither byte: the escaping mode passes it whole.
    ReceiverOnLoop r2;
    r2.mode("RTCM");
    r2.receiver.received(ReceiverPort::Com2, escaped(rtcm2Recording()));
    EXPECT_EQ(r2.receiver.correctionFrames(), 126);
}

// What each stream gives a rover in the input mode for its format: RTK from
// RTCM 3 observations with their station's position, from RTCM 2 types 18 to
// 21 and from CMR; DGPS from RTCM 2 types 1 and 9; nothing from anything
// else. The stream comes twice, the convergence time apart.
TEST(BoxsimCorrections, TheSolutionFollowsWhatTheStreamHolds) {
    using Solution = RtkStatus::Solution;
    const std::string cmr = cmrStream();
    // The station's position of one station, the observations of another.
    const std::string otherStation =
        recording("pygpsdata-RTCM3.rtcm3").substr(0, 25) + recording("mgex-stfu7-msm7.rtcm3");
    std::string positionOnly;
    Rtcm3Framer().feed(recording("orgn-bndm-legacy.rtcm3"), [&](std::string_view payload) {
        if (rtcm3Content(rtcm3MessageNumber(payload)) == Rtcm3Content::StationPosition) {
            positionOnly += std::string("\xD3", 1) + static_cast<char>(payload.size() >> 8) +
                            static_cast<char>(payload.size() & 0xFF) + std::string(payload);
            const uint32_t crc = crc24q(positionOnly.substr(positionOnly.size() - payload.size() - 3));
            positionOnly += {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
        }
    });
    const struct {
        const char* what;
        const char* mode;
        std::string bytes;
        Solution first, converged;
        int station;
    } cases[] = {
        {"legacy observations with 1006", "RTCMV3", recording("orgn-bndm-legacy.rtcm3"),
         Solution::Float, Solution::Fixed, 278},
        {"MSM7 with 1005", "RTCMV3", recording("pygpsdata-RTCM3.rtcm3"), Solution::Float,
         Solution::Fixed, 0},
        {"MSM7 without a station message", "RTCMV3", recording("mgex-stfu7-msm7.rtcm3"),
         Solution::None, Solution::None, 0},
        {"MSM3 only", "RTCMV3", recording("pygpsdata-RTCMMSM3.rtcm3"), Solution::None,
         Solution::None, 0},
        {"the station's position only", "RTCMV3", positionOnly, Solution::None, Solution::None, 0},
        {"observations of another station", "RTCMV3", otherStation, Solution::None,
         Solution::None, 0},
        {"transformation messages", "RTCMV3", recording("bev-transform-1021-1025.rtcm3"),
         Solution::None, Solution::None, 0},
        {"SSR and more", "RTCMV3", recording("pygpsdata-NTRIP-1300-1302.rtcm3"), Solution::None,
         Solution::None, 0},
        {"RTCM 2 types 18 and 19", "RTCM", recording("orgn-bend.rtcm2"), Solution::Float,
         Solution::Fixed, 205},
        {"RTCM 2 types 1, 3 and 31", "RTCM", recording("sapos-eps-ni.rtcm2"), Solution::Dgps,
         Solution::Dgps, -1},
        {"CMR+", "CMR", cmr, Solution::Float, Solution::Fixed, 7},
        {"garbage", "RTCMV3", std::string(2000, '\xD3'), Solution::None, Solution::None, 0},
    };
    for (const auto& c : cases) {
        ReceiverOnLoop r(10, 30, 2);
        r.mode(c.mode);
        r.receiver.received(ReceiverPort::Com2, c.bytes);
        const RtkStatus first = r.receiver.rtkStatus();
        EXPECT_EQ(first.solution, c.first) << c.what;
        if (c.first != Solution::None && c.station >= 0) {
            EXPECT_EQ(first.stationId, c.station) << c.what;
        }
        r.runFor(2100);
        r.receiver.received(ReceiverPort::Com2, c.bytes);
        EXPECT_EQ(r.receiver.rtkStatus().solution, c.converged) << c.what;
    }
}

TEST(BoxsimCorrections, FloatThenFixedWhileCorrectionsComeThenFloatThenThePlainFix) {
    ReceiverOnLoop r(2, 5, 1);
    r.mode("RTCMV3");
    const std::string bytes = rtcm3Recording();
    r.receiver.received(ReceiverPort::Com2, bytes);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::Float);
    r.runFor(1100);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::Fixed);
    r.receiver.received(ReceiverPort::Com2, bytes);  // fresh corrections keep it fixed
    r.runFor(1000);
    const RtkStatus stillFixed = r.receiver.rtkStatus();
    EXPECT_EQ(stillFixed.solution, RtkStatus::Solution::Fixed);
    r.runFor(1500);
    const RtkStatus floating = r.receiver.rtkStatus();
    EXPECT_EQ(floating.solution, RtkStatus::Solution::Float);
    EXPECT_GT(floating.ageS, 2);
    EXPECT_GT(floating.ageS, stillFixed.ageS);
    r.runFor(2500);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::None);
    // Dropped corrections count no more: a new stream starts from nothing,
    // its observations wait for the station's position and converge again.
    std::string station, observations;
    Rtcm3Framer().feed(bytes, [&](std::string_view payload) {
        const size_t at = bytes.find(payload) - 3;
        const std::string frame = bytes.substr(at, payload.size() + 6);
        const Rtcm3Content content = rtcm3Content(rtcm3MessageNumber(payload));
        if (content == Rtcm3Content::StationPosition) station += frame;
        if (content == Rtcm3Content::Observations) observations += frame;
    });
    ASSERT_FALSE(station.empty());
    ASSERT_FALSE(observations.empty());
    r.receiver.received(ReceiverPort::Com2, observations);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::None);
    r.receiver.received(ReceiverPort::Com2, station + observations);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::Float);
    r.runFor(1100);
    r.receiver.received(ReceiverPort::Com2, observations);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::Fixed);
}

// Code corrections alone: DGPS while they come, the plain fix once they are
// too old.
TEST(BoxsimCorrections, DgpsWhileCodeCorrectionsComeThenThePlainFix) {
    ReceiverOnLoop r(2, 5, 1);
    r.mode("RTCM");
    r.receiver.received(ReceiverPort::Com2, recording("sapos-eps-ni.rtcm2"));
    RtkStatus dgps = r.receiver.rtkStatus();
    EXPECT_EQ(dgps.solution, RtkStatus::Solution::Dgps);
    r.runFor(3000);
    dgps = r.receiver.rtkStatus();
    EXPECT_EQ(dgps.solution, RtkStatus::Solution::Dgps) << "no float stage for code corrections";
    EXPECT_GT(dgps.ageS, 2);
    r.runFor(2500);
    EXPECT_EQ(r.receiver.rtkStatus().solution, RtkStatus::Solution::None);
}

}  // namespace
