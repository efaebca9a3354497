// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "nmea_view.h"

namespace {

// Decodes NMEA text into timed samples and draws them as SVG, alone or inside an HTML page.
// readSamples puts the fixes on one time scale that runs on past midnight; fixSpans,
// horizontalOffsets and radiusHolding derive the spans and distances that both the figures and the
// summary table use. reportSvg computes one TimeAxis over all receivers, so that their charts line
// up, then stacks the drawing helpers down the page, each writing into the same stream at the top
// it is given. reportHtml builds the table and embeds what reportSvg returns.
constexpr double kEarthRadiusM = 6371008.8;  // mean radius: metres per radian near the ground
constexpr double kDay = 86400;
constexpr double kPi = 3.14159265358979323846;
// A pause longer than this in a receiver's fixes ends its span: the link was down.
constexpr double kGapSeconds = 10;
constexpr double kOldCorrectionsSeconds = 10;  // the console's warning
constexpr int kRtkFixedQuality = 4;

// The figure's frame: plots start at kLeft and are kPlotWidth wide.
constexpr double kWidth = 900, kLeft = 70, kPlotWidth = 800;
constexpr double kTimelineHeight = 28, kChartHeight = 120, kScatterSize = 320;

std::string number(double value, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Names and paths go into attribute values as well as into text, hence the double quote. Going
// character by character means that an ampersand just written is not escaped again.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The colour of a fix quality in every figure.
const char* qualityColour(int quality) {
    static const char* const colours[] = {"#9e9e9e", "#1f77b4", "#17becf", "#9467bd", "#2ca02c",
                                          "#ff7f0e", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
    // Black marks a quality outside 0 to 9 and keeps the index inside the table.
    return quality >= 0 && quality < 10 ? colours[quality] : "#000000";
}

// Seconds since midnight from hhmmss with an optional fraction: 123519.50 gives 12 * 3600 + 35 *
// 60 + 19.5 = 45319.5. The first six characters must be digits, otherwise there is no value; the
// size check makes those reads valid. atof takes the seconds together with their fraction.
std::optional<double> utcSeconds(const std::string& hhmmss) {
    if (hhmmss.size() < 6) return std::nullopt;
    for (int i = 0; i < 6; ++i)
        if (hhmmss[i] < '0' || hhmmss[i] > '9') return std::nullopt;
    auto two = [&](int at) { return (hhmmss[at] - '0') * 10 + (hhmmss[at + 1] - '0'); };
    return two(0) * 3600 + two(2) * 60 + std::atof(hhmmss.c_str() + 4);
}

std::string clock(double seconds) {
    // fmod drops the whole days that readSamples added, so 86401 shows as 00:00:01. Rounding can
    // still reach a full day, as 86399.6 becomes 86400; the % 24 below turns that into 00:00:00
    // rather than 24:00:00.
    long whole = std::lround(std::fmod(seconds, kDay));
    char text[48];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600 % 24, whole / 60 % 60, whole % 60);
    return text;
}

// A step for about six ticks over span, in a round number of seconds (or of
// the unit given).
double tickStep(double span, const std::vector<double>& steps) {
    // The steps must be in ascending order, as the first one that cuts span into at most 7 parts
    // wins: 3600 s gives 600, since 300 would make 12 parts. When even the last is too fine, a
    // multiple of it is used: a day over 7200 gives 7200 * ceil(1.71) = 14400.
    for (double step : steps)
        if (span / step <= 7) return step;
    return steps.back() * std::ceil(span / 7 / steps.back());
}

// The time axis shared by every receiver's charts.
struct TimeAxis {
    double first = 0, last = 1;
    // Maps first to 70 and last to 870. It divides by last - first, which timeAxis keeps at 1 or
    // more.
    double x(double seconds) const { return kLeft + (seconds - first) / (last - first) * kPlotWidth; }
    void ticks(std::ostringstream& out, double top, double bottom) const {
        double step = tickStep(last - first, {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200});
        // Starts at the first multiple of step inside the axis, so labels fall on round times:
        // with first at 45319 and a step of 600 the first tick is 45600, 12:40:00.
        for (double t = std::ceil(first / step) * step; t <= last; t += step) {
            out << "<line class=\"grid\" x1=\"" << number(x(t), 1) << "\" y1=\"" << top << "\" x2=\"" << number(x(t), 1)
                << "\" y2=\"" << bottom << "\"/>"
                << "<text class=\"tick\" x=\"" << number(x(t), 1) << "\" y=\"" << bottom + 14
                << "\" text-anchor=\"middle\">" << clock(t) << "</text>\n";
        }
    }
};

TimeAxis timeAxis(const std::vector<Receiver>& receivers) {
    // The bounds start inside out, so that the first sample replaces both. If they are still
    // crossed after the loops there was no sample, and a dummy axis from 0 to 1 takes their place.
    TimeAxis axis{1e300, -1e300};
    for (const Receiver& r : receivers)
        for (const Sample& s : r.samples) {
            axis.first = std::min(axis.first, s.seconds);
            axis.last = std::max(axis.last, s.seconds);
        }
    if (axis.first > axis.last) axis = {0, 1};
    // A single fix, or several within a second, would make the axis nearly or exactly zero long,
    // and x() divides by that length.
    if (axis.last - axis.first < 1) axis.last = axis.first + 1;
    return axis;
}

void timeline(std::ostringstream& out, const Receiver& r, const TimeAxis& axis, double top) {
    out << "<text class=\"title\" x=\"" << kLeft << "\" y=\"" << top - 6 << "\">Fix quality</text>\n";
    out << "<rect class=\"frame\" x=\"" << kLeft << "\" y=\"" << top << "\" width=\"" << kPlotWidth << "\" height=\""
        << kTimelineHeight << "\"/>\n";
    for (const FixSpan& span : fixSpans(r.samples)) {
        double x = axis.x(span.start);
        // At least one unit wide, so that a span of a single fix, whose start equals its end, can
        // still be seen.
        double width = std::max(axis.x(span.end) - x, 1.0);
        out << "<rect class=\"fix-span\" data-quality=\"" << span.quality << "\" data-start=\"" << number(span.start)
            << "\" data-end=\"" << number(span.end) << "\" x=\"" << number(x, 2) << "\" y=\"" << top << "\" width=\""
            << number(width, 2) << "\" height=\"" << kTimelineHeight << "\" fill=\"" << qualityColour(span.quality)
            << "\"><title>" << fixQualityName(span.quality) << " " << clock(span.start) << " to " << clock(span.end)
            << " UTC</title></rect>\n";
    }
    axis.ticks(out, top, top + kTimelineHeight);
}

// A line chart over time of what value gives (nothing: a break in the line).
template <class Value>
void chart(std::ostringstream& out, const Receiver& r, const TimeAxis& axis, double top, const char* title,
           const char* cssClass, double floor, Value value, std::optional<double> warning) {
    // floor is the least the scale reaches, so low values do not fill the chart. For the
    // correction age it is 10, the same as the warning, which keeps the warning line in view. The
    // top is then rounded up to a whole step: 13 satellites give a step of 2 and a top of 14.
    double high = floor;
    for (const Sample& s : r.samples)
        if (auto v = value(s)) high = std::max(high, *v);
    double yStep = tickStep(high, {1, 2, 5, 10, 20, 50, 100});
    high = std::ceil(high / yStep) * yStep;
    auto y = [&](double v) { return top + kChartHeight - v / high * kChartHeight; };
    out << "<text class=\"title\" x=\"" << kLeft << "\" y=\"" << top - 6 << "\">" << title << "</text>\n";
    out << "<rect class=\"frame\" x=\"" << kLeft << "\" y=\"" << top << "\" width=\"" << kPlotWidth << "\" height=\""
        << kChartHeight << "\"/>\n";
    // The small margin keeps the topmost grid line when the repeated additions land a hair above
    // high.
    for (double v = 0; v <= high + 1e-9; v += yStep)
        out << "<line class=\"grid\" x1=\"" << kLeft << "\" y1=\"" << number(y(v), 1) << "\" x2=\"" << kLeft + kPlotWidth
            << "\" y2=\"" << number(y(v), 1) << "\"/><text class=\"tick\" x=\"" << kLeft - 6 << "\" y=\""
            << number(y(v) + 4, 1) << "\" text-anchor=\"end\">" << number(v, 0) << "</text>\n";
    if (warning && *warning <= high)
        out << "<line class=\"warning\" x1=\"" << kLeft << "\" y1=\"" << number(y(*warning), 1) << "\" x2=\""
            << kLeft + kPlotWidth << "\" y2=\"" << number(y(*warning), 1) << "\"/>\n";
    axis.ticks(out, top, top + kChartHeight);
    std::string points;
    double previous = -1e300;
    auto flush = [&] {
        if (!points.empty()) out << "<polyline class=\"" << cssClass << "\" points=\"" << points << "\"/>\n";
        points.clear();
    };
    for (const Sample& s : r.samples) {
        auto v = value(s);
        // The points collected so far are written out before a break, so no line is drawn across a
        // missing value or a pause. On the first sample previous is far in the past, but flush
        // writes nothing while points is empty.
        if (!v || s.seconds - previous > kGapSeconds) flush();
        previous = s.seconds;
        if (v) points += (points.empty() ? "" : " ") + number(axis.x(s.seconds), 2) + "," + number(y(*v), 2);
    }
    flush();
}

void scatter(std::ostringstream& out, const Receiver& r, double top) {
    auto offsets = horizontalOffsets(r.samples);
    double r50 = radiusHolding(offsets, 0.5), r95 = radiusHolding(offsets, 0.95);
    // The scale leaves a quarter of r95 as margin and grows to take in the farthest point. With
    // r95 at 0.8 m and no offset beyond 1 m, reach is 1 m, the scale 160 units per metre and the
    // 95 % circle has a radius of 128.
    double reach = r95 * 1.25;
    for (const Offset& o : offsets) reach = std::max({reach, std::abs(o.east), std::abs(o.north)});
    reach = std::max(reach, 0.01);  // a centimetre at least: a receiver that stands still is one dot
    double half = kScatterSize / 2, cx = kLeft + half, cy = top + half, scale = half / reach;
    out << "<text class=\"title\" x=\"" << kLeft << "\" y=\"" << top - 6
        << "\">Horizontal positions, metres east and north of the mean</text>\n";
    out << "<rect class=\"frame\" x=\"" << kLeft << "\" y=\"" << top << "\" width=\"" << kScatterSize << "\" height=\""
        << kScatterSize << "\"/>\n";
    out << "<line class=\"grid\" x1=\"" << kLeft << "\" y1=\"" << cy << "\" x2=\"" << kLeft + kScatterSize << "\" y2=\""
        << cy << "\"/><line class=\"grid\" x1=\"" << cx << "\" y1=\"" << top << "\" x2=\"" << cx << "\" y2=\""
        << top + kScatterSize << "\"/>\n";
    out << "<text class=\"tick\" x=\"" << kLeft + kScatterSize << "\" y=\"" << cy - 4 << "\" text-anchor=\"end\">E +"
        << number(reach, 3) << " m</text><text class=\"tick\" x=\"" << cx + 4 << "\" y=\"" << top + 12 << "\">N +"
        << number(reach, 3) << " m</text>\n";
    size_t i = 0;
    for (const Sample& s : r.samples) {
        // This test must match the one in horizontalOffsets, which makes no offset for a sample
        // without a fix. i moves on only for samples that pass, and that keeps each offset paired
        // with the quality of its own sample.
        if (s.quality <= 0) continue;
        const Offset& o = offsets[i++];
        // SVG's y axis points down, so north is subtracted.
        out << "<circle class=\"position\" cx=\"" << number(cx + o.east * scale, 2) << "\" cy=\""
            << number(cy - o.north * scale, 2) << "\" r=\"2\" fill=\"" << qualityColour(s.quality) << "\"/>\n";
    }
    for (auto [cssClass, radius, label] : {std::tuple{"within-50", r50, "50 %"}, std::tuple{"within-95", r95, "95 %"}}) {
        out << "<circle class=\"" << cssClass << "\" data-radius-m=\"" << number(radius, 4) << "\" cx=\"" << cx
            << "\" cy=\"" << cy << "\" r=\"" << number(radius * scale, 2) << "\"/>\n";
    }
    double legend = kLeft + kScatterSize + 30;
    out << "<text class=\"note\" x=\"" << legend << "\" y=\"" << top + 20 << "\">" << offsets.size()
        << " positions with a fix</text>\n<text class=\"note\" x=\"" << legend << "\" y=\"" << top + 40
        << "\">50 % within " << number(r50, 3) << " m (dashed circle)</text>\n<text class=\"note\" x=\"" << legend
        << "\" y=\"" << top + 60 << "\">95 % within " << number(r95, 3) << " m (solid circle)</text>\n";
}

void legend(std::ostringstream& out, double top) {
    double x = kLeft;
    for (int q = 0; q < 10; ++q) {
        out << "<rect x=\"" << x << "\" y=\"" << top - 10 << "\" width=\"10\" height=\"10\" fill=\"" << qualityColour(q)
            << "\"/><text class=\"tick\" x=\"" << x + 14 << "\" y=\"" << top << "\">" << fixQualityName(q)
            << "</text>\n";
        x += 84;
    }
}

// What one receiver takes up, 796 in all. It has to cover the steps that reportSvg makes with y:
// the scatter starts 450 below top and ends at 770. A change to a chart's height or spacing there
// needs the same change here, or receivers overlap.
constexpr double kReceiverHeight =
    30 + (kTimelineHeight + 40) + 2 * (kChartHeight + 44) + (kScatterSize + 30) + 20;

const char kSvgStyle[] =
    "<style>text{font:12px sans-serif;fill:#222}.title{font-weight:bold}.receiver-name{font:bold 16px sans-serif}"
    ".frame{fill:none;stroke:#888}.grid{stroke:#ddd}.warning{stroke:#d62728;stroke-dasharray:4 3}"
    ".correction-age,.satellites{fill:none;stroke:#1f77b4;stroke-width:1.5}"
    ".within-50{fill:none;stroke:#d62728;stroke-dasharray:5 3}.within-95{fill:none;stroke:#d62728}</style>\n";

}  // namespace

std::vector<Sample> readSamples(const std::string& text) {
    std::vector<Sample> samples;
    double day = 0, previous = -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto fix = decodeGga(line);
        if (!fix) continue;
        auto seconds = utcSeconds(fix->utcTime);
        if (!seconds) continue;
        // previous is the time of day without the added days, and -1 until a first fix is read.
        // From 86399 to 1 is a new day, as 1 + 43200 is below 86399, and the sample gets 86401. A
        // smaller step back leaves the day alone, so times are not strictly ascending.
        if (previous >= 0 && *seconds + kDay / 2 < previous) day += kDay;
        previous = *seconds;
        Sample s;
        s.seconds = day + *seconds;
        s.quality = fix->quality;
        s.satellites = fix->satellites;
        if (!fix->age.empty()) s.correctionAge = std::atof(fix->age.c_str());
        s.latitude = fix->latitude;
        s.longitude = fix->longitude;
        samples.push_back(s);
    }
    return samples;
}

