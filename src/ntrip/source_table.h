// The caster's source table, fetched through the GSM modem: for every stream
// whose format begins with "R" or "C", the five columns the mount-point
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

// The most a source-table reply may bring before the download fails: bytes,
// and library milliseconds from the request on.
constexpr int64_t kSourceTableMaxBytes = 256 * 1024;
constexpr int64_t kSourceTableMaxMs = 120000;

// Fetches the source table through the link's modem. Returns the table with
// count set to its rows once "ENDSOURCETABLE" was seen (count may be 0), or
// nullptr with count 0 on failure. busy is 1 for the whole call. Runs on the
// NTRIP dialogs' thread with the supervisor paused; it takes two receiver
// commands and openModemConnection's time (modem_connection.h), then reads
// the reply a byte at a time (readBytes, up to 5 s per byte) until
// "ENDSOURCETABLE", and shows every kept row for 100 ms. It fails at the
// fifth failed read, or when the reply reaches kSourceTableMaxBytes or
// kSourceTableMaxMs without its end.
MountPointTable* downloadSourceTable(ReceiverLink& link, HWND statusWindow, int& count);

// Releases every text of the table, as at library unload. Does not block.
void releaseMountPointTable();
