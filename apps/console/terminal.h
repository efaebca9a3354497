// SPDX-License-Identifier: BSD-2-Clause
// What the console asks of the terminal it runs on: its size, and whether it
// shows colours (the terminal type's terminfo entry, the NO_COLOR convention
// and --no-color).
#pragma once

#include <string>

#include "screen.h"

// The number of colours terminfo gives the terminal type term (max_colors),
// 0 when it gives none or the type has no entry.
int terminfoColours(const std::string& term);

// Colours on the output fd: a terminal whose type has at least 8 colours,
// NO_COLOR unset or empty, and no --no-color (noColourOption).
bool colourWanted(int fd, bool noColourOption);

// The size of the terminal on fd; 80 x 24 when it says none.
ScreenSize terminalSize(int fd);
