// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP path end to end: the surveyor opens the NTRIP dialog for the
// rover, connects, picks the caster's mount point, and the rover's receiver
// ends up with RTK corrections from a real caster, through the GSM modem of
// gnssbox-sim. The simulator fails where a real box would: its receiver
// decodes only the format its input mode names, and its modem's escaping
// data mode changes the ETX and DLE bytes of a binary stream. The headless
// dialog driver plays the surveyor, so these tests link the library's
// objects into the test program rather than loading libgnsslink.so;
// everything else (threads, sockets, the pty, the simulator and the caster
// processes) is as in the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "caster.h"
#include "gnsslink/gnsslink.h"
#include "harness.h"
#include "ntrip_test_settings.h"
#include "platform/ui/headless_driver.h"
#include "settings/ntrip_dialogs.h"

namespace {

constexpr uint64_t kRover = 0x0011223344AAull;
constexpr int BtOnline = 2, CableOnline = 4;

// The settings for this caster, with the password given.
void saveSettingsFor(const Caster& caster, const std::string& password) {
    ::saveSettingsFor(caster.host(), caster.port(), caster.user(), password);
}

std::u16string statusText(HWND dialog) { return controlText(dialog, kDialogStatusLine); }

// The quality of the GGA line's fix (field 6) and its age of corrections
// (field 13, -1 when empty).
double ggaAge(const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 13 && at != std::string::npos; ++field) {
        at = line.find(',', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= line.size() || line[at] == ',') return -1;
    return std::atof(line.c_str() + at);
}

struct FlowCase {
    const char* name;
    const char* modem;  // the command set follows the version
    bool cable;
    const char* format;     // the mount point's format in the source table
    const char* recording;  // what the caster streams
    const char* keyword;    // the receiver's input format word it must get
    bool transparent;       // the modem's data mode for the stream
    const char* boxKeys = "";
};

// A caster row as today's casters publish it, with the case's format.
std::string sourceRow(const char* format) {
    return std::string("Madrid;") + format +
           ";1005(10),1074(1),1084(1),1094(1);2;GPS+GLO+GAL;NONE;ESP;40.42;-3.70;1;0;"
           "gnssbox-sim;none;B;N;2400;none";
}

class NtripFlow : public ::testing::TestWithParam<FlowCase> {
protected:
    void SetUp() override {
        const FlowCase& c = GetParam();
        CasterOptions options;
        options.sourceTable = sourceRow(c.format);
        options.recording = c.recording;
        caster = std::make_unique<Caster>(options);
        std::string box = std::string("name=rover,modem=") + c.modem +
                          (c.cable ? ",transport=pty,baud=9600,link=" + space.path("com1")
                                   : ",transport=bt:" + space.radio() + ":0011223344AA") +
                          c.boxKeys;
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box", box}, space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        setenv("GNSSLINK_COM1", space.path("com1").c_str(), 1);
        space.writePairingFile(Workspace::pairingRecord(0, c.cable ? 0 : kRover, 0, c.cable ? 1 : 0));
        DllLoad();
        int online = c.cable ? CableOnline : BtOnline;
        ASSERT_TRUE(waitFor([&] { return checkRoverStatus() == online; }, 60000)) << sim->log();
    }
    void TearDown() override {
        detachHeadlessDriver();
        DllUnload();
    }

    // Connects in dialog 105 and, once the mount points are listed, picks the
    // first in dialog 106 and connects; then leaves 106 with Cancelar and
    // 105 with Cancelar if they are still open.
    int runNtrip() {
        HeadlessDriver driver;
        driver.onDialog[105] = [this](HWND d) {
            clickControl(d, kConnectButton);
            statusAfterConnect = statusText(d);
            if (dialogOpen(d)) clickControl(d, kCloseNtripButton);
        };
        driver.onDialog[106] = [this](HWND d) {
            mountPoints = listItems(d, kMountPointList);
            if (!selectItem(d, kMountPointList, 0)) return;
            clickControl(d, kMountConnectButton);
            if (dialogOpen(d)) clickControl(d, kMountCancelButton);
        };
        attachHeadlessDriver(driver);
        return configureNtrip(nullptr, 1);
    }

    Workspace space;
    std::unique_ptr<Caster> caster;
    std::unique_ptr<Simulator> sim;
    std::vector<std::u16string> mountPoints;
    std::u16string statusAfterConnect;
};

TEST_P(NtripFlow, TheRoverGetsRtkCorrectionsFromTheCaster) {
    const FlowCase& c = GetParam();
    saveSettingsFor(*caster, caster->password());
    ASSERT_EQ(runNtrip(), 1) << sim->log();
    EXPECT_EQ(mountPoints, std::vector<std::u16string>{u"MAD0"});
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u"GSM configurado correctamente");
    std::string log = sim->log();
    EXPECT_NE(log.find(std::string("INTERFACEMODE COM2 ") + c.keyword + " NOVATEL OFF"),
              std::string::npos)
        << log;
    EXPECT_EQ(lastDataMode(log), c.transparent ? "transparent" : "escaped") << log;
    // The link serves the receiver again, and its fix is RTK fixed.
    std::string fixed = readUntilLine(RRead, [](const std::string& line) { return ggaQuality(line) == 4; }, 60000);
    EXPECT_FALSE(fixed.empty()) << sim->log();
    // The receiver's position on COM2 goes back to the caster.
    EXPECT_FALSE(caster->waitForGga([](const std::string&) { return true; }, 60000).empty());
    // The caster's password never reaches the simulator's log in the clear.
    EXPECT_EQ(sim->log().find(caster->password()), std::string::npos);
}

