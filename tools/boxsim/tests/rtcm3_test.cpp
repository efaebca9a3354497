// SPDX-License-Identifier: BSD-2-Clause
// RTCM 3 framing as the receiver's correction port uses it, on the real
// recordings of tests/data/rtcm3.
#include "rtcm3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_test_support.h"

namespace {

// Runs the framer, the checksum and the message helpers over recorded streams and short literals.
// Bytes go through framesOf, which feeds a new Rtcm3Framer and gathers the payloads it reports, so
// a test can compare the frame count of a stream with that of the same stream in pieces or with
// damage. The framer keeps its state between feeds, and the cut-short case uses one directly to
// watch a frame complete across two calls.
const std::filesystem::path kRecordings = std::filesystem::path(GNSSLINK_TEST_DATA_DIR) / "rtcm3";

// A piece of 0 feeds everything in one call. Any other size feeds consecutive slices, the last one
// shortened by substr: 10 bytes in pieces of 7 go in as 7 and 3.
std::vector<std::string> framesOf(std::string_view bytes, size_t piece = 0) {
    Rtcm3Framer framer;
    std::vector<std::string> payloads;
    // Each payload is copied into a string, because a string_view owns no bytes and the results
    // outlive the framer.
    const auto collect = [&](std::string_view payload) { payloads.emplace_back(payload); };
    if (piece == 0) {
        framer.feed(bytes, collect);
    } else {
        for (size_t at = 0; at < bytes.size(); at += piece)
            framer.feed(bytes.substr(at, piece), collect);
    }
    return payloads;
}

TEST(BoxsimRtcm3, Crc24qCheckValue) {
    EXPECT_EQ(crc24q("123456789"), 0xCDE703u);
    EXPECT_EQ(crc24q(""), 0u);
}

TEST(BoxsimRtcm3, FindsEveryFrameOfTheRecordingsWholeOrByteByByte) {
    const struct {
        const char* file;
        size_t frames;
        int firstMessage;
    } cases[] = {
        {"pygpsdata-RTCM3.rtcm3", 11, 1005},        {"pygpsdata-NTRIP-USCL00CHL0.rtcm3", 35, 0},
        {"pygpsdata-NTRIP-1300-1302.rtcm3", 72, 0}, {"pygpsdata-NTRIP-4076.rtcm3", 11, 4076},
        {"pygpsdata-RTCMMSM3.rtcm3", 3, 1073},
        {"orgn-bndm-legacy.rtcm3", 100, 0},         {"mgex-stfu7-msm7.rtcm3", 192, 0},
        // Only the first 15 frames are whole; the rest were damaged by a
        // text conversion and fail their CRC.
        {"bev-transform-1021-1025.rtcm3", 15, 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = readFileBytes(kRecordings / c.file);
        const auto whole = framesOf(bytes);
        EXPECT_EQ(whole.size(), c.frames) << c.file;
        EXPECT_EQ(framesOf(bytes, 1).size(), c.frames) << c.file;
        // Pieces of 7 put the cuts at changing places within the frames, where pieces of 1 cut
        // between all bytes.
        EXPECT_EQ(framesOf(bytes, 7).size(), c.frames) << c.file;
        // A firstMessage of 0 means the number is not checked. The test for empty is needed
        // because the EXPECT above does not stop the test before whole[0].
        if (c.firstMessage != 0 && !whole.empty()) {
            EXPECT_EQ(rtcm3MessageNumber(whole[0]), c.firstMessage) << c.file;
        }
    }
}

TEST(BoxsimRtcm3, GarbageIsSkippedAndBrokenFramesAreNotCounted) {
    const std::string bytes = readFileBytes(kRecordings / "pygpsdata-RTCM3.rtcm3");
    // Noise with preambles in it before the frames: the framer finds its way.
    const std::string noise = "\xD3\x00\x05garbage\xD3\xFF\xFFmore\xD3";
    EXPECT_EQ(framesOf(noise + bytes).size(), 11u);
    EXPECT_TRUE(framesOf(noise).empty());
    // A flipped bit in the first frame's payload costs that frame only.
    std::string damaged = bytes;
    const size_t first = damaged.find('\xD3');
    ASSERT_NE(first, std::string::npos);
    // The preamble is at first and the length in the next two bytes, so the payload starts at
    // first + 3 and this is its third byte. The length stays intact and only the checksum can
    // reject the frame.
    damaged[first + 5] = static_cast<char>(damaged[first + 5] ^ 0x10);
    EXPECT_EQ(framesOf(damaged).size(), 10u);
    // A frame cut short waits for its rest.
    Rtcm3Framer framer;
    int frames = 0;
    // The missing byte is the last of the eleventh frame's checksum, so ten frames are reported
    // now and the eleventh with the next feed.
    framer.feed(std::string_view(bytes).substr(0, bytes.size() - 1),
                [&](std::string_view) { ++frames; });
    EXPECT_EQ(frames, 10);
    framer.feed(std::string_view(bytes).substr(bytes.size() - 1),
                [&](std::string_view) { ++frames; });
    EXPECT_EQ(frames, 11);
}

TEST(BoxsimRtcm3, StationOfObservationMessages) {
    const std::string bytes = readFileBytes(kRecordings / "pygpsdata-RTCM3.rtcm3");
    const auto frames = framesOf(bytes);
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(rtcm3StationId(frames[0]), 0);                        // 1005
    // The message number is the first 12 bits: FE C0 gives 0xFEC, which is 4076. That type yields
    // -1 instead of a station.
    EXPECT_EQ(rtcm3StationId(std::string("\xFE\xC0\x01", 3)), -1);  // 4076
}

// A frame cut off in the middle (a connection that broke, a buffer that
// overflowed) costs that frame only: the frames after it are found again.
TEST(BoxsimRtcm3, AFrameCutInTheMiddleCostsOnlyItself) {
    const std::string bytes = readFileBytes(kRecordings / "orgn-bndm-legacy.rtcm3");
    const size_t total = framesOf(bytes).size();
    // The search starts at 1 to pass over the preamble at the start of the recording.
    const size_t second = bytes.find('\xD3', 1);
    const size_t third = bytes.find('\xD3', second + 1);
    ASSERT_NE(third, std::string::npos);
    // Joins the first half of the stretch from second to third directly to what follows. With
    // second at 100 and third at 160, bytes 130 to 159 go.
    const std::string cut = bytes.substr(0, second + (third - second) / 2) + bytes.substr(third);
    EXPECT_EQ(framesOf(cut).size(), total - 1);
    EXPECT_EQ(framesOf(cut, 1).size(), total - 1);
}

// The pairs 1070/1071, 1077/1078 and 1137/1138 sit on both sides of a boundary, so a range test
// that is off by one fails here.
TEST(BoxsimRtcm3, WhatEachMessageMeansToARover) {
    const struct {
        int number;
        Rtcm3Content content;
    } cases[] = {
        {1001, Rtcm3Content::Observations},    {1004, Rtcm3Content::Observations},
        {1009, Rtcm3Content::Observations},    {1012, Rtcm3Content::Observations},
        {1071, Rtcm3Content::Observations},    {1077, Rtcm3Content::Observations},
        {1087, Rtcm3Content::Observations},    {1137, Rtcm3Content::Observations},
        {1005, Rtcm3Content::StationPosition}, {1006, Rtcm3Content::StationPosition},
        {1007, Rtcm3Content::Other},           {1008, Rtcm3Content::Other},
        {1013, Rtcm3Content::Other},           {1019, Rtcm3Content::Other},
        {1021, Rtcm3Content::Other},           {1023, Rtcm3Content::Other},
        {1025, Rtcm3Content::Other},           {1029, Rtcm3Content::Other},
        {1033, Rtcm3Content::Other},           {1070, Rtcm3Content::Other},
        {1078, Rtcm3Content::Other},           {1080, Rtcm3Content::Other},
        {1138, Rtcm3Content::Other},           {1230, Rtcm3Content::Other},
        {63, Rtcm3Content::Other},             {4072, Rtcm3Content::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(rtcm3Content(c.number), c.content) << c.number;
}

}  // namespace
