// SPDX-License-Identifier: BSD-2-Clause
// The source table kept for the mount-point dialog and the reader that fills
// it from the caster's reply.
#include "ntrip/source_table.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ntrip/source_table_parser.h"

MountPointTable mountPointTable{};
int mountPointCount = 0;

namespace {

constexpr int kRowStartLength = 4;
constexpr int kTableEndLength = 14;
static_assert(kRowStartLength == std::char_traits<char>::length(kRowStart));
static_assert(kTableEndLength == std::char_traits<char>::length(kTableEnd));

// The column that keeps a field, or nullptr for a field the table skips.
char** columnOf(MountPointTable& table, int field) {
    switch (field) {
        case kMountPointField:
            return table.mountPoint;
        case kIdentifierField:
            return table.identifier;
        case kFormatField:
            return table.format;
        case kSolutionField:
            return table.solution;
        case kAuthenticationField:
            return table.authentication;
        default:
            return nullptr;
    }
}

bool fieldKept(int field) {
    return field == kMountPointField || field == kIdentifierField || field == kFormatField ||
           field == kSolutionField || field == kAuthenticationField;
}

// Copies the finished field into its column at row. A row keeps its
// allocations from one download to the next; only a new row gets new ones.
void storeField(MountPointTable& table, int field, int row,
                const char (&text)[kMountPointFieldBytes]) {
    char** column = columnOf(table, field);
    if (column == nullptr || row < 0 || row >= kMaxMountPoints) return;
    if (column[row] == nullptr) {
        column[row] = static_cast<char*>(std::calloc(kMountPointFieldBytes, 1));
        if (column[row] == nullptr) return;
    }
    // The field's text is at most 74 characters and zero-filled behind them.
    std::memcpy(column[row], text, kMountPointFieldBytes);
}

// RTCM and CMR streams; base stations that run their own caster write the
// format in lower case.
bool correctionStreamFormat(const char* text) {
    const char first = text[0];
    return first == 'R' || first == 'r' || first == 'C' || first == 'c';
}

void startField(SourceTableParser& parser) {
    std::memset(parser.text, 0, sizeof parser.text);
    parser.textLength = 0;
}

}  // namespace

void startSourceTable(SourceTableParser& parser) {
    parser = SourceTableParser{};
}

SourceTableByte feedSourceTable(SourceTableParser& parser, MountPointTable& table, char byte) {
    SourceTableByte result = SourceTableByte::More;
    if (!parser.inRow) {
        // A byte that breaks the match starts over without being compared
        // with "S" again, so "SSTR;" starts no row.
        parser.pos = byte == kRowStart[parser.pos] ? parser.pos + 1 : 0;
    } else if (byte == ';') {
        // Rows beyond the table's room are read to their end but not stored.
        const bool room = parser.count < kMaxMountPoints;
        if (parser.field == kFormatField && !correctionStreamFormat(parser.text)) {
            parser.inRow = 0;  // not a correction stream: the next row takes its place
        } else {
            if (room) storeField(table, parser.field, parser.count, parser.text);
            if (parser.field == kAuthenticationField) {
                if (room) {
                    ++parser.count;
                    result = SourceTableByte::RowKept;
                }
                parser.inRow = 0;
            }
        }
        ++parser.field;
        parser.pos = 0;
        if (fieldKept(parser.field)) startField(parser);
    } else {
        ++parser.pos;
        if (fieldKept(parser.field) && parser.textLength < kMountPointFieldChars)
            parser.text[parser.textLength++] = byte;
    }

    parser.endMatched = byte == kTableEnd[parser.endMatched] ? parser.endMatched + 1 : 0;
    if (parser.endMatched == kTableEndLength) return SourceTableByte::End;

    if (!parser.inRow && parser.pos == kRowStartLength) {
        parser.inRow = 1;
        parser.field = kMountPointField;
        parser.pos = 0;
        startField(parser);
    }
    return result;
}

void startTableProgress(TableProgress& progress, int64_t nowMs) {
    progress.lastRowMs = nowMs;
    progress.bytesSinceRow = 0;
}

TableStall tableStall(const TableProgress& progress, int64_t nowMs) {
    if (progress.bytesSinceRow >= kRowlessTableBytes) return TableStall::Bytes;
    if (nowMs - progress.lastRowMs >= kRowlessTableMs) return TableStall::Time;
    return TableStall::None;
}

void releaseMountPointTable() {
    for (int row = 0; row < kMaxMountPoints; ++row) {
        for (char** column :
             {mountPointTable.mountPoint, mountPointTable.identifier, mountPointTable.format,
              mountPointTable.solution, mountPointTable.authentication}) {
            std::free(column[row]);
            column[row] = nullptr;
        }
    }
    mountPointCount = 0;
}