// The stream stops a while after the hand-over (the simulator's modem loses
// its connection): the rover keeps RTK fixed for a while, then float with the
// age of its corrections growing, then its plain fix.
using StoppedStream = NtripFlow;

TEST_P(StoppedStream, TheRoverFallsBackFromFixedToFloatToThePlainFix) {
    saveSettingsFor(*caster, caster->password());
    ASSERT_EQ(runNtrip(), 1) << sim->log();
    const auto quality = [](int wanted) {
        return [wanted](const std::string& line) { return ggaQuality(line) == wanted; };
    };
    EXPECT_FALSE(readUntilLine(RRead, quality(4), 60000).empty()) << sim->log();
    const std::string floating = readUntilLine(RRead, quality(5), 60000);
    ASSERT_FALSE(floating.empty()) << sim->log();
    EXPECT_GE(ggaAge(floating), 3.0) << floating;  // shown with one decimal
    // Several sentences may carry one age; a later one, still float, is older.
    const double floatingAge = ggaAge(floating);
    const std::string later = readUntilLine(
        RRead, [&](const std::string& line) { return ggaQuality(line) == 5 && ggaAge(line) > floatingAge; },
        20000);
    ASSERT_FALSE(later.empty()) << "the age of corrections stays at " << floatingAge << "\n" << sim->log();
    const std::string plain = readUntilLine(RRead, quality(1), 60000);
    ASSERT_FALSE(plain.empty()) << sim->log();
    EXPECT_EQ(ggaAge(plain), -1) << plain;
    EXPECT_NE(sim->log().find("the modem loses its connection"), std::string::npos);
}

using RefusedStream = NtripFlow;

TEST_P(RefusedStream, AWrongPasswordLeavesTheDialogOpenAndTheReceiverAsItWas) {
    saveSettingsFor(*caster, "wrong-password");
    EXPECT_EQ(runNtrip(), 0);
    EXPECT_EQ(mountPoints, std::vector<std::u16string>{u"MAD0"});
    EXPECT_EQ(statusAfterConnect, u" ");
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u"Fallo en la configuracion");
    std::string log = sim->log();
    EXPECT_EQ(log.find("INTERFACEMODE COM2"), std::string::npos);
    // The receiver still answers on the link, without corrections.
    EXPECT_FALSE(readUntilLine(RRead, [](const std::string& line) { return ggaQuality(line) >= 0; }, 30000).empty());
}

constexpr const char* kRtcm3 = "pygpsdata-RTCM3.rtcm3";
constexpr const char* kRtcm2 = "rtcm2/synthetic-rtcm23.rtcm2";

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

// Today's casters publish "RTCM 3.2" and "RTCM 3.3": the receiver must read
// RTCM 3 and the modem pass it unescaped. RTCM 2 goes through the escaping
// mode, which its 6-of-8 bytes pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Formats, NtripFlow,
    ::testing::Values(
        FlowCase{"Rtcm32WipOverBluetooth", "v04", false, "RTCM 3.2", kRtcm3, "RTCMV3", true},
        FlowCase{"Rtcm32AtHashOnTheCable", "v03", true, "RTCM 3.2", kRtcm3, "RTCMV3", true},
        FlowCase{"Rtcm33WipV06OverBluetooth", "v06", false, "RTCM 3.3", kRtcm3, "RTCMV3", true},
        FlowCase{"Rtcm23WipOverBluetooth", "v04", false, "RTCM 2.3", kRtcm2, "RTCM", false},
        FlowCase{"Rtcm23AtHashOnTheCable", "v03", true, "RTCM 2.3", kRtcm2, "RTCM", false}),
    caseName<FlowCase>);

INSTANTIATE_TEST_SUITE_P(
    CommandSets, RefusedStream,
    ::testing::Values(
        FlowCase{"WipOverBluetooth", "v04", false, "RTCM 3.2", kRtcm3, "RTCMV3", true},
        FlowCase{"AtHashOnTheCable", "v03", true, "RTCM 3.2", kRtcm3, "RTCMV3", true}),
    caseName<FlowCase>);

// Short fallbacks keep the test short: float 3 s and the plain fix 8 s after
// the last correction, the connection lost 25 s after the hand-over (box
// time, a tenth of it in real time).
INSTANTIATE_TEST_SUITE_P(
    Fallback, StoppedStream,
    ::testing::Values(FlowCase{"WipOverBluetooth", "v04", false, "RTCM 3.2", kRtcm3, "RTCMV3",
                               true, ",rtk_float_after=3,rtk_lost_after=8,stream_loss_after=25"}),
    caseName<FlowCase>);

}  // namespace
