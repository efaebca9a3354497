// SPDX-License-Identifier: BSD-2-Clause
// Code-page conversions through iconv. glibc's WINDOWS-1252 rejects what the
// device maps or replaces, so those few cases are handled here, one unit at a
// time, and iconv does the rest.
#include "platform/text.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kAnsi = "WINDOWS-1252";
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The bytes Windows-1252 leaves undefined; the device maps them to and from
// the control characters of the same value.
bool undefinedInCodePage(unsigned value) {
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

bool highSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What to do with input iconv refused: how many input bytes it stands for,
// and the output bytes that replace it.
struct Replacement {
    size_t inputBytes;
    char output[2];
    size_t outputBytes;
};
using Replacer = Replacement (*)(const char* in, size_t left);

Replacement replaceAnsiByte(const char* in, size_t) {
    char16_t unit = static_cast<unsigned char>(*in);
    Replacement r{1, {}, sizeof unit};
    std::memcpy(r.output, &unit, sizeof unit);
    return r;
}

Replacement replaceUtf16Unit(const char* in, size_t left) {
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
    size_t units = 1;
    if (highSurrogate(unit) && left >= 2 * sizeof unit) {
        char16_t next;
        std::memcpy(&next, in + sizeof unit, sizeof next);
        if (lowSurrogate(next)) units = 2;
    }
    char byte = undefinedInCodePage(unit) ? static_cast<char>(unit) : '?';
    return {units * sizeof unit, {byte}, 1};
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input; refused input goes through replace. Returns
    // the output bytes, or -1 with *error set.
    long convert(const char* in, size_t inBytes, char* out, size_t outBytes, Replacer replace, int* error) {
        char* inPos = const_cast<char*>(in);
        char* outPos = out;
        size_t inLeft = inBytes, outLeft = outBytes;
        while (inLeft > 0) {
            if (iconv(cd_, &inPos, &inLeft, &outPos, &outLeft) != static_cast<size_t>(-1)) break;
            if (errno != EILSEQ && errno != EINVAL) return fail(errno, error);
            Replacement r = replace(inPos, inLeft);
            if (r.outputBytes > outLeft) return fail(E2BIG, error);
            if (r.inputBytes > inLeft) return fail(EINVAL, error);
            std::memcpy(outPos, r.output, r.outputBytes);
            outPos += r.outputBytes;
            outLeft -= r.outputBytes;
            inPos += r.inputBytes;
            inLeft -= r.inputBytes;
        }
        return outPos - out;
    }

private:
    static long fail(int code, int* error) {
        *error = code;
        return -1;
    }
    iconv_t cd_;
};

long convertText(const char* to, const char* from, const char* in, size_t inBytes, char* out, size_t outBytes,
                 Replacer replace, int* error) {
    Converter converter(to, from);
    if (!converter.ok()) {
        *error = errno;
        return -1;
    }
    return converter.convert(in, inBytes, out, outBytes, replace, error);
}

}  // namespace

int ansiToUtf16(const char* text, size_t bytes, char16_t* out, size_t outUnits, int* error) {
    long written = convertText(kUtf16, kAnsi, text, bytes, reinterpret_cast<char*>(out), outUnits * sizeof(char16_t),
                               replaceAnsiByte, error);
    return written < 0 ? -1 : static_cast<int>(written / sizeof(char16_t));
}

int utf16ToAnsi(const char16_t* text, size_t units, char* out, size_t outBytes, int* error) {
    long written = convertText(kAnsi, kUtf16, reinterpret_cast<const char*>(text), units * sizeof(char16_t), out,
                               outBytes, replaceUtf16Unit, error);
    return written < 0 ? -1 : static_cast<int>(written);
}
