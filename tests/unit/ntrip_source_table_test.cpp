// SPDX-License-Identifier: BSD-2-Clause
// The source-table reader on hostile tables: rows found by "STR;" only,
// streams that are not corrections dropped, rows spread over lines, the end
// marker in the middle of a row, long fields and more rows than the table
// holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "ntrip/source_table.h"
#include "ntrip/source_table_parser.h"

namespace {

using Row =
    std::array<std::string, 5>;  // mount point, identifier, format, solution, authentication

// One "STR;" row as casters send it: eighteen fields, the five kept ones
// at 1, 2, 3, 12 and 15.
std::string strRow(const std::string& mount, const std::string& id, const std::string& format,
                   const std::string& solution = "0", const std::string& auth = "N") {
    // Counting from the mount point as 1, the fixed text fills fields 4 to 11, so solution lands
    // at 12; "sNTRIP" and "none" take 13 and 14, which puts auth at 15. One semicolon more or less
    // in the fixed text would move the last two kept fields and break most expected rows.
    return "STR;" + mount + ";" + id + ";" + format + ";1004(1),1005(10);2;GPS;NET;ESP;40.42;" +
           "-3.70;1;" + solution + ";sNTRIP;none;" + auth + ";N;9600;misc\r\n";
}

// None of these lines may contain "STR;" or the end marker: the first case expects this text
// followed by kEnd to give a finished table with no rows.
const std::string kHead =
    "SOURCETABLE 200 OK\r\nServer: caster\r\nContent-Type: text/plain\r\n\r\n"
    "CAS;caster.example;2101;Caster;Op;0;ESP;40.4;-3.7;http://example\r\n"
    "NET;Red;Op;B;N;http://example;none;none;none\r\n";
const std::string kEnd = "ENDSOURCETABLE\r\n";

// The outcome of one parse. The rows are copied into strings, so they stay comparable after a
// later parse has overwritten the table.
struct Parsed {
    bool ended = false;
    size_t consumed = 0;  // bytes fed up to and including the one that ended it
    int count = 0;
    // Counted from the RowKept results, apart from the parser's own count, so the two can be
    // checked against each other.
    int keptSignals = 0;
    std::vector<Row> rows;
};

class SourceTableReader : public ::testing::Test {
  protected:
    // Goes through all slots and not just the counted ones, because a shorter second table leaves
    // older strings beyond its count. Slots that were never filled are null from table{}, and
    // free() ignores null.
    void TearDown() override {
        for (int row = 0; row < kMaxMountPoints; ++row)
            for (char** column : {table.mountPoint, table.identifier, table.format, table.solution,
                                  table.authentication})
                std::free(column[row]);
    }

    // Feeds the bytes one at a time, as a download would, and stops at End. Only the parser is
    // restarted: the table keeps the strings of earlier calls, so rows must be read up to count
    // and no further.
    Parsed parse(const std::string& bytes) {
        Parsed out;
        startSourceTable(parser);
        for (char byte : bytes) {
            ++out.consumed;
            SourceTableByte step = feedSourceTable(parser, table, byte);
            if (step == SourceTableByte::RowKept) {
                ++out.keptSignals;
                // The count already includes the row when RowKept is returned: the first kept row
                // must give 1 on both sides.
                EXPECT_EQ(parser.count, out.keptSignals);
            }
            if (step == SourceTableByte::End) {
                out.ended = true;
                break;
            }
        }
        // Taken whether or not the end marker came, so a reply that breaks off still reports its
        // complete rows.
        out.count = parser.count;
        for (int row = 0; row < out.count; ++row) out.rows.push_back(rowAt(row));
        return out;
    }

    Row rowAt(int row) {
        auto text = [](const char* t) { return std::string(t ? t : "<none>"); };
        return {text(table.mountPoint[row]), text(table.identifier[row]), text(table.format[row]),
                text(table.solution[row]), text(table.authentication[row])};
    }

