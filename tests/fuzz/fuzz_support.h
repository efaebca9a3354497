// SPDX-License-Identifier: BSD-2-Clause
// What every fuzz target shares: a scratch storage card and key of the fuzz
// process's own (libFuzzer's workers run side by side), a check that aborts
// with its reason, and a small reader of the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Points GNSSLINK_STORAGE_CARD and GNSSLINK_KEY_FILE at fresh folders of
// this process (in memory where the machine has /dev/shm), made with the
// card's "Program Files/VarnelGPS" folder, and removes them at exit.
// Returns the host folder that stands for "\Storage Card".
const std::string& useOwnScratchCard();

// The host path of a file of the card's "Program Files/VarnelGPS" folder.
std::string cardFile(std::string_view name);
// Replaces a file of the host with bytes.
void writeHostFile(const std::string& path, std::string_view bytes);

[[noreturn]] void fuzzFailure(const char* target, const char* what);
#define FUZZ_CHECK(condition, what) \
    do {                            \
        if (!(condition)) fuzzFailure(kFuzzTarget, what); \
    } while (0)

// Takes the input apart: numbers and slices from the front, the rest at the
// end.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // A number in [low, high] from the next two bytes (low when none is left).
    int number(int low, int high);
    // The next count bytes, fewer when the input ends.
    std::string_view bytes(size_t count);
    // The next text up to a zero byte (consumed) or the end.
    std::string_view text();
    std::string_view rest();
    bool empty() const { return size_ == 0; }

private:
    const uint8_t* data_;
    size_t size_;
};
