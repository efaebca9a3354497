// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-report's figures, parsed back from the SVG it writes: the
// timeline's spans are the recording's fix changes, the circles' radii those
// of the positions, the lines hold every GGA; and the page needs nothing
// from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string kRover = GNSSLINK_SOURCE_DIR "/tests/data/nmea/rover-corrections.nmea";
// A real receiver's 10 Hz output going from DGPS to RTK fixed, with positions
// spread over metres.
const std::string kTrimble = GNSSLINK_SOURCE_DIR "/tests/data/nmea/trimble-rtk.nmea";
// A real receiver's NMEA 4.1 under the GN talker, with four GSA (system id
// field) and 24 GSV a second between its GGA.
const std::string kF9p = GNSSLINK_SOURCE_DIR "/tests/data/nmea/f9p-nmea41.nmea";

// The attributes of every element of a kind and class in the SVG.
std::vector<std::map<std::string, std::string>> elements(const std::string& svg, const std::string& kind,
                                                         const std::string& cssClass) {
    std::vector<std::map<std::string, std::string>> out;
    std::regex element("<" + kind + " class=\"" + cssClass + "\"([^>]*)>");
    std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    for (std::sregex_iterator e(svg.begin(), svg.end(), element), end; e != end; ++e) {
        std::map<std::string, std::string> attributes;
        std::string inside = (*e)[1];
        for (std::sregex_iterator a(inside.begin(), inside.end(), attribute); a != end; ++a)
            attributes[(*a)[1]] = (*a)[2];
        out.push_back(attributes);
    }
    return out;
}

// The GGA lines of a recording as time (UTC seconds of the day), quality,
// latitude and longitude, read here field by field.
struct Gga {
    double seconds;
    int quality;
    double latitude, longitude;
    bool hasAge;
};