    MountPointTable table{};
    // Has no initializer here, so startSourceTable() must run before the first byte is fed;
    // parse() sees to that.
    SourceTableParser parser;
};

TEST_F(SourceTableReader, HostileTables) {
    const std::string mp74(74, 'M');
    struct Case {
        const char* what;
        std::string bytes;
        bool ended;
        std::vector<Row> rows;
    };
    // In the split row only ";" separates: "GPS\r\n" is field 6, "NET" 7, "1" 11, and field 12 is
    // "\r\n0" with its line break. In "SSTR;" the second S fails to match T and is used up by the
    // restart, so the following "TR;" matches nothing; in "ST STR;" the blank takes the restart
    // and the next S begins a full match. A row counts once field 15 is closed, which is why HALF,
    // ended at field 6, is missing while a second "STR;" on the same line starts a row of its own.
    const Case cases[] = {
        {"no STR rows: success with no row", kHead + kEnd, true, {}},
        {"empty reply ends nothing", "", false, {}},
        {"garbage and the caster rows before one row",
         std::string("\x01\xff;;;STR\r\n", 9) + kHead + strRow("MADRID", "Madrid", "RTCM 3.1") +
             kEnd,
         true,
         {{"MADRID", "Madrid", "RTCM 3.1", "0", "N"}}},
        {"NMEA row dropped, RTCM 3.1, CMR and CMR+ kept in order",
         kHead + strRow("A", "a", "RTCM 3.1", "0", "N") + strRow("NM", "nmea", "NMEA", "1", "B") +
             strRow("B", "b", "CMR", "1", "B") + strRow("C", "c", "CMR+", "0", "D") + kEnd,
         true,
         {{"A", "a", "RTCM 3.1", "0", "N"},
          {"B", "b", "CMR", "1", "B"},
          {"C", "c", "CMR+", "0", "D"}}},
        {"formats that do not begin with R or C: empty, blank first, NMEA in lower case",
         strRow("E", "e", "") + strRow("S", "s", " RTCM") + strRow("N", "n", "nmea") +
             strRow("K", "k", "RTCM 2.3") + kEnd,
         true,
         {{"K", "k", "RTCM 2.3", "0", "N"}}},
        {"formats in lower case are kept as they are",
         strRow("L", "l", "rtcm3") + strRow("P", "p", "cmr+") + strRow("M", "m", "Rtcm 3.2") + kEnd,
         true,
         {{"L", "l", "rtcm3", "0", "N"}, {"P", "p", "cmr+", "0", "N"}, {"M", "m", "Rtcm 3.2", "0", "N"}}},
        {"a row spread over lines counts its fields on",
         "STR;SPLIT;Split;RTCM 3;1004(1);2;GPS\r\n;NET;ESP;40.42;-3.70;1;\r\n"
         "0;sNTRIP;none;B;N;9600;misc\r\n" +
             kEnd,
         true,
         {{"SPLIT", "Split", "RTCM 3", "\r\n0", "B"}}},
        {"line ends inside a kept field are kept",
         "STR;X\r\nY;id;CMR;4;5;6;7;8;9;10;11;12;13;14;N;\r\n" + kEnd,
         true,
         {{"X\r\nY", "id", "CMR", "12", "N"}}},
        {"ENDSOURCETABLE in the middle of a row: that row is not counted",
         strRow("DONE", "d", "RTCM 3") + "STR;HALF;half;RTCM 3;1;2;ENDSOURCETABLE;8;9\r\n",
         true,
         {{"DONE", "d", "RTCM 3", "0", "N"}}},
        {"a row without the end marker: not ended",
         strRow("ONLY", "o", "RTCM 3"),
         false,
         {{"ONLY", "o", "RTCM 3", "0", "N"}}},
        {"fields of 74 characters kept whole, longer ones cut at 74",
         strRow(mp74, std::string(75, 'I'), "RTCM 3" + std::string(200, 'x'), std::string(80, '0'),
                "N" + std::string(73, 'n') + "CUT") +
             kEnd,
         true,
         {{mp74, std::string(74, 'I'), "RTCM 3" + std::string(68, 'x'), std::string(74, '0'),
           "N" + std::string(73, 'n')}}},
        {"the row matcher starts over without a second look: SSTR; and STSTR; start no row",
         "SSTR;A;a;RTCM 3;4;5;6;7;8;9;10;11;0;13;14;N;\r\n"
         "STSTR;B;b;RTCM 3;4;5;6;7;8;9;10;11;0;13;14;N;\r\n"
         "ST STR;C;c;RTCM 3;4;5;6;7;8;9;10;11;0;13;14;N;\r\n" +
             kEnd,
         true,
         {{"C", "c", "RTCM 3", "0", "N"}}},
        {"the end matcher starts over the same way: EENDSOURCETABLE does not end",
         "EENDSOURCETABLE\r\n" + strRow("AFTER", "a", "RTCM 3") + "ENDSOURCETABL\r\n",
         false,
         {{"AFTER", "a", "RTCM 3", "0", "N"}}},
        {"the end marker right after a dropped row's format ends the table",
         "STR;N;n;NMEA;ENDSOURCETABLE;" + strRow("LATE", "l", "RTCM 3"),
         true,
         {}},
        // 0xBB and 0xD2 are a ";" and an "R" with the top bit set.
        {"bytes above 0x7F are text: no separator, no R of a format",
         strRow("ALCALA", "Alcal\xE1", "\xD2TCM 3") + strRow("TOLEDO", "Toledo \xBB\xE9", "RTCM 3") +
             kEnd,
         true,
         {{"TOLEDO", "Toledo \xBB\xE9", "RTCM 3", "0", "N"}}},
        {"the rest of a row's line after the fifteenth field is outside the row",
         "STR;A;a;RTCM 3;4;5;6;7;8;9;10;11;0;13;14;N;STR;B;b;CMR;4;5;6;7;8;9;10;11;1;13;14;B;\r\n" +
             kEnd,
         true,
         {{"A", "a", "RTCM 3", "0", "N"}, {"B", "b", "CMR", "1", "B"}}},
    };
    // All cases share one fixture, so the table still holds strings from the cases before.
    // Comparing only the counted rows keeps them independent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed out = parse(c.bytes);
        EXPECT_EQ(out.ended, c.ended);
        EXPECT_EQ(out.rows, c.rows);
        // One signal for each kept row: a dropped or half-read row must not give any.
        EXPECT_EQ(out.keptSignals, static_cast<int>(c.rows.size()));
    }
}

