// SPDX-License-Identifier: BSD-2-Clause
// Text in the device's ANSI code page, Windows-1252, and in UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The text of a fixed-size field: up to its first NUL, or all of it when it
// has none.
inline std::string_view fieldText(const char* field, size_t size) {
    return {field, strnlen(field, size)};
}
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

// Result of a text conversion in the platform's form: 0 success, a negative
// value the reason of a failure.
using TextStatus = int32_t;
constexpr TextStatus kTextOk = 0;
constexpr TextStatus kTextOutOfMemory = static_cast<int32_t>(0x8007000Eu);
// The status for the platform error code (an errno value) of a failed
// conversion.
constexpr TextStatus textStatusForError(int code) {
    return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

// Converts bytes of ANSI text into UTF-16, one unit per byte. The five bytes
// the code page leaves undefined become the units of the same value, as on
// the device. Returns the number of units written, or -1 with *error set
// (E2BIG when out has too little room).
int ansiToUtf16(const char* text, size_t bytes, char16_t* out, size_t outUnits, int* error);

// Converts UTF-16 units into ANSI text. A character the code page lacks, and
// a lone surrogate, becomes "?", as on the device. Returns the number of
// bytes written, or -1 with *error set.
int utf16ToAnsi(const char16_t* text, size_t units, char* out, size_t outBytes, int* error);
