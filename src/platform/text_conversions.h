// SPDX-License-Identifier: BSD-2-Clause
// Conversions between the 8-bit text of the settings (the device's ANSI code
// page) and the UTF-16 text of the dialogs. The result is a new string from
// the task allocator that the caller releases with taskFree; the callers use
// the result and show a missing one as an empty text.
#pragma once

#include "platform/text.h"

// A UTF-16 copy of text: one unit per byte and a terminator. kTextOk with the
// copy; kTextOk and no result (nullptr) for a missing text; kTextOutOfMemory
// or the conversion's failure as a status, with no result.
TextStatus ansiToWide(const char* text, char16_t** result);

// An 8-bit copy of a UTF-16 text, in a block with room for two bytes per
// unit, terminator included. Same statuses.
TextStatus wideToAnsi(const char16_t* text, char** result);
