// SPDX-License-Identifier: BSD-2-Clause
// The whole NTRIP flow with the source tables of real casters
// (tests/data/sourcetables) and tables built from their rows, served by the
// replay server on loopback through gnssbox-sim's modem: the surveyor
// connects in dialog 105, dialog 106 offers what a plain reading of the
// table's STR lines offers, and the chosen row's stream reaches the
// receiver's COM2 byte for byte (recorded by the simulator) in the data mode
// its format needs. Also a table larger than 256 KiB (250 rows offered, the
// stream brought up on the connection the modem still holds), a slow table,
// a table without usable rows, and the modem's unsolicited result lines on
// a representative run of each command set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gnsslink/gnsslink.h"
#include "harness.h"
#include "ntrip_test_settings.h"
#include "platform/ui/headless_driver.h"
#include "replay_server.h"
#include "settings/ntrip_dialogs.h"
#include "source_tables.h"

namespace {

constexpr int BtOnline = 2, CableOnline = 4;
constexpr double kTimeScale = 0.1;
constexpr const char* kRtcm3 = "pygpsdata-RTCM3.rtcm3";  // 1005 and MSM7: RTK fixed
constexpr std::string_view kNoCarrier = "\r\nNO CARRIER\r\n";
constexpr const char* kUnsolicited = "urc=1:+CREG: 1|RING|+CGREG: 1\\,\"0A1B\"\\,\"1234\"|+WIND: 4";

std::string stored(const std::string& file) {
    return readDataFile(GNSSLINK_TEST_DATA_DIR, "sourcetables/" + file);
}
std::string published(const std::string& file) { return asCasterSends(stored(file)); }

// The STR lines of the RTK2go excerpt, each with its line end.
std::vector<std::string> rtk2goRows() {
    std::vector<std::string> rows;
    const std::string table = published("rtk2go-2026-excerpt.sourcetable");
    for (size_t at = table.find("STR;"); at != std::string::npos; at = table.find("STR;", at)) {
        const size_t end = table.find("\r\n", at) + 2;
        rows.push_back(table.substr(at, end - at));
        at = end;
    }
    return rows;
}

// rows copies of the real rows in turn, each copy's mount points made its own.
std::string tableOfRealRows(size_t rows) {
    const std::vector<std::string> real = rtk2goRows();
    std::string table = "SOURCETABLE 200 OK\r\nServer: SNIP\r\n\r\n";
    for (size_t i = 0; i < rows; ++i) {
        std::string row = real[i % real.size()];
        if (i >= real.size()) row.insert(row.find(';', 4), "_" + std::to_string(i / real.size()));
        table += row;
    }
    return table + "ENDSOURCETABLE\r\n";
}

// More than 256 KiB of real rows.
std::string bigTable() {
    std::string table;
    for (size_t rows = 1000; table.size() <= 256 * 1024; rows += 500) table = tableOfRealRows(rows);
    return table;
}

// The first real row with its format replaced.
std::string realRowAs(const std::string& format) {
    std::string row = rtk2goRows()[0];
    size_t at = 0;
    for (int field = 0; field < 3; ++field) at = row.find(';', at) + 1;
    row.replace(at, row.find(';', at) - at, format);
    return "SOURCETABLE 200 OK\r\nServer: SNIP\r\n\r\n" + row + "ENDSOURCETABLE\r\n";
}

// The caster and network rows of SAPOS and the RTK2go row with an empty
// format: nothing a surveyor can use.
std::string tableWithoutUsableRows() {
    std::string table = published("sapos-adv-2017.sourcetable");
    std::string kept;
    for (size_t at = 0; at < table.size();) {
        const size_t end = table.find("\r\n", at) + 2;
        const std::string line = table.substr(at, end - at);
        if (!line.starts_with("STR;") && !line.starts_with("ENDSOURCETABLE")) kept += line;
        at = end;
    }
    for (const std::string& row : rtk2goRows()) {
        if (row.find(";;;;") != std::string::npos && splitFields(row)[3].empty()) kept += row;
    }
    return kept + "ENDSOURCETABLE\r\n";
}

struct RealFlowCase {
    const char* name;
    const char* modem;
    bool cable;
    std::function<std::string()> table;
    int row = 0;               // the offered row connected to; -1: none, dialog 106 is left
    const char* keyword = "";  // the receiver's input format word for it
    bool transparent = true;   // the data mode its stream goes through
    bool fixed = false;        // the stream gives RTK fixed
    size_t libraryBytesPerSecond = 0;  // the table's pace (0: at once)
    const char* boxKeys = "";
};

void PrintTo(const RealFlowCase& c, std::ostream* os) { *os << c.name; }

// Where the longest end of bytes that is a piece of the looped recording
// (starting anywhere in it) begins.
size_t loopPieceStart(const std::string& bytes, const std::string& loop) {
    size_t best = bytes.size();
    for (size_t last = 0; last < loop.size(); ++last) {
        // bytes.back() as loop[last], and backwards from there.
        size_t start = bytes.size(), at = last;
        while (start > 0 && bytes[start - 1] == loop[at]) {
            --start;
            at = at == 0 ? loop.size() - 1 : at - 1;
        }
        best = std::min(best, start);
    }
    return best;
}

class RealCasterFlow : public ::testing::TestWithParam<RealFlowCase> {
  protected:
    void SetUp() override {
        const RealFlowCase& c = GetParam();
        reply = c.table();
        ReplayOptions options;
        options.reply = reply;
        options.stream = kRtcm3;
        options.bytesPerSecond = static_cast<size_t>(c.libraryBytesPerSecond / kTimeScale);
        server = std::make_unique<ReplayServer>(options);
        std::string box = std::string("name=rover,modem=") + c.modem +
                          (c.cable ? ",transport=pty,baud=9600,link=" + space.path("com1")
                                   : ",transport=bt:" + space.radio() + ":0011223344AA") +
                          ",com2_record=" + space.path("com2") + (*c.boxKeys ? "," : "") + c.boxKeys;
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", std::to_string(kTimeScale), "--verbose", "--box", box},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
        space.writePairingFile(Workspace::pairingRecord(0, c.cable ? 0 : 0x0011223344AAull, 0, c.cable ? 1 : 0));
        saveSettingsFor(server->host(), server->port(), "surveyor", "pw");
        DllLoad();
        const int online = c.cable ? CableOnline : BtOnline;
        ASSERT_TRUE(waitFor([&] { return checkRoverStatus() == online; }, 60000)) << sim->log();
    }
    void TearDown() override {
        detachHeadlessDriver();
        DllUnload();
    }

