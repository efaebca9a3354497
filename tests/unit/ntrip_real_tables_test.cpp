// SPDX-License-Identifier: BSD-2-Clause
// The source tables of real casters (tests/data/sourcetables) through the
// library's reader, against a plain reading of their STR lines: every
// correction stream offered, in order, with its five columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ntrip/source_table.h"
#include "ntrip/source_table_parser.h"
#include "source_tables.h"

namespace {

struct RealTable {
    const char* name;
    const char* file;
    size_t offered;  // the rows a reading by hand finds worth offering
};

void PrintTo(const RealTable& t, std::ostream* os) { *os << t.name; }

class RealTables : public ::testing::TestWithParam<RealTable> {
  protected:
    void TearDown() override {
        for (int row = 0; row < kMaxMountPoints; ++row)
            for (char** column : {table.mountPoint, table.identifier, table.format, table.solution,
                                  table.authentication})
                std::free(column[row]);
    }
    MountPointTable table{};
};

std::string text(const char* field) { return field ? field : "<none>"; }
std::string cut(const std::string& field) { return field.substr(0, kMountPointFieldChars); }

TEST_P(RealTables, OfferEveryCorrectionStreamWithItsColumns) {
    const std::string stored = readDataFile(GNSSLINK_SOURCE_DIR "/tests/data", std::string("sourcetables/") + GetParam().file);
    ASSERT_FALSE(stored.empty());
    const std::string reply = asCasterSends(stored);
    SourceTableParser parser;
    startSourceTable(parser);
    bool ended = false;
    for (size_t i = 0; i < reply.size() && !ended; ++i) {
        ended = feedSourceTable(parser, table, reply[i]) == SourceTableByte::End;
    }
    EXPECT_TRUE(ended);

    const auto expected = offeredRows(reply);
    EXPECT_EQ(expected.size(), GetParam().offered) << "the reading by hand";
    ASSERT_EQ(static_cast<size_t>(parser.count), expected.size());
    for (size_t row = 0; row < expected.size(); ++row) {
        const auto& f = expected[row];
        ASSERT_GE(f.size(), 16u) << f[1];
        SCOPED_TRACE(f[1]);
        EXPECT_EQ(text(table.mountPoint[row]), cut(f[1]));
        EXPECT_EQ(text(table.identifier[row]), cut(f[2]));
        EXPECT_EQ(text(table.format[row]), cut(f[3]));
        EXPECT_EQ(text(table.solution[row]), cut(f[12]));
        EXPECT_EQ(text(table.authentication[row]), cut(f[15]));
    }
}

// SAPOS: RTCM3.1 and RTCM2.3 rows; IceCORS: RTCM 3.0 and 3.2 pairs; RTK2go:
// 77 rows, one with an empty format (not offered), one CMRx.
INSTANTIATE_TEST_SUITE_P(
    Casters, RealTables,
    ::testing::Values(RealTable{"Sapos2017", "sapos-adv-2017.sourcetable", 4},
                      RealTable{"IceCors2026", "icecors-gnsmart-2026.sourcetable", 12},
                      RealTable{"Rtk2goExcerpt2026", "rtk2go-2026-excerpt.sourcetable", 76}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
