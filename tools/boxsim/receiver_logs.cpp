// SPDX-License-Identifier: BSD-2-Clause
#include "receiver_logs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sentences.h"
#include "sky.h"

namespace {

// Builds the text of a receiver log from the setup, the current state and the time. buildLog picks
// a builder by message: most NMEA builders return a body that buildLog frames, GSV frames its own
// because it can run to several sentences, and FIX gets an ASCII header instead. satellitesUsed
// applies the elevation cut-off, and hasFix decides from that count whether GGA, GSA and GST carry
// figures or empty fields. Nothing is kept between calls, so a changed setting shows in the next
// log built.
struct Position {
    double latitude;
    double longitude;
    double height;
};

// The fixed position, where "FIX POSITION" gave one, else the site.
Position reportedPosition(const ReceiverSetup& setup, const ReceiverState& state) {
    // Starts from the site, so a fixed height replaces the height alone and keeps the site's
    // latitude and longitude.
    Position p{setup.latitude, setup.longitude, setup.height};
    if (state.fix.kind == FixSetting::Kind::Position) {
        p = {state.fix.latitude, state.fix.longitude, state.fix.height};
    } else if (state.fix.kind == FixSetting::Kind::Height) {
        p.height = state.fix.height;
    }
    return p;
}

// "hhmmss.ss" in UTC.
std::string utcField(WallTime when) {
    // Hundredths are cut off, not rounded: 59.999 s reads 59.99 and never 60.00.
    const long long centis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() / 10;
    // Unix time counts no leap seconds, so the remainder of 86400 is the UTC time of day: 45296
    // gives 123456.
    const long long daySeconds = (centis / 100) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld%02lld%02lld.%02lld", daySeconds / 3600,
                  daySeconds / 60 % 60, daySeconds % 60, centis % 100);
    return text;
}

// Degrees as NMEA "ddmm.mmmm" (degreeDigits 2) or "dddmm.mmmm" (3) with the
// hemisphere letter; rounded in whole units of the last digit so that the
// minutes never read 60.
std::string angleField(double degrees, int degreeDigits, int decimals, char positive,
                       char negative) {
    const double unitsPerMinute = std::pow(10.0, decimals);
    // With 4 decimals, 48.5 degrees is 29100000 units at 600000 a degree: 48 degrees and 300000
    // units left, printed as "4830.0000,N". A remainder of 59.99996 minutes rounds up to a whole
    // degree before the split.
    const long long units = std::llround(std::fabs(degrees) * 60.0 * unitsPerMinute);
    const long long perDegree = static_cast<long long>(60 * unitsPerMinute);
    const double minutes = static_cast<double>(units % perDegree) / unitsPerMinute;
    char text[40];
    // The minutes are decimals + 3 wide: two digits, the point and the decimals, with leading
    // zeros. The sign was dropped above, so the letter alone carries it.
    std::snprintf(text, sizeof text, "%0*lld%0*.*f,%c", degreeDigits, units / perDegree,
                  decimals + 3, decimals, minutes, degrees < 0 ? negative : positive);
    return text;
}

// A made-up dilution that falls as satellites are added: 4 give 1.25, rounded to 1.3, and 12 give
// 0.8. used must not be 0; the callers get here only with a fix, so with at least 4.
double hdopFor(int used) {
    return std::round(10.0 * (0.5 + 3.0 / used)) / 10.0;
}

// NMEA quality codes: 4 is RTK fixed, 5 float, 2 differential. Without corrections the setup's own
// quality applies, which is not 0 once hasFix holds.
int ggaQuality(const ReceiverSetup& setup, const RtkStatus& rtk) {
    switch (rtk.solution) {
        case RtkStatus::Solution::Fixed:
            return 4;
        case RtkStatus::Solution::Float:
            return 5;
        case RtkStatus::Solution::Dgps:
            return 2;
        case RtkStatus::Solution::None:
            break;
    }
    return setup.fixQuality;
}

