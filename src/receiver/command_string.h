// SPDX-License-Identifier: BSD-2-Clause
// Text routines of the command and read interface. Two take a command string
// apart: opcodes and arguments, separated by "," and bracketed by "[" "]",
// as in 10[1.5,-2.5,3.5],17. Three find the receiver box's status line in the
// received bytes and rewrite it into the nine-field form the application
// knows. None of them touches a socket or the serial port.
#pragma once

#include "links/link_table.h"

constexpr int kOpcodeTextChars = 7;     // longer opcode texts are cut
constexpr int kArgumentBlock = 20;      // 19 characters and a terminator
constexpr int kStatusWorkText = 200;    // a rewritten status line and its terminator
constexpr int kStatusFields = 9;        // fields of the nine-field form

// Reads the opcode text at cursor and returns its value as atoi does (text
// without leading digits gives 0). Advances cursor past the text and past the
// "," or "[" after it. Never reads past the terminator: at the end of the text
// it returns 0 and leaves cursor where it is.
int readOpcode(const char* text, int& cursor);

// Reads the argument at cursor, up to "," or "]". Returns it in a new
// kArgumentBlock-byte block from malloc that the caller releases with free(),
// or nullptr when no memory could be had (the argument is consumed either
// way). Advances cursor past it and its separator; after "]" one more
// character is skipped unless the text ends there. At the end of the text it
// returns the empty text and leaves cursor where it is.
char* readArgument(const char* text, int& cursor);

// Passes over the bracketed arguments of an opcode that readOpcode has just
// read, when it was followed by "[": up to and past the "]" and the
// character after it, as readArgument does. Nothing when no "[" followed.
void skipArguments(const char* text, int& cursor);

// Index of the "S" of the first status line (a line feed followed by "S")
// whose pattern completes in these count bytes, or -1. A pattern split
// between two reads is found through the link's statusMatch.
int findStatusStart(const char* bytes, int count, ReceiverLink& link);

// Rewrites in place the zero-terminated status line in line[0, capacity)
// into the nine-field form: empty fields filled in, fields after the ninth
// dropped, and "64" in field 5 when the tenth field ends in "3". A line of
// exactly nine fields stays as it is and clears the link's extendedBox. A line
// with fewer than nine fields, or whose rewritten form would not fit in
// kStatusWorkText bytes or in capacity, stays as it is.
void normalizeStatusLine(char* line, int capacity, ReceiverLink& link);

// Copies text into destination from index start on, never writing below 0
// nor at or beyond limit, and writes no terminator. Returns the text's length.
int overlayText(char* destination, const char* text, int start, int limit);
