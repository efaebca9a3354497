#include "platform/bluez_util.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t kAddressTextLength = 17;  // six pairs of digits, five colons
constexpr auto kRepeatAfter = std::chrono::minutes(1);
// Distinct lines remembered; beyond that the memory starts afresh.
constexpr size_t kRememberedLines = 64;

}  // namespace

bool parseBtAddressText(std::string_view text, uint64_t* address) {
    if (text.size() != kAddressTextLength) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':') return false;
            continue;
        }
        int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *address = value;
    return true;
}

void btAddressToBdaddr(uint64_t address, uint8_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(address >> (8 * i));
}

std::string btAddressText(uint64_t address) {
    char text[kAddressTextLength + 1];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>(address >> 40 & 0xFF), static_cast<unsigned>(address >> 32 & 0xFF),
                  static_cast<unsigned>(address >> 24 & 0xFF), static_cast<unsigned>(address >> 16 & 0xFF),
                  static_cast<unsigned>(address >> 8 & 0xFF), static_cast<unsigned>(address & 0xFF));
    return text;
}

namespace {

// Made when the library is loaded, like every record a library thread uses,
// so that they outlive the threads (see DllLoad).
std::mutex reportedMutex;
std::map<std::string, std::chrono::steady_clock::time_point> reportedLines;

}  // namespace

void reportBluetoothProblem(const std::string& line) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(reportedMutex);
        auto it = reportedLines.find(line);
        if (it != reportedLines.end() && now - it->second < kRepeatAfter) return;
        if (it == reportedLines.end() && reportedLines.size() >= kRememberedLines) reportedLines.clear();
        reportedLines[line] = now;
    }
    std::fprintf(stderr, "gnsslink: %s\n", line.c_str());
}
