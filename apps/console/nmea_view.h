// SPDX-License-Identifier: BSD-2-Clause
// What the console decodes of a receiver's output: GGA positions, GST
// accuracies and the box's status line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GgaFix {
    std::string utcTime;  // hhmmss.ss as sent, empty without
    int quality = 0;      // GGA's fix quality, 0 to 9 (fixQualityName)
    int satellites = 0;
    std::optional<double> hdop;
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double height = 0;     // metres above mean sea level
    std::string age;       // age of corrections in seconds, empty without
};

// The standard deviations of a GST sentence, in metres.
struct GstAccuracy {
    double latitude = 0;
    double longitude = 0;
    double height = 0;
};

// Decodes a "$GPGGA" (or "$GNGGA") sentence; nothing when it is not one or
// its checksum is wrong.
std::optional<GgaFix> decodeGga(std::string_view sentence);
// Decodes a "$GPGST" (or "$GNGST") sentence with its three deviations;
// nothing when it is not one, its checksum is wrong or it holds none (no fix).
std::optional<GstAccuracy> decodeGst(std::string_view sentence);

// The name of a GGA fix quality: 0 "no fix", 1 "GPS", 2 "DGPS", 3 "PPS",
// 4 "RTK fixed", 5 "RTK float", 6 "estimated", 7 "manual", 8 "simulation",
// 9 "SBAS"; "unknown" for any other number.
const char* fixQualityName(int quality);
// True for RTK fixed and RTK float: the fixes that corrections give.
bool correctedFix(int quality);

// "12:00:05" from hhmmss.ss; the text as it is when it is not of that form.
std::string utcClock(const std::string& utcTime);

// The fields of a status line "STATUS,f0,f1,..." without its prefix; empty
// when the line is no status line.
std::vector<std::string> statusFields(std::string_view line);