std::vector<FixSpan> fixSpans(const std::vector<Sample>& samples) {
    std::vector<FixSpan> spans;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        bool gap = i > 0 && s.seconds - samples[i - 1].seconds > kGapSeconds;
        // The open span is stretched to this sample even when the quality changes here, so
        // neighbouring spans touch. After a gap it keeps its old end. Qualities 4, 4, 5, 5 at 0,
        // 1, 2, 3 s and 5 again at 20 s give 0 to 2 with 4, 2 to 3 with 5, and 20 to 20 with 5.
        if (!spans.empty() && !gap) spans.back().end = s.seconds;
        if (spans.empty() || gap || spans.back().quality != s.quality) spans.push_back({s.seconds, s.seconds, s.quality});
    }
    return spans;
}

std::vector<Offset> horizontalOffsets(const std::vector<Sample>& samples) {
    double latitude = 0, longitude = 0;
    size_t count = 0;
    for (const Sample& s : samples) {
        if (s.quality <= 0) continue;
        latitude += s.latitude;
        longitude += s.longitude;
        ++count;
    }
    if (count == 0) return {};
    latitude /= count;
    longitude /= count;
    // A flat-earth approximation for short distances: a degree of latitude is about 111195 m, and
    // a degree of longitude shrinks with the cosine of the latitude, to half of that at 60
    // degrees. The mean latitude serves for all points, so they share one scale.
    double metresPerDegree = kEarthRadiusM * kPi / 180;
    std::vector<Offset> offsets;
    for (const Sample& s : samples) {
        if (s.quality <= 0) continue;
        offsets.push_back({(s.longitude - longitude) * metresPerDegree * std::cos(latitude * kPi / 180),
                           (s.latitude - latitude) * metresPerDegree});
    }
    return offsets;
}

