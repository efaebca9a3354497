// SPDX-License-Identifier: BSD-2-Clause
// The console's screen: both links, the job under way, the latest alarm and
// the log area, laid out for the terminal's size (a compact layout up to
// kWideColumns columns, the wide one from there) with colours for states.
// Pure text: the caller draws the rows and reads the terminal's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console_log.h"
#include "field_monitor.h"

// From this many columns on, each link gets four rows with its fields spelt out.
constexpr int kWideColumns = 110;

struct ScreenSize {
    int columns = 80;
    int rows = 24;
};

// One link as the view shows it: its state from the status export and what
// its reader made of the data.
struct LinkPanel {
    const char* label = "";
    int state = 0;
    const LinkMonitor* monitor = nullptr;
};

struct ScreenContent {
    LinkPanel base, rover;
    int64_t nowMs = 0;          // the monitors' clock
    std::string job;            // "running: r 2,3 (4 s)", "done: ...", or empty
    std::string alarm;          // the latest alarm while it is shown, else empty
    std::vector<LogLine> log;   // the latest log lines, oldest first
    std::string typed;          // the line being typed
};

// "BtOnline" and the like for the link-state exports' states 0 to 5, "?" else.
const char* linkStateLabel(int state);
// BtOnline or CableOnline: the states in which a link delivers data.
bool onlineState(int state);

// The screen's rows, exactly size.rows of them (fewer only when the fixed
// part does not fit), none wider than size.columns - 1 so that the terminal
// never wraps a row; with colour, the rows hold SGR escape sequences.
std::vector<std::string> screenRows(const ScreenContent& content, ScreenSize size, bool colour);

// Both links in the wide layout without colour, a row a line: what a plain
// log prints.
std::string plainLinks(const ScreenContent& content);

// text in rows of at most width characters (UTF-8 counted by code point),
// broken at a space where one is near and the rows after the first indented:
// nothing of the text is lost.
std::vector<std::string> wrapText(const std::string& text, int width);
