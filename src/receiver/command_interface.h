// SPDX-License-Identifier: BSD-2-Clause
// Receiver commands from command strings.
#pragma once

#include "links/link_table.h"

constexpr int kCommandText = 100;  // the longest command with 19-character arguments needs 93

// Runs every command of the command string (nullptr counts as empty) on the
// link, in order, each awaiting its acknowledgement as the opcode table says.
// busy is 1 for the whole call. Always returns 1.
int runCommands(ReceiverLink& link, const char* commands);
