// SPDX-License-Identifier: BSD-2-Clause
// The caster's source table, fetched through the GSM modem: for every stream
// whose format begins with "R" or "C" in either case, the five columns the mount-point
// dialog shows. One table serves both links; a download replaces it.
#pragma once

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"

constexpr int kMaxMountPoints = 250;
constexpr int kMountPointFieldBytes = 75;  // 74 characters and a terminator

// Five parallel columns; each text is its own allocation of
// kMountPointFieldBytes owned by the table (nullptr where no row was stored).
struct MountPointTable {
    char* mountPoint[kMaxMountPoints];      // STR field 1
    char* identifier[kMaxMountPoints];      // field 2
    char* format[kMaxMountPoints];          // field 3, e.g. "RTCM 3.0" or "CMR+"
    char* solution[kMaxMountPoints];        // field 12: "0" single base, else network
    char* authentication[kMaxMountPoints];  // field 15: "N" none, else a kind
};

extern MountPointTable mountPointTable;
extern int mountPointCount;  // complete rows of the last download

// A table that keeps coming is read for as long as it keeps giving rows: the
// download gives up only when this many bytes, or library milliseconds,
// pass without a kept row (counted from the request until the first) and
// without "ENDSOURCETABLE". A caster that never ends cannot hold the dialog
// for ever, and a slow link with a long table is waited for.
constexpr int64_t kRowlessTableBytes = 4 * 1024 * 1024;
constexpr int64_t kRowlessTableMs = 10 * 60 * 1000;

// Fetches the source table through the link's modem. Returns the table with
// count set to its rows once "ENDSOURCETABLE" was seen (count may be 0: the
// status line then says "Sin puntos de montaje") or once the table holds
// kMaxMountPoints rows (the rest is not read: the modem keeps the caster's
// connection, and the next bring-up ends it), or nullptr with count 0 on
// failure. busy is 1 for the whole call. Runs on the NTRIP dialogs' thread
// with the supervisor paused; it takes two receiver commands and
// openModemConnection's time (modem_connection.h), then reads the reply a
// byte at a time (readBytes, up to 5 s per byte) and shows every kept row
// for 100 ms. It fails at the fifth failed read, or at kRowlessTableBytes or
// kRowlessTableMs without a row. The table is text: it comes through the
// modem's escaping data mode (rtcm3Stream is set to 0 for it).
MountPointTable* downloadSourceTable(ReceiverLink& link, HWND statusWindow, int& count);

// Releases every text of the table, as at library unload. Does not block.
void releaseMountPointTable();