double radiusHolding(const std::vector<Offset>& offsets, double share) {
    if (offsets.empty()) return 0;
    std::vector<double> distances;
    for (const Offset& o : offsets) distances.push_back(std::hypot(o.east, o.north));
    std::sort(distances.begin(), distances.end());
    // Nearest rank, counted from 1: of 10 distances, 0.5 takes the 5th and 0.95 takes ceil(9.5),
    // the 10th. The result is thus one of the measured distances, never interpolated. The clamp
    // keeps the index valid for a share of 0 or above 1.
    size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(distances.size())));
    return distances[std::clamp<size_t>(rank, 1, distances.size()) - 1];
}

std::string reportSvg(const std::vector<Receiver>& receivers) {
    TimeAxis axis = timeAxis(receivers);
    std::ostringstream out;
    double height = 40 + kReceiverHeight * static_cast<double>(receivers.size());
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"gnsslink-report\" width=\"" << kWidth << "\" height=\""
        << height << "\" viewBox=\"0 0 " << kWidth << " " << height << "\">\n"
        << kSvgStyle;
    legend(out, 24);
    double top = 40;
    for (const Receiver& r : receivers) {
        out << "<g class=\"receiver\" data-name=\"" << escaped(r.name) << "\">\n<text class=\"receiver-name\" x=\"10\" y=\""
            << top + 20 << "\">" << escaped(r.name) << "</text>\n";
        double y = top + 50;
        timeline(out, r, axis, y);
        y += kTimelineHeight + 44;
        chart(out, r, axis, y, "Age of corrections, s", "correction-age", kOldCorrectionsSeconds,
              [](const Sample& s) { return s.correctionAge; }, kOldCorrectionsSeconds);
        y += kChartHeight + 44;
        chart(out, r, axis, y, "Satellites in use", "satellites", 4,
              [](const Sample& s) { return std::optional<double>(s.satellites); }, std::nullopt);
        y += kChartHeight + 44;
        scatter(out, r, y);
        out << "</g>\n";
        top += kReceiverHeight;
    }
    out << "</svg>\n";
    return out.str();
}

