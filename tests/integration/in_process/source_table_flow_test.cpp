// SPDX-License-Identifier: BSD-2-Clause
// Source tables of today's casters through the library: the surveyor
// connects in the NTRIP dialog for the rover, the download runs through
// gnssbox-sim's modem against the replay server, and the mount-point dialog
// lists what the table holds; a table that is cut, never ends or is refused
// leaves the main dialog with "ERROR".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnsslink/gnsslink.h"
#include "harness.h"
#include "ntrip_test_settings.h"
#include "platform/ui/headless_driver.h"
#include "replay_server.h"
#include "settings/ntrip_dialogs.h"

namespace {

constexpr uint64_t kRover = 0x0011223344AAull;
constexpr int BtOnline = 2;
constexpr size_t kStoredRows = 250;

std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out(1);
    for (char c : row) {
        if (c == ';') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The mount points the library keeps: RTCM and CMR rows (formats beginning
// with "R" or "C"), in table order, at most 250.
std::vector<std::u16string> keptMountPoints(const std::string& table) {
    std::vector<std::u16string> kept;
    for (const std::string& row : tableRows(table)) {
        if (!row.starts_with("STR;")) continue;
        const auto f = fields(row);
        if (f[3].empty() || (f[3][0] != 'R' && f[3][0] != 'C')) continue;
        if (kept.size() < kStoredRows) kept.emplace_back(f[1].begin(), f[1].end());
    }
    return kept;
}

struct TableCase {
    const char* name;
    ReplayOptions replay;
    bool listed;  // the download succeeds and dialog 106 lists the rows
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SourceTableFlow : public ::testing::TestWithParam<TableCase> {
protected:
    void SetUp() override {
        server = std::make_unique<ReplayServer>(GetParam().replay);
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box",
                                     "name=rover,modem=v04,transport=bt:" + space.radio() +
                                         ":0011223344AA"},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        space.writePairingFile(Workspace::pairingRecord(0, kRover, 0, 0));
        saveSettingsFor(server->host(), server->port(), "surveyor", "pw");
        DllLoad();
        ASSERT_TRUE(waitFor([] { return checkRoverStatus() == BtOnline; }, 60000)) << sim->log();
    }
    void TearDown() override {
        detachHeadlessDriver();
        DllUnload();
    }

    // Connects in dialog 105; dialog 106, when it opens, is read and left.
    int runDownload() {
        HeadlessDriver driver;
        driver.onDialog[105] = [this](HWND d) {
            clickControl(d, kConnectButton);
            statusAfterConnect = controlText(d, kDialogStatusLine);
            if (dialogOpen(d)) clickControl(d, kCloseNtripButton);
        };
        driver.onDialog[106] = [this](HWND d) {
            mountPoints = listItems(d, kMountPointList);
            onMountPointDialog(d);
            clickControl(d, kMountCancelButton);
        };
        attachHeadlessDriver(driver);
        return configureNtrip(nullptr, 1);
    }
    virtual void onMountPointDialog(HWND) {}

    Workspace space;
    std::unique_ptr<ReplayServer> server;
    std::unique_ptr<Simulator> sim;
    std::vector<std::u16string> mountPoints;
    std::u16string statusAfterConnect;
};

TEST_P(SourceTableFlow, TheMountPointDialogListsWhatTheTableHolds) {
    EXPECT_EQ(runDownload(), 0);  // no stream was started
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0], "GET / HTTP/1.0\r\nUser-Agent: NTRIP gnsslink/1.0\r\n\r\n");
    if (!GetParam().listed) {
        EXPECT_TRUE(mountPoints.empty());
        EXPECT_EQ(statusAfterConnect, u"ERROR") << sim->log();
        return;
    }
    const auto expected = keptMountPoints(server->table());
    EXPECT_EQ(mountPoints, expected) << sim->log();
    EXPECT_EQ(statusAfterConnect, u" ");  // dialog 106 left without a stream
}

const size_t kHalfOfTheTable = 20'000;

INSTANTIATE_TEST_SUITE_P(
    Casters, SourceTableFlow,
    ::testing::Values(
        TableCase{"RegionalCaster", {"regional-caster.txt"}, true},
        TableCase{"NationalNetworkOfMoreThan250Rows", {"national-network.txt"}, true},
        TableCase{"CutMidTable", {"national-network.txt", ReplayMode::Cut, kHalfOfTheTable}, false},
        TableCase{"NeverEnds", {"regional-caster.txt", ReplayMode::NeverEnd}, false},
        TableCase{"Unauthorized", {"regional-caster.txt", ReplayMode::Unauthorized}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The row spread over two lines keeps its fields: its details show as the
// table has them.
class SpreadRow : public SourceTableFlow {
protected:
    void onMountPointDialog(HWND d) override {
        for (size_t row = 0; row < mountPoints.size(); ++row) {
            if (mountPoints[row] != u"GALI00ESP0") continue;
            selectItem(d, kMountPointList, static_cast<int>(row));
            format = controlText(d, kMountFormatLine);
            solution = controlText(d, kMountSolutionLine);
            identifier = controlText(d, kMountIdentifierLine);
        }
    }
    std::u16string format, solution, identifier;
};

TEST_P(SpreadRow, KeepsItsFields) {
    runDownload();
    EXPECT_EQ(identifier, u"Nombre: Galisteo Norte");
    EXPECT_EQ(format, u"Formato: RTCM 3.2");
    EXPECT_EQ(solution, u"Soluci\u00f3n: Base simple");
}

INSTANTIATE_TEST_SUITE_P(Regional, SpreadRow,
                         ::testing::Values(TableCase{"Regional", {"regional-caster.txt"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
