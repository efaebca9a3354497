// What the console shows of a receiver's output: the latest GGA position,
// decoded, and the latest box status line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct GgaFix {
    int quality = 0;     // 0 none, 1 GPS, 2 DGPS, 4 RTK fixed, 5 RTK float
    int satellites = 0;
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double height = 0;     // metres above mean sea level
    std::string age;       // age of corrections in seconds, empty without
};

// Decodes a "$GPGGA" (or "$GNGGA") sentence; nothing when it is not one or
// its checksum is wrong.
std::optional<GgaFix> decodeGga(std::string_view sentence);

// "RTK fixed" and the like.
const char* fixQualityName(int quality);

// Collects complete lines out of the chunks that a read returns and keeps the
// latest GGA and status line.
class ReceiverView {
public:
    void add(std::string_view chunk);
    const std::optional<GgaFix>& gga() const { return gga_; }
    const std::string& statusLine() const { return status_; }
    long lines() const { return lines_; }

private:
    void take(const std::string& line);
    std::string partial_;
    std::optional<GgaFix> gga_;
    std::string status_;
    long lines_ = 0;
};