std::string reportHtml(const std::vector<Receiver>& receivers, const std::string& source) {
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>gnsslink report: "
        << escaped(source) << "</title>\n<style>body{font-family:sans-serif;margin:1.5em;color:#222}"
        << "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:right}"
        << "th:first-child,td:first-child{text-align:left}</style>\n</head>\n<body>\n<h1>gnsslink report</h1>\n<p>"
        << escaped(source) << "</p>\n<table class=\"summary\">\n<tr><th>Receiver</th><th>Fixes</th><th>From (UTC)</th>"
        << "<th>To (UTC)</th><th>RTK fixed</th><th>50 % within</th><th>95 % within</th></tr>\n";
    for (const Receiver& r : receivers) {
        auto offsets = horizontalOffsets(r.samples);
        double fixed = 0, total = 0;
        // The share of RTK fixed is measured in time, not in fixes, and pauses longer than
        // kGapSeconds count in neither sum. With 2 s fixed out of 3 s the table shows 67 %. A
        // receiver whose spans all have zero length, such as one with a single fix, gets a dash,
        // which also avoids dividing by zero.
        for (const FixSpan& span : fixSpans(r.samples)) {
            total += span.end - span.start;
            if (span.quality == kRtkFixedQuality) fixed += span.end - span.start;
        }
        out << "<tr><td>" << escaped(r.name) << "</td><td>" << r.samples.size() << "</td><td>"
            << (r.samples.empty() ? "-" : clock(r.samples.front().seconds)) << "</td><td>"
            << (r.samples.empty() ? "-" : clock(r.samples.back().seconds)) << "</td><td>"
            << (total > 0 ? number(100 * fixed / total, 0) + " %" : "-") << "</td><td>"
            << number(radiusHolding(offsets, 0.5), 3) << " m</td><td>" << number(radiusHolding(offsets, 0.95), 3)
            << " m</td></tr>\n";
    }
    out << "</table>\n" << reportSvg(receivers) << "</body>\n</html>\n";
    return out.str();
}
