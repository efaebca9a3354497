// SPDX-License-Identifier: BSD-2-Clause
// Finding an awaited text in modem and receiver replies that arrive a byte
// at a time, and keeping the modem's unsolicited result lines out of the way.
// Plain text work: nothing here blocks; any thread.
#pragma once

#include <cstddef>
#include <string_view>

// An awaited text and how much of it the latest bytes match. It is found
// exactly where a substring search of the bytes would find it: after a
// mismatch the longest part of the text that the latest bytes still end
// with counts, so "<<OK" holds "<OK" and "\r\n\r\nOK\r\n" holds "\r\nOK\r\n".
struct ReplyMatch {
    std::string_view text;
    size_t matched = 0;
};

// Takes the next byte; true when it completes the text.
bool feedReplyMatch(ReplyMatch& match, char byte);

// The modem sends unsolicited result lines (network registration, its own
// indications, a ring) unasked, as whole lines before a reply or between
// the lines of a multi-line reply; a line that begins with one of these is
// one. "RING" is one only as a whole line.
constexpr std::string_view kUnsolicitedLineStarts[] = {"+CREG:", "+CGREG:", "+CEREG:", "+WIND:", "+WIPDATA:",
                                                       "RING\r"};
constexpr size_t kLongestUnsolicitedStart = 9;

// Drops unsolicited result lines from the bytes in front of the matching.
// At the start of a line the bytes that could begin such a line are held
// back until they either make one (then the line is dropped up to its line
// feed) or cannot (then they go on, in order). A line that merely begins
// with "+" ("+CSQ: ", "+WOPEN: ") goes on whole.
struct UnsolicitedLineFilter {
    bool lineStart = true;  // the next byte begins a line
    bool dropping = false;  // inside an unsolicited line
    char held[kLongestUnsolicitedStart] = {};
    size_t heldLength = 0;
};

// Room for what one byte may let through: the held bytes and itself.
constexpr size_t kFilteredBytesMax = kLongestUnsolicitedStart;

// Takes the next byte; writes the bytes that go on to the matching into out
// and returns their count (0 while bytes are held or a line is dropped).
size_t filterUnsolicited(UnsolicitedLineFilter& filter, char byte, char (&out)[kFilteredBytesMax]);
