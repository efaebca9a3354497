// SPDX-License-Identifier: BSD-2-Clause
#include "nmea_view.h"

#include <cstdlib>

namespace {

// Turns lines of a receiver's text output into values and short display texts. GGA and GST
// sentences pass one shared gate, which strips the line end, verifies the checksum and talker and
// splits at the commas; the decoders then pick fields by index, index 0 being the sentence type.
// The split pieces are views into the caller's text, so text kept in a result is copied into
// strings first.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text closes the last field as a comma would: "a,,b" gives three fields,
        // and empty text gives one empty field, so f[0] exists for the gate below.
        if (i == text.size() || text[i] == ',') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The fields of a sentence of one of the two talkers and this type, when its
// checksum holds.
std::optional<std::vector<std::string_view>> sentenceFields(std::string_view sentence, std::string_view type) {
    while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) sentence.remove_suffix(1);
    size_t star = sentence.rfind('*');
    // Two characters must follow the star. With '$' at index 0 the star is at 1 or later, so star
    // - 1 below cannot wrap.
    if (sentence.size() < 2 || sentence[0] != '$' || star == std::string_view::npos || star + 3 > sentence.size())
        return std::nullopt;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    char* end = nullptr;
    std::string given(sentence.substr(star + 1, 2));
    unsigned long expected = std::strtoul(given.c_str(), &end, 16);
    // A parse that stops before the second character, as with "4G", is refused even if its value
    // matches.
    if (end != given.c_str() + 2 || expected != sum) return std::nullopt;
    auto f = fields(sentence.substr(1, star - 1));
    if (f[0].size() != 5 || (f[0].substr(0, 2) != "GP" && f[0].substr(0, 2) != "GN") || f[0].substr(2) != type)
        return std::nullopt;
    return f;
}

double number(std::string_view text) { return std::atof(std::string(text).c_str()); }

// ddmm.mmmm (or dddmm.mmmm) and a hemisphere letter into signed degrees.
double degrees(std::string_view value, std::string_view hemisphere) {
    double raw = number(value);
    // 4807.038 gives 48 whole degrees and 7.038 minutes, so 48.1173; dividing by 100 works for two
    // or three degree digits alike.
    int whole = static_cast<int>(raw / 100);
    double result = whole + (raw - whole * 100) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

}  // namespace

std::optional<GgaFix> decodeGga(std::string_view sentence) {
    auto f = sentenceFields(sentence, "GGA");
    // Index 13 is the last one read, hence 14 fields. Empty numeric fields read as 0, but hdop
    // stays unset.
    if (!f || f->size() < 14) return std::nullopt;
    const auto& v = *f;
    GgaFix fix;
    fix.utcTime = std::string(v[1]);
    fix.latitude = degrees(v[2], v[3]);
    fix.longitude = degrees(v[4], v[5]);
    fix.quality = std::atoi(std::string(v[6]).c_str());
    fix.satellites = std::atoi(std::string(v[7]).c_str());
    if (!v[8].empty()) fix.hdop = number(v[8]);
    fix.height = number(v[9]);
    fix.age = std::string(v[13]);
    return fix;
}

std::optional<GstAccuracy> decodeGst(std::string_view sentence) {
    auto f = sentenceFields(sentence, "GST");
    if (!f || f->size() < 9 || (*f)[6].empty() || (*f)[7].empty() || (*f)[8].empty()) return std::nullopt;
    return GstAccuracy{number((*f)[6]), number((*f)[7]), number((*f)[8])};
}

const char* fixQualityName(int quality) {
    // The fix qualities of NMEA 0183's GGA sentence.
    static const char* const names[] = {"no fix",    "GPS",       "DGPS",   "PPS",        "RTK fixed",
                                        "RTK float", "estimated", "manual", "simulation", "SBAS"};
    return quality >= 0 && quality < 10 ? names[quality] : "unknown";
}

bool correctedFix(int quality) { return quality == 4 || quality == 5; }

std::string utcClock(const std::string& utcTime) {
    if (utcTime.size() < 6) return utcTime;
    return utcTime.substr(0, 2) + ":" + utcTime.substr(2, 2) + ":" + utcTime.substr(4, 2);
}

std::vector<std::string> statusFields(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // substr clamps on a shorter line, so the comparison just fails. A bare "STATUS," still yields
    // one empty field.
    if (line.substr(0, 7) != "STATUS,") return {};
    std::vector<std::string> out;
    for (std::string_view field : fields(line.substr(7))) out.emplace_back(field);
    return out;
}
