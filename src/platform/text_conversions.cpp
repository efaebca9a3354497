// SPDX-License-Identifier: BSD-2-Clause
#include "platform/text_conversions.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/task_memory.h"

// Both conversions clear the caller's result first, measure the text with its terminator, convert
// into a block from taskAlloc, and hand that block over once the conversion has succeeded.
TextStatus ansiToWide(const char* text, char16_t** result) {
    if (!result) return textStatusForError(EINVAL);
    *result = nullptr;
    if (!text) return kTextOk;
    size_t units = std::strlen(text) + 1;  // the terminator is converted too
    auto* wide = static_cast<char16_t*>(taskAlloc(units * sizeof(char16_t)));
    if (!wide) return kTextOutOfMemory;
    int error = 0;
    // The result is still null at this point, so a failed conversion must free its block here or
    // it would leak.
    if (ansiToUtf16(text, units, wide, units, &error) < 0) {
        taskFree(wide);
        return textStatusForError(error);
    }
    *result = wide;
    return kTextOk;
}

TextStatus wideToAnsi(const char16_t* text, char** result) {
    if (!result) return textStatusForError(EINVAL);
    *result = nullptr;
    if (!text) return kTextOk;
    size_t units = std::char_traits<char16_t>::length(text) + 1;
    // For "abc", units is 4 and the block gets 8 bytes.
    size_t bytes = units * 2;
    auto* ansi = static_cast<char*>(taskAlloc(bytes));
    if (!ansi) return kTextOutOfMemory;
    int error = 0;
    if (utf16ToAnsi(text, units, ansi, bytes, &error) < 0) {
        taskFree(ansi);
        return textStatusForError(error);
    }
    *result = ansi;
    return kTextOk;
}