    // Conectar in dialog 105; in dialog 106 the case's row, or Cancelar. A
    // download without usable rows leaves dialog 105 usable: Conectar once
    // more, then Cancelar.
    int runNtrip() {
        HeadlessDriver driver;
        driver.onDialog[105] = [this](HWND d) {
            clickControl(d, kConnectButton);
            statusAfterConnect = controlText(d, kDialogStatusLine);
            if (dialogOpen(d) && mountPoints.empty()) {
                usableAfterEmpty = isControlEnabled(d, kConnectButton) && isControlEnabled(d, kConfigureButton);
                clickControl(d, kConnectButton);
                statusAfterSecondConnect = controlText(d, kDialogStatusLine);
            }
            if (dialogOpen(d)) clickControl(d, kCloseNtripButton);
        };
        driver.onDialog[106] = [this](HWND d) {
            mountPoints = listItems(d, kMountPointList);
            const int row = GetParam().row;
            if (row >= 0 && selectItem(d, kMountPointList, row)) clickControl(d, kMountConnectButton);
            if (dialogOpen(d)) clickControl(d, kMountCancelButton);
        };
        attachHeadlessDriver(driver);
        return configureNtrip(nullptr, 1);
    }

    std::vector<std::u16string> offeredMountPoints() const {
        std::vector<std::u16string> out;
        for (const auto& row : offeredRows(reply)) out.emplace_back(row[1].begin(), row[1].end());
        return out;
    }

