#include "nmea_view.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kMaxLine = 512;  // longer lines are noise, not NMEA

std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool checksumValid(std::string_view sentence, std::string_view* body) {
    size_t star = sentence.rfind('*');
    if (sentence.size() < 2 || sentence[0] != '$' || star == std::string_view::npos ||
        star + 3 > sentence.size()) {
        return false;
    }
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    char* end = nullptr;
    std::string given(sentence.substr(star + 1, 2));
    unsigned long expected = std::strtoul(given.c_str(), &end, 16);
    if (end != given.c_str() + 2 || expected != sum) return false;
    *body = sentence.substr(1, star - 1);
    return true;
}

// ddmm.mmmm (or dddmm.mmmm) and a hemisphere letter into signed degrees.
double degrees(std::string_view value, std::string_view hemisphere) {
    double raw = std::atof(std::string(value).c_str());
    int whole = static_cast<int>(raw / 100);
    double result = whole + (raw - whole * 100) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

}  // namespace

std::optional<GgaFix> decodeGga(std::string_view sentence) {
    while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) {
        sentence.remove_suffix(1);
    }
    std::string_view body;
    if (!checksumValid(sentence, &body)) return std::nullopt;
    auto f = fields(body);
    if (f.size() < 14 || (f[0] != "GPGGA" && f[0] != "GNGGA")) return std::nullopt;
    GgaFix fix;
    fix.latitude = degrees(f[2], f[3]);
    fix.longitude = degrees(f[4], f[5]);
    fix.quality = std::atoi(std::string(f[6]).c_str());
    fix.satellites = std::atoi(std::string(f[7]).c_str());
    fix.height = std::atof(std::string(f[9]).c_str());
    fix.age = std::string(f[13]);
    return fix;
}

const char* fixQualityName(int quality) {
    switch (quality) {
        case 0: return "no fix";
        case 1: return "GPS";
        case 2: return "DGPS";
        case 4: return "RTK fixed";
        case 5: return "RTK float";
        default: return "other";
    }
}

void ReceiverView::add(std::string_view chunk) {
    for (char c : chunk) {
        if (c == '\0') continue;
        if (c == '\n') {
            take(partial_);
            partial_.clear();
        } else if (partial_.size() < kMaxLine) {
            partial_ += c;
        }
    }
}

void ReceiverView::take(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) return;
    ++lines_;
    if (text.rfind("STATUS,", 0) == 0) {
        status_ = text;
    } else if (auto fix = decodeGga(text)) {
        gga_ = fix;
    }
}
