// SPDX-License-Identifier: BSD-2-Clause
// The console's screen at the sizes a surveyor's terminal has: 80 x 24 (the
// compact layout) and 110 x 40 (the wide one), from a recorded session,
// compared with text snapshots; colours, wrapping and the terminal's
// colour capabilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "field_monitor.h"
#include "screen.h"
#include "terminal.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The recorded rover's output up to and including the GGA of second last
// (12:00:00 + last), fed as one read at last * 1000 ms.
void playUntil(LinkMonitor& monitor, int last) {
    std::string text = readAll(GNSSLINK_SOURCE_DIR "/tests/data/nmea/rover-corrections.nmea");
    char stop[32];
    std::snprintf(stop, sizeof stop, "$GPGGA,1200%02d", last + 1);
    monitor.add(text.substr(0, text.find(stop)), last * 1000);
}

// A session: the base with a GPS fix, the rover whose corrections aged past
// 10 s, a job done, an alarm, and a log with a line too long for any row.
struct Session {
    LinkMonitor base{"base"}, rover{"rover"};
    ScreenContent content;
    Session() {
        playUntil(base, 2);
        playUntil(rover, 16);
        content.base = {"Base", 2, &base};
        content.rover = {"Rover", 4, &rover};
        content.nowMs = 16500;
        content.job = "done: n r: correction stream set up";
        content.alarm = "12:00:17 monitor: ALARM base link: BtOnline -> BtLost: link lost";
        content.log = {
            {"12:00:01 console: demo: base GPS1 on emulated Bluetooth, rover GPS2 on the cable (pty)", false},
            {"12:00:02 dialogs:    36.110 message box \"AVISO\" \"GSM configurado correctamente\" ok; the "
             "transcript goes on past any row of any terminal: Estableciendo conexión con el operador... done",
             false},
            {"12:00:03 monitor: rover: fix GPS -> RTK fixed at 12:00:03 UTC", false},
            {"12:00:15 monitor: rover: warning: age of corrections 11.0 s at 12:00:15 UTC, over 10 s", false},
            {"12:00:17 monitor: ALARM base link: BtOnline -> BtLost: link lost", true},
        };
        content.typed = "r 2,3";
    }
};

std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

size_t characters(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct SnapshotCase {
    const char* name;
    ScreenSize size;
    const char* snapshot;
};

void PrintTo(const SnapshotCase& c, std::ostream* out) { *out << c.name; }

class ConsoleScreen : public testing::TestWithParam<SnapshotCase> {};

// The snapshot is the whole screen: both links with everything, the job, the
// alarm and the log's latest lines, wrapped, with nothing cut. Every row fits
// the terminal's width (less its last column, so it never wraps) and the
// screen its height.
TEST_P(ConsoleScreen, MatchesItsSnapshot) {
    Session session;
    const SnapshotCase& c = GetParam();
    auto rows = screenRows(session.content, c.size, false);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.size.rows));
    for (const std::string& row : rows) EXPECT_LT(characters(row), static_cast<size_t>(c.size.columns)) << row;
    EXPECT_EQ(joined(rows), readAll(std::string(GNSSLINK_SOURCE_DIR "/tests/data/console/") + c.snapshot));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConsoleScreen,
                         testing::Values(SnapshotCase{"Compact80x24", {80, 24}, "view-80x24.txt"},
                                         SnapshotCase{"Wide110x40", {110, 40}, "view-110x40.txt"},
                                         SnapshotCase{"Compact109x24", {109, 24}, "view-109x24.txt"}),
                         [](const testing::TestParamInfo<SnapshotCase>& info) { return info.param.name; });

TEST(ConsoleScreenColours, StatesAndTheAlarmAreColouredOnlyWhenAsked) {
    Session session;
    std::string plain = joined(screenRows(session.content, {80, 24}, false));
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    std::string coloured = joined(screenRows(session.content, {80, 24}, true));
    for (const char* part : {"\x1b[32mBtOnline\x1b[0m", "\x1b[32mCableOnline\x1b[0m", "\x1b[32mRTK fixed",
                             "\x1b[33mage 12.0 s  WARNING: over 10 s\x1b[0m",
                             "\x1b[1;37;41m12:00:17 monitor: ALARM base link"})
        EXPECT_NE(coloured.find(part), std::string::npos) << part;
    session.content.base.state = 3;
    // The corrections are lost: the next GGA has the plain fix.
    std::string text = readAll(GNSSLINK_SOURCE_DIR "/tests/data/nmea/rover-corrections.nmea");
    size_t lost = text.find("$GPGGA,120017");
    session.rover.add(text.substr(lost, text.find('\n', lost) + 1 - lost), 17000);
    session.content.nowMs = 17000;
    coloured = joined(screenRows(session.content, {80, 24}, true));
    EXPECT_NE(coloured.find("\x1b[1;31mBtLost\x1b[0m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[1;31mLOST at 12:00:17 UTC\x1b[0m"), std::string::npos) << coloured;
}

TEST(ConsoleScreenWrap, LongLinesWrapAtSpacesWithNothingLost) {
    std::string line = "12:00:02 library: cannot open sha256 of the stored card file because its folder is gone";
    auto rows = wrapText(line, 40);
    ASSERT_GT(rows.size(), 2u);
    std::string rejoined;
    for (const std::string& row : rows) {
        EXPECT_LE(characters(row), 40u) << row;
        rejoined += (rejoined.empty() ? "" : " ") + row.substr(row.find_first_not_of(' '));
    }
    EXPECT_EQ(rejoined, line);
    EXPECT_EQ(rows[1].substr(0, 9), "         ") << "continuations start under the text";
    // A word longer than a row is broken, not dropped.
    std::string word(100, 'x');
    auto broken = wrapText(word, 40);
    std::string all;
    for (const std::string& row : broken) all += row.substr(row.find_first_not_of(' '));
    EXPECT_EQ(all, word);
}

TEST(ConsoleTerminal, ColoursFollowTerminfoAndNoColor) {
    EXPECT_GE(terminfoColours("xterm-256color"), 256);
    EXPECT_EQ(terminfoColours("dumb"), 0);
    EXPECT_EQ(terminfoColours("no-such-terminal"), 0);
    EXPECT_EQ(terminfoColours("../x/xterm"), 0) << "a type is no path";
    EXPECT_FALSE(colourWanted(-1, false)) << "not a terminal";
}

}  // namespace