TEST_F(SourceTableReader, StopsAtTheEndMarkerAndLeavesTheRest) {
    // No line end follows the marker, and a complete row comes straight after it, so a reader that
    // waited for the end of the line would consume too much.
    const std::string bytes =
        strRow("A", "a", "RTCM 3") + "ENDSOURCETABLE" + strRow("B", "b", "CMR");
    Parsed out = parse(bytes);
    EXPECT_TRUE(out.ended);
    // 14 is the length of "ENDSOURCETABLE": the End result comes with its last letter.
    EXPECT_EQ(out.consumed, strRow("A", "a", "RTCM 3").size() + 14);
    EXPECT_EQ(out.count, 1);
}

TEST_F(SourceTableReader, RowsBeyondTheTableAreReadButNotStored) {
    std::string bytes;
    // Twenty rows more than fit. Even numbers get "RTCM 3" and odd ones "CMR", so the last stored
    // row can be told by its format too.
    for (int i = 0; i < kMaxMountPoints + 20; ++i)
        bytes += strRow("MP" + std::to_string(i), "id", i % 2 ? "CMR" : "RTCM 3");
    Parsed out = parse(bytes + kEnd);
    // The marker is still found after the surplus rows, so a full table does not stop the reading.
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.count, kMaxMountPoints);
    // The twenty surplus rows give no RowKept.
    EXPECT_EQ(out.keptSignals, kMaxMountPoints);
    EXPECT_EQ(out.rows.front()[0], "MP0");
    // The last slot holds number 249, which ties this test to a table of 250 rows; 249 is odd,
    // hence "CMR" below.
    EXPECT_EQ(out.rows.back()[0], "MP249");
    EXPECT_EQ(out.rows.back()[2], "CMR");
}

TEST_F(SourceTableReader, ADroppedRowLeavesItsSlotToTheNext) {
    // The mount point and identifier of a row arrive before the format that drops it, so "NM" and
    // "nmea-id" have gone by when the decision falls. Slot 0 must still end up with the next row's
    // texts.
    Parsed out = parse(strRow("NM", "nmea-id", "NMEA") + strRow("K", "kept", "RTCM 3") + kEnd);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.rows[0][0], "K");
    EXPECT_EQ(out.rows[0][1], "kept");
}

TEST_F(SourceTableReader, ALaterShorterTableKeepsTheOldRowsBeyondItsCount) {
    // Run only to fill slots 0 and 1; the result is not needed.
    parse(strRow("A", "a", "RTCM 3") + strRow("B", "b", "CMR") + kEnd);
    Parsed out = parse(strRow("C", "c", "CMR+") + kEnd);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.rows[0][0], "C");
    // Slot 1 is outside the new count yet still holds the old text, so a filled slot does not
    // prove that a row belongs to the current table.
    EXPECT_EQ(rowAt(1)[0], "B");
}

// A download's guard against a caster that never ends: 4 MiB or 10 minutes
// without a kept row, counted afresh from each row.
TEST(TableProgress, StallsAtFourMebibytesOrTenMinutesWithoutARow) {
    TableProgress progress;
    startTableProgress(progress, 5000);
    // One byte below the limit, so that the next two checks depend on time alone.
    progress.bytesSinceRow = kRowlessTableBytes - 1;
    EXPECT_EQ(tableStall(progress, 5000 + kRowlessTableMs - 1), TableStall::None);
    // The limit itself counts as a stall: 599999 ms is still fine, 600000 ms is not.
    EXPECT_EQ(tableStall(progress, 5000 + kRowlessTableMs), TableStall::Time);
    // Now exactly at the byte limit with no time elapsed, so only the bytes can cause the stall.
    ++progress.bytesSinceRow;
    EXPECT_EQ(tableStall(progress, 5000), TableStall::Bytes);
    startTableProgress(progress, 9000);  // a row
    EXPECT_EQ(progress.bytesSinceRow, 0);
    // 605000 is only 596000 ms after the restart at 9000, so the old start time must be forgotten;
    // the limit is reached at 609000.
    EXPECT_EQ(tableStall(progress, 5000 + kRowlessTableMs), TableStall::None);
    EXPECT_EQ(tableStall(progress, 9000 + kRowlessTableMs), TableStall::Time);
    EXPECT_EQ(kRowlessTableBytes, 4 * 1024 * 1024);
    EXPECT_EQ(kRowlessTableMs, 600000);
}

}  // namespace
