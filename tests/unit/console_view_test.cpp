// SPDX-License-Identifier: BSD-2-Clause
// The console's view model: sentences decoded, the age of a link's data and
// when it is stale, and the health of the corrections, on a recorded rover
// output (tests/data/nmea).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "field_monitor.h"
#include "nmea_view.h"

namespace {

// A sentence with a checksum computed here, so that the cases stay readable.
std::string sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// A recording of tests/data/nmea in blocks of one second each, a block
// starting at the sentence that opens a second (the rover's GGA by default).
std::vector<std::string> recordedSeconds(const char* file = "rover-corrections.nmea", const char* first = "$GPGGA") {
    std::ifstream in(std::string(GNSSLINK_SOURCE_DIR "/tests/data/nmea/") + file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> blocks;
    for (size_t at = text.find(first); at != std::string::npos;) {
        size_t next = text.find(first, at + 1);
        blocks.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return blocks;
}

// Feeds second i of the recording at i * 1000 ms, in reads of 37 bytes (so
// lines are split between reads), up to and including second last.
void play(LinkMonitor& monitor, const std::vector<std::string>& seconds, size_t first, size_t last) {
    for (size_t i = first; i <= last && i < seconds.size(); ++i)
        for (size_t at = 0; at < seconds[i].size(); at += 37)
            monitor.add(std::string_view(seconds[i]).substr(at, 37), static_cast<int64_t>(i) * 1000);
}

TEST(ConsoleView, DecodesGgaAndGst) {
    auto fix = decodeGga(sentence("GPGGA,120005.00,4024.0080,N,00342.2280,W,4,12,0.9,650.25,M,50.1,M,1.5,0001"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->utcTime, "120005.00");
    EXPECT_EQ(utcClock(fix->utcTime), "12:00:05");
    EXPECT_EQ(fix->quality, 4);
    EXPECT_EQ(fix->satellites, 12);
    ASSERT_TRUE(fix->hdop);
    EXPECT_DOUBLE_EQ(*fix->hdop, 0.9);
    EXPECT_NEAR(fix->latitude, 40.40013333, 1e-7);
    EXPECT_NEAR(fix->longitude, -3.70380000, 1e-7);
    EXPECT_DOUBLE_EQ(fix->height, 650.25);
    EXPECT_EQ(fix->age, "1.5");
    EXPECT_STREQ(fixQualityName(fix->quality), "RTK fixed");
    auto gst = decodeGst(sentence("GPGST,120005.00,1.2,1.8,1.1,32.0,0.012,0.010,0.025"));
    ASSERT_TRUE(gst);
    EXPECT_DOUBLE_EQ(gst->latitude, 0.012);
    EXPECT_DOUBLE_EQ(gst->longitude, 0.010);
    EXPECT_DOUBLE_EQ(gst->height, 0.025);
}

TEST(ConsoleView, RefusesWhatIsNoGoodSentence) {
    std::string good = sentence("GPGGA,120000.00,4024.0080,S,00342.2280,E,1,08,,650.0,M,50.1,M,,");
    ASSERT_TRUE(decodeGga(good));
    EXPECT_LT(decodeGga(good)->latitude, 0);
    EXPECT_FALSE(decodeGga(good)->hdop) << "an empty HDOP is none";
    std::string corrupted = good;
    corrupted[10] = '9';
    EXPECT_FALSE(decodeGga(corrupted)) << "checksum";
    EXPECT_FALSE(decodeGga(sentence("GPGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2")));
    EXPECT_FALSE(decodeGga(sentence("GPGGA,1,2")));
    EXPECT_FALSE(decodeGga("GPGGA no dollar"));
    EXPECT_FALSE(decodeGga("$GPGGA,*"));
    EXPECT_FALSE(decodeGst(sentence("GPGST,120000.00,,,,,,,"))) << "no fix, no deviations";
    EXPECT_FALSE(decodeGst(sentence("GPGGA,120000.00,1.2,1.8,1.1,32.0,0.1,0.1,0.1")));
    EXPECT_EQ(statusFields("STATUS,12.5,0.0,3\r\n"), (std::vector<std::string>{"12.5", "0.0", "3"}));
    EXPECT_TRUE(statusFields("$GPGGA,1").empty());
}

// The fields of the sentence of a block that begins with start ("$GNGGA,"),
// read here by splitting at the commas; the checksum stays on the last one.
std::vector<std::string> fieldsOf(const std::string& block, const std::string& start) {
    size_t at = block.find(start);
    if (at == std::string::npos) return {};
    std::vector<std::string> out;
    std::stringstream line(block.substr(at, block.find('\r', at) - at));
    for (std::string field; std::getline(line, field, ',');) out.push_back(field);
    return out;
}

// ddmm.mmmmm and a hemisphere letter, as signed degrees.
double signedDegrees(const std::string& value, const std::string& hemisphere) {
    double raw = std::stod(value);
    double whole = std::floor(raw / 100);
    return (hemisphere == "S" || hemisphere == "W" ? -1 : 1) * (whole + (raw - whole * 100) / 60);
}

// A real u-blox receiver's NMEA 4.1 output (tests/data/nmea/f9p-nmea41.nmea):
// the GN talker, four GSA a second with the system id field, GSV with signal
// ids, GST without an error ellipse, south and east. After each second the
// monitor shows that second's GGA and GST; no other sentence changes them.
TEST(ConsoleView, ARealNmea41ReceiverIsShownSecondBySecond) {
    auto seconds = recordedSeconds("f9p-nmea41.nmea", "$GNRMC");
    ASSERT_EQ(seconds.size(), 29u);
    LinkMonitor monitor("rover");
    for (size_t i = 0; i < seconds.size(); ++i) {
        SCOPED_TRACE(i);
        auto gga = fieldsOf(seconds[i], "$GNGGA,");
        auto gst = fieldsOf(seconds[i], "$GNGST,");
        ASSERT_EQ(gga.size(), 15u);
        ASSERT_EQ(gst.size(), 9u);
        play(monitor, seconds, i, i);
        ASSERT_TRUE(monitor.gga());
        const GgaFix& fix = *monitor.gga();
        EXPECT_EQ(fix.utcTime, gga[1]);
        EXPECT_NEAR(fix.latitude, signedDegrees(gga[2], gga[3]), 1e-9);
        EXPECT_NEAR(fix.longitude, signedDegrees(gga[4], gga[5]), 1e-9);
        EXPECT_EQ(fix.quality, std::stoi(gga[6]));
        EXPECT_EQ(fix.satellites, std::stoi(gga[7]));
        ASSERT_TRUE(fix.hdop);
        EXPECT_DOUBLE_EQ(*fix.hdop, std::stod(gga[8]));
        EXPECT_DOUBLE_EQ(fix.height, std::stod(gga[9]));
        EXPECT_EQ(fix.age, "");
        ASSERT_TRUE(monitor.gst());
        EXPECT_DOUBLE_EQ(monitor.gst()->latitude, std::stod(gst[6]));
        EXPECT_DOUBLE_EQ(monitor.gst()->longitude, std::stod(gst[7]));
        EXPECT_DOUBLE_EQ(monitor.gst()->height, std::stod(gst[8]));
    }
    // South of the equator, east of Greenwich: New Zealand.
    EXPECT_NEAR(monitor.gga()->latitude, -45.8775, 1e-3);
    EXPECT_NEAR(monitor.gga()->longitude, 170.5002, 1e-3);
    EXPECT_STREQ(fixQualityName(monitor.gga()->quality), "GPS");
}

TEST(ConsoleView, TheAgeOfTheDataAndStaleAfterThreeSeconds) {
    LinkMonitor monitor("rover");
    EXPECT_EQ(dataAgeText(monitor.dataAgeMs(0)), "no data yet");
    EXPECT_FALSE(monitor.stale(100000));
    auto seconds = recordedSeconds();
    play(monitor, seconds, 0, 5);
    EXPECT_EQ(dataAgeText(monitor.dataAgeMs(5000)), "0 s ago");
    EXPECT_EQ(dataAgeText(monitor.dataAgeMs(7999)), "2 s ago");
    EXPECT_FALSE(monitor.stale(8000)) << "three seconds is not more than three";
    EXPECT_TRUE(monitor.stale(8001));
    // A read of nothing is no data.
    monitor.add("", 8001);
    EXPECT_TRUE(monitor.stale(8001));
    play(monitor, seconds, 6, 6);
    EXPECT_FALSE(monitor.stale(8001));
    ASSERT_TRUE(monitor.gga());
    EXPECT_STREQ(fixQualityName(monitor.gga()->quality), "RTK fixed");
    ASSERT_TRUE(monitor.gst());
    EXPECT_DOUBLE_EQ(monitor.gst()->height, 0.025);
    EXPECT_EQ(monitor.statusLine(), "STATUS,12.5,0.0,3,1,7,64,0,0,5");
}

// The texts of the events since the last call, alarms marked "ALARM ".
std::vector<std::string> events(LinkMonitor& monitor) {
    std::vector<std::string> texts;
    for (const MonitorEvent& event : monitor.takeEvents()) texts.push_back((event.alarm ? "ALARM " : "") + event.text);
    return texts;
}

// The corrections stop: their age climbs past 10 s (a warning), the fix
// falls from RTK fixed to GPS (an alarm for the fall and one for the
// corrections lost, at the fix's time), and comes back. Every change of the
// fix is an event.
TEST(ConsoleView, CorrectionHealthOnARecordedRover) {
    LinkMonitor monitor("rover");
    auto seconds = recordedSeconds();
    ASSERT_EQ(seconds.size(), 19u);
    play(monitor, seconds, 0, 14);
    EXPECT_FALSE(monitor.correctionsOld()) << "10.0 s is not over 10 s";
    EXPECT_EQ(monitor.gga()->age, "10.0");
    EXPECT_EQ(events(monitor), (std::vector<std::string>{"rover: fix GPS at 12:00:00 UTC",
                                                          "rover: fix GPS -> RTK fixed at 12:00:03 UTC"}));
    play(monitor, seconds, 15, 16);
    EXPECT_TRUE(monitor.correctionsOld());
    EXPECT_EQ(events(monitor),
              std::vector<std::string>{"rover: warning: age of corrections 11.0 s at 12:00:15 UTC, over 10 s"});
    EXPECT_EQ(monitor.correctionsLostAt(), "");
    play(monitor, seconds, 17, 17);
    EXPECT_FALSE(monitor.correctionsOld());
    EXPECT_EQ(monitor.correctionsLostAt(), "12:00:17 UTC");
    EXPECT_EQ(events(monitor), (std::vector<std::string>{
                                   "ALARM rover: fix RTK fixed -> GPS at 12:00:17 UTC",
                                   "ALARM rover: corrections lost at 12:00:17 UTC: RTK fixed fell to GPS"}));
    play(monitor, seconds, 18, 18);
    EXPECT_EQ(monitor.correctionsLostAt(), "");
    EXPECT_EQ(events(monitor), (std::vector<std::string>{"rover: fix GPS -> RTK fixed at 12:00:18 UTC",
                                                          "rover: RTK fixed again at 12:00:18 UTC"}));
}

// RTK fixed to float is an alarm (the centimetres are gone) but the
// corrections are still there; float to fixed is none.
TEST(ConsoleView, AFallFromRtkFixedToFloatIsAnAlarm) {
    LinkMonitor monitor("rover");
    auto gga = [](const char* time, int quality) {
        return sentence(std::string("GPGGA,") + time + ",4024.0080,N,00342.2280,W," + std::to_string(quality) +
                        ",12,0.9,650.25,M,50.1,M,1.5,0001");
    };
    monitor.add(gga("120000.00", 4), 0);
    monitor.takeEvents();
    monitor.add(gga("120001.00", 5) + gga("120002.00", 4), 1000);
    EXPECT_EQ(events(monitor), (std::vector<std::string>{"ALARM rover: fix RTK fixed -> RTK float at 12:00:01 UTC",
                                                          "rover: fix RTK float -> RTK fixed at 12:00:02 UTC"}));
    EXPECT_EQ(monitor.correctionsLostAt(), "");
}

TEST(ConsoleView, EveryFixQualityIsNamed) {
    const char* names[] = {"no fix",    "GPS",       "DGPS",   "PPS",        "RTK fixed",
                           "RTK float", "estimated", "manual", "simulation", "SBAS"};
    for (int quality = 0; quality < 10; ++quality) EXPECT_STREQ(fixQualityName(quality), names[quality]) << quality;
    EXPECT_STREQ(fixQualityName(10), "unknown");
    EXPECT_STREQ(fixQualityName(-1), "unknown");
}

TEST(ConsoleView, AFixWithoutCorrectionsNeverLosesThem) {
    LinkMonitor monitor("base");
    auto seconds = recordedSeconds();
    play(monitor, seconds, 0, 2);
    play(monitor, seconds, 17, 17);
    EXPECT_EQ(events(monitor), std::vector<std::string>{"base: fix GPS at 12:00:00 UTC"});
    EXPECT_EQ(monitor.correctionsLostAt(), "");
}

}  // namespace
