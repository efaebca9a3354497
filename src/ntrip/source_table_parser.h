// SPDX-License-Identifier: BSD-2-Clause
// The source-table reader that downloadSourceTable feeds byte by byte as the
// caster's reply arrives: it finds the "STR;" rows, keeps the five columns of
// every stream whose format begins with "R" or "C" in either case ("RTCM 3.2",
// "rtcm3", "CMR+", "cmr") and stops at "ENDSOURCETABLE".
#pragma once

#include "ntrip/source_table.h"

constexpr const char* kRowStart = "STR;";
constexpr const char* kTableEnd = "ENDSOURCETABLE";
constexpr int kMountPointFieldChars = kMountPointFieldBytes - 1;

// The columns the table keeps, by their number in a "STR;" row.
constexpr int kMountPointField = 1;
constexpr int kIdentifierField = 2;
constexpr int kFormatField = 3;
constexpr int kSolutionField = 12;
constexpr int kAuthenticationField = 15;  // the last column kept; the row ends with it

struct SourceTableParser {
    int inRow = 0;        // 1 between "STR;" and the end of the row's fifteenth field
    int field = 0;        // 1-based number of the current field of the row
    int pos = 0;          // in a row: characters of the current field; else of "STR;" matched
    int endMatched = 0;   // characters of "ENDSOURCETABLE" matched
    int failedReads = 0;  // reads that timed out, over the whole download (the caller's)
    int count = 0;        // complete rows stored
    char text[kMountPointFieldBytes] = {};  // the current field, cut at 74 characters
    int textLength = 0;
};

enum class SourceTableByte {
    More,     // go on reading
    RowKept,  // a row was completed and stored as row count - 1
    End,      // "ENDSOURCETABLE" has been seen
};

// Plain text work: neither blocks; the thread of the download.
// A parser at the start of a download.
void startSourceTable(SourceTableParser& parser);

// Hands one byte of the reply to the parser, which writes the finished
// fields of the row into table. Rows beyond the table's room are read but
// not stored.
SourceTableByte feedSourceTable(SourceTableParser& parser, MountPointTable& table, char byte);

// How far a download has come since its last kept row (since the request
// before the first), against the bounds of source_table.h.
struct TableProgress {
    int64_t lastRowMs = 0;
    int64_t bytesSinceRow = 0;
};

enum class TableStall {
    None,
    Bytes,  // kRowlessTableBytes came without a row
    Time,   // kRowlessTableMs passed without a row
};

// From the request (or a kept row) at nowMs on.
void startTableProgress(TableProgress& progress, int64_t nowMs);
TableStall tableStall(const TableProgress& progress, int64_t nowMs);
