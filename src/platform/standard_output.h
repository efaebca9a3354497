// SPDX-License-Identifier: BSD-2-Clause
// The process's standard output, where the library prints what an export is
// asked to print.
#pragma once

#include <string_view>

// Writes the text and a line feed, flushed at once. Any thread.
void printLine(std::string_view text);