std::string ggaBody(bool longForm, const ReceiverSetup& setup, const ReceiverState& state,
                    WallTime when, const RtkStatus& rtk) {
    const int used = satellitesUsed(setup, state);
    std::string body = "GPGGA," + utcField(when);
    // Without a fix the position, dilution and heights are empty and the quality is 0, but the
    // satellite count is still reported.
    if (!hasFix(setup, state)) {
        char tail[32];
        std::snprintf(tail, sizeof tail, ",,,,,0,%02d,,,M,,M,,", used);
        return body + tail;
    }
    const Position p = reportedPosition(setup, state);
    const int decimals = longForm ? 7 : 4;
    const bool corrected = rtk.solution != RtkStatus::Solution::None;
    // The lone comma keeps the age and station fields present but empty when there are no
    // corrections.
    char differential[32] = ",";
    if (corrected) {
        // The station field has four digits, so larger identifiers keep only their last four.
        std::snprintf(differential, sizeof differential, "%.1f,%04d", rtk.ageS,
                      rtk.stationId % 10000);
    }
    char tail[160];
    // The height is ellipsoidal, while GGA wants it above mean sea level, so the undulation is
    // subtracted and then given in its own field: 151.2 with 51.2 reads 100.00 and 51.20.
    std::snprintf(tail, sizeof tail, ",%d,%02d,%.1f,%.*f,M,%.*f,M,%s", ggaQuality(setup, rtk), used,
                  hdopFor(used), longForm ? 3 : 2, p.height - state.undulation, longForm ? 3 : 2,
                  state.undulation, differential);
    return body + "," + angleField(p.latitude, 2, decimals, 'N', 'S') + "," +
           angleField(p.longitude, 3, decimals, 'E', 'W') + tail;
}

std::string gsaBody(const ReceiverSetup& setup, const ReceiverState& state) {
    const bool fix = hasFix(setup, state);
    // The last digit is the fix type: 3 for a three-dimensional fix, 1 for none.
    std::string body = fix ? "GPGSA,A,3" : "GPGSA,A,1";
    int slots = 0;
    for (const SatelliteView& s : satellitesInView(setup.satellites)) {
        // GSA has room for 12 satellites. Further ones are left out here but still count in
        // satellitesUsed, and so in the dilution below.
        if (fix && s.elevation >= state.elevationCutoff && slots < 12) {
            char prn[8];
            std::snprintf(prn, sizeof prn, ",%02d", s.prn);
            body += prn;
            ++slots;
        }
    }
    // Unused slots stay as empty fields, so the dilutions keep their place.
    for (; slots < 12; ++slots) body += ",";
    if (!fix) return body + ",,,";
    const double hdop = hdopFor(satellitesUsed(setup, state));
    char dops[48];
    // The order is PDOP, HDOP, VDOP, with the outer two derived from HDOP: 1.3 gives 2.2, 1.3 and
    // 1.8.
    std::snprintf(dops, sizeof dops, ",%.1f,%.1f,%.1f", hdop * 1.7, hdop, hdop * 1.4);
    return body + dops;
}

// The error figures of GST follow the solution: metres on its own,
// about half a metre with code corrections, decimetres float, a centimetre or
// two fixed.
std::string gstBody(const ReceiverSetup& setup, const ReceiverState& state, WallTime when,
                    const RtkStatus& rtk) {
    std::string body = "GPGST," + utcField(when);
    // Seven empty fields, one for each figure printed below.
    if (!hasFix(setup, state)) return body + ",,,,,,,";
    struct Figures {
        double scale;
        int decimals;
    };
    // Smaller errors need more decimals: the single rms of 1.2 becomes 0.012 when fixed, which two
    // decimals would show as 0.01.
    const Figures figures = rtk.solution == RtkStatus::Solution::Fixed   ? Figures{0.01, 3}
                            : rtk.solution == RtkStatus::Solution::Float ? Figures{0.1, 2}
                            : rtk.solution == RtkStatus::Solution::Dgps  ? Figures{0.4, 2}
                                                                         : Figures{1, 1};
    // rms, error ellipse (semi-major, semi-minor, orientation), latitude,
    // longitude and height errors, in metres on its own.
    constexpr double kSingle[] = {1.2, 1.8, 1.1, 1.4, 1.3, 2.6};
    // The orientation is an angle in degrees, so it is not scaled with the errors.
    constexpr double kOrientation = 32.0;
    char text[128];
    const double* f = kSingle;
    const double k = figures.scale;
    const int d = figures.decimals;
    std::snprintf(text, sizeof text, ",%.*f,%.*f,%.*f,%.1f,%.*f,%.*f,%.*f", d, f[0] * k, d,
                  f[1] * k, d, f[2] * k, kOrientation, d, f[3] * k, d, f[4] * k, d, f[5] * k);
    return body + text;
}