double degrees(const std::string& value, const std::string& hemisphere) {
    double raw = std::stod(value);
    double whole = std::floor(raw / 100);
    double result = whole + (raw - whole * 100) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

std::vector<Gga> ggaLines(const std::string& path) {
    std::vector<Gga> out;
    std::istringstream lines(readAll(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("$GPGGA,", 0) != 0 && line.rfind("$GNGGA,", 0) != 0) continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        double t = std::stod(f[1].substr(0, 2)) * 3600 + std::stod(f[1].substr(2, 2)) * 60 + std::stod(f[1].substr(4));
        out.push_back({t, std::stoi(f[6]), degrees(f[2], f[3]), degrees(f[4], f[5]), !f[13].empty()});
    }
    return out;
}

std::string svgOf(const std::string& path, const std::string& name) {
    return reportSvg({Receiver{name, readSamples(readAll(path))}});
}

TEST(Report, TheTimelineSpansAreTheFixChangesOfTheRecording) {
    auto spans = elements(svgOf(kRover, "rover"), "rect", "fix-span");
    struct Span {
        int quality;
        double start, end;
    };
    // 12:00:00 is 43200 s: GPS, RTK fixed from 12:00:03, GPS at 12:00:17 when
    // the corrections were lost, RTK fixed again at 12:00:18 (the last GGA).
    std::vector<Span> expected = {{1, 43200, 43203}, {4, 43203, 43217}, {1, 43217, 43218}, {4, 43218, 43218}};
    ASSERT_EQ(spans.size(), expected.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(std::stoi(spans[i]["data-quality"]), expected[i].quality) << i;
        EXPECT_DOUBLE_EQ(std::stod(spans[i]["data-start"]), expected[i].start) << i;
        EXPECT_DOUBLE_EQ(std::stod(spans[i]["data-end"]), expected[i].end) << i;
    }
}

// In the real recording every change of quality starts a span, and so does
// the ten-minute pause in it (the spans leave the pause empty).
TEST(Report, OnARealRecordingEveryChangeAndPauseStartsASpan) {
    auto gga = ggaLines(kTrimble);
    ASSERT_GT(gga.size(), 100u);
    std::vector<double> starts = {gga[0].seconds};
    for (size_t i = 1; i < gga.size(); ++i)
        if (gga[i].quality != gga[i - 1].quality || gga[i].seconds - gga[i - 1].seconds > 10)
            starts.push_back(gga[i].seconds);
    auto spans = elements(svgOf(kTrimble, "trimble"), "rect", "fix-span");
    ASSERT_EQ(spans.size(), starts.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_NEAR(std::stod(spans[i]["data-start"]), starts[i], 1e-3) << i;
        EXPECT_LE(std::stod(spans[i]["data-start"]), std::stod(spans[i]["data-end"])) << i;
    }
    EXPECT_EQ(spans.front()["data-quality"], "2");
    EXPECT_EQ(spans.back()["data-quality"], "4");
}

// The circles hold 50 % and 95 % of the positions: their radii are the
// nearest-rank distances from the mean, computed here on a flat earth.
TEST(Report, TheCirclesRadiiMatchThePositions) {
    auto gga = ggaLines(kTrimble);
    double latitude = 0, longitude = 0;
    for (const Gga& g : gga) {
        latitude += g.latitude;
        longitude += g.longitude;
    }
    latitude /= static_cast<double>(gga.size());
    longitude /= static_cast<double>(gga.size());
    const double metresPerDegree = 6371008.8 * M_PI / 180;
    std::vector<double> distances;
    for (const Gga& g : gga)
        distances.push_back(std::hypot((g.longitude - longitude) * metresPerDegree * std::cos(latitude * M_PI / 180),
                                       (g.latitude - latitude) * metresPerDegree));
    std::sort(distances.begin(), distances.end());
    auto within = [&](double share) {
        return distances[static_cast<size_t>(std::ceil(share * static_cast<double>(distances.size()))) - 1];
    };
    std::string svg = svgOf(kTrimble, "trimble");
    auto r50 = elements(svg, "circle", "within-50"), r95 = elements(svg, "circle", "within-95");
    ASSERT_EQ(r50.size(), 1u);
    ASSERT_EQ(r95.size(), 1u);
    EXPECT_NEAR(std::stod(r50[0]["data-radius-m"]), within(0.5), 1e-3);
    EXPECT_NEAR(std::stod(r95[0]["data-radius-m"]), within(0.95), 1e-3);
    EXPECT_GT(within(0.95), within(0.5));
    // Drawn to one scale: the pixel radii keep the ratio of the metres.
    EXPECT_NEAR(std::stod(r95[0]["r"]) / std::stod(r50[0]["r"]), within(0.95) / within(0.5), 0.01);
    EXPECT_EQ(elements(svg, "circle", "position").size(), gga.size());
}

TEST(Report, TheLinesHoldEveryGgaAndBreakWhereThereIsNoAge) {
    auto gga = ggaLines(kRover);
    std::string svg = svgOf(kRover, "rover");
    auto count = [](const std::vector<std::map<std::string, std::string>>& lines) {
        size_t points = 0;
        for (auto& line : lines) points += static_cast<size_t>(std::count(line.at("points").begin(), line.at("points").end(), ','));
        return points;
    };
    auto satellites = elements(svg, "polyline", "satellites");
    EXPECT_EQ(satellites.size(), 1u);
    EXPECT_EQ(count(satellites), gga.size());
    // The age: from RTK fixed on, gone with the plain fix at 12:00:17, back
    // at 12:00:18: two lines.
    auto ages = elements(svg, "polyline", "correction-age");
    EXPECT_EQ(ages.size(), 2u);
    EXPECT_EQ(count(ages), static_cast<size_t>(std::count_if(gga.begin(), gga.end(), [](const Gga& g) { return g.hasAge; })));
}

TEST(Report, ThePageIsSelfContainedWithASummaryPerReceiver) {
    std::vector<Receiver> receivers = {{"base", readSamples(readAll(kRover))},
                                       {"rover <1>", readSamples(readAll(kTrimble))}};
    std::string html = reportHtml(receivers, "session & co");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    // Nothing is fetched when it opens: no script, style sheet, image or font
    // from anywhere; the only address is the SVG namespace's name.
    for (const char* fetch : {"<script", "<link", "<img", "url(", "@import", "src="})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    std::regex address("https?://");
    EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), address), std::sregex_iterator()), 1);
    EXPECT_NE(html.find("<td>rover &lt;1&gt;</td>"), std::string::npos) << "names are escaped";
    EXPECT_NE(html.find("session &amp; co"), std::string::npos);
    EXPECT_EQ(elements(html, "g", "receiver").size(), 2u);
}

// Every GGA of the NMEA 4.1 recording is a sample, with its time, fix,
// satellites and position; none of the other sentences is.
TEST(Report, EveryGgaOfAnNmea41RecordingIsASample) {
    auto gga = ggaLines(kF9p);
    auto samples = readSamples(readAll(kF9p));
    ASSERT_EQ(gga.size(), 29u);
    ASSERT_EQ(samples.size(), gga.size());
    for (size_t i = 0; i < gga.size(); ++i) {
        EXPECT_NEAR(samples[i].seconds, gga[i].seconds, 1e-6) << i;
        EXPECT_EQ(samples[i].quality, gga[i].quality) << i;
        EXPECT_EQ(samples[i].satellites, 12) << i;
        EXPECT_NEAR(samples[i].latitude, gga[i].latitude, 1e-9) << i;
        EXPECT_NEAR(samples[i].longitude, gga[i].longitude, 1e-9) << i;
        EXPECT_FALSE(samples[i].correctionAge) << i;
    }
    EXPECT_LT(samples.front().latitude, 0) << "south";
}

TEST(Report, ATimeAfterMidnightIsTheNextDay) {
    auto sentence = [](const std::string& body) {
        unsigned sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
        return "$" + body + tail;
    };
    auto samples = readSamples(sentence("GPGGA,235959.00,4025.0080000,N,00342.2280000,W,1,09,0.9,650.000,M,50.100,M,,") +
                               sentence("GPGGA,000000.00,4025.0080000,N,00342.2280000,W,1,09,0.9,650.000,M,50.100,M,,"));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_DOUBLE_EQ(samples[1].seconds - samples[0].seconds, 1);
}

}  // namespace