    Workspace space{kTimeScale};
    std::string reply;
    std::unique_ptr<ReplayServer> server;  // after the simulator, which goes first
    std::unique_ptr<Simulator> sim;
    std::vector<std::u16string> mountPoints;
    std::u16string statusAfterConnect, statusAfterSecondConnect;
    bool usableAfterEmpty = false;
};

TEST_P(RealCasterFlow, OffersTheTablesStreamsAndBringsTheChosenOneToTheReceiver) {
    const RealFlowCase& c = GetParam();
    const int result = runNtrip();
    const std::vector<std::u16string> offered = offeredMountPoints();
    ASSERT_FALSE(server->requests().empty());
    EXPECT_TRUE(server->requests()[0].starts_with("GET / HTTP/1.0\r\n"));
    if (offered.empty()) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(mountPoints.empty());
        EXPECT_EQ(statusAfterConnect, u"Sin puntos de montaje") << sim->log();
        EXPECT_TRUE(usableAfterEmpty);
        EXPECT_EQ(statusAfterSecondConnect, u"Sin puntos de montaje");
        EXPECT_EQ(server->requests().size(), 2u) << "Conectar downloaded again";
        return;
    }
    EXPECT_EQ(mountPoints, offered) << sim->log();
    if (c.row < 0) {
        EXPECT_EQ(result, 0);
        return;
    }
    ASSERT_EQ(result, 1) << sim->log();
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u"GSM configurado correctamente");
    const std::string chosen(offered[c.row].begin(), offered[c.row].end());
    EXPECT_TRUE(server->requests().back().starts_with("GET /" + chosen + " HTTP/1.0\r\n"));
    std::string log = sim->log();
    EXPECT_NE(log.find(std::string("INTERFACEMODE COM2 ") + c.keyword + " NOVATEL OFF"), std::string::npos) << log;
    EXPECT_EQ(lastDataMode(log), c.transparent ? "transparent" : "escaped") << log;

    // What reaches COM2 is the caster's stream, unchanged, after what the
    // modem got of a table it was not asked for any more, and the modem's
    // word that the caster closed that connection (text the receiver
    // ignores).
    const std::string& stream = server->streamBytes();
    std::string com2;
    size_t streamStart = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            com2 = readDataFile(space.path(""), "com2");
            streamStart = loopPieceStart(com2, stream);
            return com2.size() - streamStart >= 2 * stream.size();
        },
        60000))
        << com2.size() - streamStart << " bytes of the stream on COM2 after " << streamStart << " others\n"
        << sim->log();
    std::string before = com2.substr(0, streamStart);
    if (before.ends_with(kNoCarrier)) before.resize(before.size() - kNoCarrier.size());
    EXPECT_NE(reply.find(before), std::string::npos)
        << "COM2 got bytes that are neither the table's nor the stream's: " << streamStart << " bytes before the stream, "
        << ::testing::PrintToString(com2.substr(0, std::min<size_t>(streamStart, 200))) << " ... "
        << ::testing::PrintToString(com2.substr(streamStart - std::min<size_t>(streamStart, 200), std::min<size_t>(streamStart, 200)));
    if (c.fixed) {
        EXPECT_FALSE(readUntilLine(RRead, [](const std::string& line) { return ggaQuality(line) == 4; }, 60000)
                         .empty())
            << sim->log();
    }
}

std::string caseName(const ::testing::TestParamInfo<RealFlowCase>& info) { return info.param.name; }

// Each real table through the whole flow, on both command sets and both
// transports, the first two with the modem's unsolicited lines everywhere
// they may come; the rows chosen are RTCM 3 rows of each table (SAPOS
// publishes "RTCM3.1", IceCORS "RTCM 3.0"). Then tables built from real rows:
// larger than 256 KiB, on both command sets (the stream comes up on the
// connection the modem still holds from the table); about 200 rows at 200
// bytes per library second; none usable. Then binary streams that are not
// spelled RTCM 3, each through the transparent mode unchanged.
INSTANTIATE_TEST_SUITE_P(
    RealTables, RealCasterFlow,
    ::testing::Values(
        RealFlowCase{"SaposWipOverBluetoothWithUnsolicitedLines", "v04", false,
                     [] { return published("sapos-adv-2017.sourcetable"); }, 0, "RTCMV3", true, true, 0,
                     kUnsolicited},
        RealFlowCase{"IceCorsAtHashOnTheCableWithUnsolicitedLines", "v03", true,
                     [] { return published("icecors-gnsmart-2026.sourcetable"); }, 0, "RTCMV3", true, true, 0,
                     kUnsolicited},
        RealFlowCase{"Rtk2goWipV06OverBluetooth", "v06", false,
                     [] { return published("rtk2go-2026-excerpt.sourcetable"); }, 1, "RTCMV3", true, true},
        RealFlowCase{"LargerThan256KiBWipTheLastRow", "v04", false, bigTable, 249, "RTCMV3", true, true},
        RealFlowCase{"LargerThan256KiBAtHashOnTheCable", "v03", true, bigTable, 0, "RTCMV3", true, true},
        RealFlowCase{"TwoHundredRowsAt200BytesASecond", "v04", false, [] { return tableOfRealRows(200); }, -1,
                     "", true, false, 200},
        RealFlowCase{"NoUsableRows", "v04", false, tableWithoutUsableRows, -1},
        RealFlowCase{"CmrxRowTransparent", "v03", false,
                     [] { return published("rtk2go-2026-excerpt.sourcetable"); }, 17, "CMR", true, false},
        RealFlowCase{"CmrRowTransparent", "v04", false, [] { return realRowAs("CMR"); }, 0, "CMR", true, false},
        RealFlowCase{"CmrPlusRowTransparent", "v03", true, [] { return realRowAs("CMR+"); }, 0, "CMR", true,
                     false},
        RealFlowCase{"RawRowTransparent", "v06", false, [] { return realRowAs("RAW"); }, 0, "RTCM", true, false}),
    caseName);

// One whole flow with a real table for the sanitizer and emulator builds.
INSTANTIATE_TEST_SUITE_P(
    RealTableSmoke, RealCasterFlow,
    ::testing::Values(RealFlowCase{"Rtk2goWipOverBluetooth", "v04", false,
                                   [] { return published("rtk2go-2026-excerpt.sourcetable"); }, 0, "RTCMV3", true,
                                   true}),
    caseName);

}  // namespace
