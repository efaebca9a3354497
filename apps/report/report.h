// SPDX-License-Identifier: BSD-2-Clause
// What gnsslink-report makes of a recording of gnsslink-console (--record):
// each receiver's GGA fixes over time, and the figures drawn from them as
// plain SVG.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One GGA of a receiver.
struct Sample {
    double seconds = 0;  // UTC seconds since the first day's midnight, days counted on
    int quality = 0;
    int satellites = 0;
    std::optional<double> correctionAge;  // seconds, when the GGA gives one
    double latitude = 0, longitude = 0;    // degrees
};

struct Receiver {
    std::string name;  // "base", "rover", or the file's name
    std::vector<Sample> samples;
};

// A stretch of time with one fix quality: from the first GGA with it to the
// first GGA with another (the last stretch ends at the last GGA).
struct FixSpan {
    double start = 0, end = 0;
    int quality = 0;
};

// A position east and north of the receiver's mean, in metres.
struct Offset {
    double east = 0, north = 0;
};

// The GGA fixes of a recording; lines that are no valid GGA are skipped. A
// UTC time that goes back by more than twelve hours is the next day.
std::vector<Sample> readSamples(const std::string& text);

std::vector<FixSpan> fixSpans(const std::vector<Sample>& samples);

// The positions with a fix (quality above 0) east and north of their mean.
std::vector<Offset> horizontalOffsets(const std::vector<Sample>& samples);

// The radius that share (0.5, 0.95) of the offsets lie within (nearest rank),
// 0 without any.
double radiusHolding(const std::vector<Offset>& offsets, double share);

// The receivers' figures as one SVG document: per receiver the fix-quality
// timeline, the correction age, the satellites in use and the horizontal
// scatter with its 50 % and 95 % circles.
std::string reportSvg(const std::vector<Receiver>& receivers);

// A self-contained HTML page: a summary per receiver and the same figures
// inline.
std::string reportHtml(const std::vector<Receiver>& receivers, const std::string& source);
