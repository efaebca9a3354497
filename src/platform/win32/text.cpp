// SPDX-License-Identifier: BSD-2-Clause
// Code-page conversions through the Windows API, code page 1252. Windows
// maps a character the code page lacks to its nearest look-alike ("Ł" to
// "L") unless told not to, and a surrogate pair to two "?"; the device's
// rules are one "?" per character, so surrogates are handled here and the
// rest goes to the API in runs, without best-fit mapping.
#include "platform/text.h"

#include <windows.h>

#include <cerrno>
#include <climits>

namespace {

constexpr UINT kAnsiCodePage = 1252;

// The bytes Windows-1252 leaves undefined; the device maps them to and from
// the control characters of the same value.
bool undefinedInCodePage(unsigned value) {
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

bool highSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
// Units that the API does not convert the device's way.
bool convertedHere(char16_t unit) { return surrogate(unit) || undefinedInCodePage(unit); }

int fail(int code, int* error) {
    *error = code;
    return -1;
}

int errorOfLastCall() { return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? E2BIG : EILSEQ; }

}  // namespace

int ansiToUtf16(const char* text, size_t bytes, char16_t* out, size_t outUnits, int* error) {
    if (bytes == 0) return 0;
    if (bytes > outUnits) return fail(E2BIG, error);
    if (bytes > INT_MAX) return fail(EINVAL, error);
    // A single-byte code page: one unit per byte.
    int units = MultiByteToWideChar(kAnsiCodePage, 0, text, static_cast<int>(bytes), reinterpret_cast<wchar_t*>(out),
                                    static_cast<int>(outUnits));
    if (units != static_cast<int>(bytes)) return fail(units == 0 ? errorOfLastCall() : EILSEQ, error);
    for (size_t i = 0; i < bytes; ++i) {
        unsigned byte = static_cast<unsigned char>(text[i]);
        if (undefinedInCodePage(byte)) out[i] = static_cast<char16_t>(byte);
    }
    return units;
}

int utf16ToAnsi(const char16_t* text, size_t units, char* out, size_t outBytes, int* error) {
    size_t written = 0;
    size_t i = 0;
    while (i < units) {
        if (convertedHere(text[i])) {
            if (written >= outBytes) return fail(E2BIG, error);
            // A pair is one character, so one "?".
            bool pair = highSurrogate(text[i]) && i + 1 < units && lowSurrogate(text[i + 1]);
            out[written++] = undefinedInCodePage(text[i]) ? static_cast<char>(text[i]) : '?';
            i += pair ? 2 : 1;
            continue;
        }
        size_t end = i;
        while (end < units && !convertedHere(text[end])) ++end;
        // An output size of 0 would ask the API for the size instead.
        if (written >= outBytes) return fail(E2BIG, error);
        if (end - i > INT_MAX || outBytes - written > INT_MAX) return fail(EINVAL, error);
        int bytes = WideCharToMultiByte(kAnsiCodePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(text + i),
                                        static_cast<int>(end - i), out + written,
                                        static_cast<int>(outBytes - written), "?", nullptr);
        if (bytes <= 0) return fail(errorOfLastCall(), error);
        written += static_cast<size_t>(bytes);
        i = end;
    }
    return static_cast<int>(written);
}
