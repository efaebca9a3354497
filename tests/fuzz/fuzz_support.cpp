// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives the fuzz process one scratch folder and cuts the raw input into values. The folder is made
// on the first call of useOwnScratchCard, directly or through cardFile, and its path is kept here
// for the exit handler. The FuzzInput readers share one pointer and length, so the order of calls
// decides which bytes feed which value.
std::string scratchRoot;

// Runs at exit, where an exception would end in std::terminate, hence the error_code overload.
void removeScratch() {
    std::error_code ignored;
    if (!scratchRoot.empty()) fs::remove_all(scratchRoot, ignored);
}

}  // namespace

const std::string& useOwnScratchCard() {
    static const std::string card = [] {
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp ? tmp : "/tmp");
        std::string pattern = (base / "gnsslink-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        if (!mkdtemp(pattern.data())) fuzzFailure("fuzz", "cannot make a scratch folder");
        scratchRoot = pattern;
        std::atexit(removeScratch);
        std::string root = scratchRoot + "/card";
        fs::create_directories(root + "/Program Files/VarnelGPS");
        setenv("GNSSLINK_STORAGE_CARD", root.c_str(), 1);
        setenv("GNSSLINK_KEY_FILE", (scratchRoot + "/key/credentials.key").c_str(), 1);
        return root;
    }();
    return card;
}

std::string cardFile(std::string_view name) {
    return useOwnScratchCard() + "/Program Files/VarnelGPS/" + std::string(name);
}

void writeHostFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fuzzFailure("fuzz", "cannot write a scratch file");
}

void fuzzFailure(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

int FuzzInput::number(int low, int high) {
    unsigned value = 0;
    // High byte first: 01 02 gives 258, which number(1, 3) maps to 1 + 258 % 3 = 1. A single
    // remaining byte counts alone.
    for (int i = 0; i < 2 && size_ > 0; ++i, ++data_, --size_) value = value << 8 | *data_;
    return low + static_cast<int>(value % static_cast<unsigned>(high - low + 1));
}

std::string_view FuzzInput::bytes(size_t count) {
    if (count > size_) count = size_;
    std::string_view taken(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    size_ -= count;
    return taken;
}

std::string_view FuzzInput::text() {
    size_t length = 0;
    while (length < size_ && data_[length] != 0) ++length;
    std::string_view taken = bytes(length);
    // Steps over the zero, so the next read starts behind it.
    if (size_ > 0) bytes(1);
    return taken;
}

std::string_view FuzzInput::rest() { return bytes(size_); }