// Four satellites a sentence; with none in view one sentence says so.
std::string gsvSentences(const ReceiverSetup& setup) {
    // All satellites in view are listed; the elevation cut-off does not apply here.
    const auto sky = satellitesInView(setup.satellites);
    const size_t count = sky.size();
    // Rounds up: 9 satellites need (9 + 3) / 4 = 3 sentences, the last with one satellite.
    const size_t total = count == 0 ? 1 : (count + 3) / 4;
    std::string out;
    for (size_t n = 0; n < total; ++n) {
        char body[128];
        int used = std::snprintf(body, sizeof body, "GPGSV,%zu,%zu,%02zu", total, n + 1, count);
        for (size_t i = n * 4; i < count && i < n * 4 + 4; ++i) {
            // Each satellite is appended where the last one ended. snprintf returns the length it
            // wanted to write, so used must stay below the buffer size; four satellites of 13
            // characters after a short header fit well within 128.
            used += std::snprintf(body + used, sizeof body - static_cast<size_t>(used),
                                  ",%02d,%02d,%03d,%02d", sky[i].prn, sky[i].elevation,
                                  sky[i].azimuth, sky[i].snr);
        }
        out += nmeaSentence(body);
    }
    return out;
}

// The header of the receiver's ASCII logs, with GPS week and seconds.
std::string asciiHeader(const char* name, ReceiverPort port, WallTime when) {
    // The start of GPS time, 6 January 1980, as Unix time.
    constexpr long long kGpsEpochUnix = 315964800;
    constexpr long long kLeapSeconds = 18;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // GPS time runs ahead of UTC by the leap seconds, so they come off the epoch and thereby add
    // to the result: Unix time 315964800 gives week 0, second 18.000. The week is the full count,
    // not wrapped at 1024.
    const long long gpsMs = ms - (kGpsEpochUnix - kLeapSeconds) * 1000;
    const long long weekMs = 604800LL * 1000;
    char header[128];
    std::snprintf(header, sizeof header,
                  "%s,%s,0,80.0,FINESTEERING,%lld,%lld.%03lld,00000000,0000,1;", name,
                  portName(port), gpsMs / weekMs, gpsMs % weekMs / 1000, gpsMs % 1000);
    return header;
}

// Reports the setting as stored, whether or not there is a fix. Coordinates that the kind does not
// use print as zeros.
std::string fixLog(ReceiverPort port, const ReceiverState& state, WallTime when) {
    const FixSetting& fix = state.fix;
    const char* kind = fix.kind == FixSetting::Kind::Position ? "POSITION"
                       : fix.kind == FixSetting::Kind::Height ? "HEIGHT"
                                                              : "NONE";
    char body[96];
    std::snprintf(body, sizeof body, "%s,%.9f,%.9f,%.4f", kind, fix.latitude, fix.longitude,
                  fix.height);
    return asciiLog(asciiHeader("FIXA", port, when) + body);
}

}  // namespace

// A satellite exactly at the cut-off counts. The sky is walked afresh on each call.
int satellitesUsed(const ReceiverSetup& setup, const ReceiverState& state) {
    int used = 0;
    for (const SatelliteView& s : satellitesInView(setup.satellites)) {
        if (s.elevation >= state.elevationCutoff) ++used;
    }
    return used;
}

// A setup quality of 0 means no fix, however many satellites are in view.
bool hasFix(const ReceiverSetup& setup, const ReceiverState& state) {
    return setup.fixQuality != 0 && satellitesUsed(setup, state) >= 4;
}

std::string buildLog(LogMessage message, ReceiverPort port, const ReceiverSetup& setup,
                     const ReceiverState& state, WallTime when, const RtkStatus& rtk) {
    switch (message) {
        case LogMessage::Gpgga:
            return nmeaSentence(ggaBody(false, setup, state, when, rtk));
        case LogMessage::GpggaLong:
            return nmeaSentence(ggaBody(true, setup, state, when, rtk));
        case LogMessage::Gpgsa:
            return nmeaSentence(gsaBody(setup, state));
        case LogMessage::Gpgst:
            return nmeaSentence(gstBody(setup, state, when, rtk));
        case LogMessage::Gpgsv:
            return gsvSentences(setup);
        case LogMessage::Fix:
            // The one log here whose text names the port.
            return fixLog(port, state, when);
        case LogMessage::RefStation:
            // Callers must expect an empty string and have nothing to write for it.
            return {};
    }
    return {};
}
