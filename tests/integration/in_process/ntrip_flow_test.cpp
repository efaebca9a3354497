// The NTRIP path end to end: the surveyor opens the NTRIP dialog for the
// rover, connects, picks the caster's mount point, and the rover's receiver
// ends up with RTK corrections from a real caster, through the GSM modem of
// gnssbox-sim. The headless dialog driver plays the surveyor, so these tests
// link the library's objects into the test program rather than loading
// libgnsslink.so; everything else (threads, sockets, the pty, the simulator
// and the caster processes) is as in the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "caster.h"
#include "gnsslink/gnsslink.h"
#include "harness.h"
#include "platform/ui/headless_driver.h"
#include "settings/ntrip_dialogs.h"
#include "settings/ntrip_settings.h"

namespace {

constexpr uint64_t kRover = 0x0011223344AAull;
constexpr int BtOnline = 2, CableOnline = 4;

void copyText(char* field, const std::string& text) {
    std::snprintf(field, kSettingsValueBytes, "%s", text.c_str());
}

// One operator and the caster, both selected, saved as the dialogs would.
void saveSettingsFor(const Caster& caster, const std::string& password) {
    resetNtripSettings();
    NtripSettings& s = ntripSettings;
    copyText(s.operators[0].name, "internet");
    copyText(s.operators[0].server, "internet");
    s.operatorCount = 1;
    copyText(s.servers[0].name, "Test caster");
    copyText(s.servers[0].ip, caster.host());
    copyText(s.servers[0].port, std::to_string(caster.port()));
    s.serverCount = 1;
    s.hasCurrent = 1;
    copyText(s.currentOperator, "0");
    copyText(s.currentServer, "0");
    copyText(s.auth, "yes");
    copyText(s.user, caster.user());
    copyText(s.password, password);
    saveNtripSettings();
    resetNtripSettings();  // the dialog reads the file, not what is left here
}

std::u16string statusText(HWND dialog) { return controlText(dialog, kStatusLine); }

struct FlowCase {
    const char* name;
    const char* modem;  // the command set follows the version
    bool cable;
};

class NtripFlow : public ::testing::TestWithParam<FlowCase> {
protected:
    void SetUp() override {
        CasterOptions options;
        options.sourceTable =
            "Madrid;RTCM 3.1;1005(1),1077(1);2;GPS;NONE;ESP;40.42;-3.70;1;0;gnssbox-sim;none;B;N;2400;none";
        caster = std::make_unique<Caster>(options);
        const FlowCase& c = GetParam();
        std::string box = std::string("name=rover,modem=") + c.modem +
                          (c.cable ? ",transport=pty,baud=9600,link=" + space.path("com1")
                                   : ",transport=bt:" + space.radio() + ":0011223344AA");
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
    saveSettingsFor(*caster, caster->password());
    ASSERT_EQ(runNtrip(), 1) << sim->log();
    EXPECT_EQ(mountPoints, std::vector<std::u16string>{u"MAD0"});
    ASSERT_EQ(shownMessageBoxes().size(), 1u);
    EXPECT_EQ(shownMessageBoxes()[0].text, u"GSM configurado correctamente");
    std::string log = sim->log();
    EXPECT_NE(log.find("INTERFACEMODE COM2 RTCMV3 NOVATEL OFF"), std::string::npos) << log;
    // The link serves the receiver again, and its fix is RTK fixed.
    std::string fixed = readUntilLine(RRead, [](const std::string& line) { return ggaQuality(line) == 4; }, 60000);
    EXPECT_FALSE(fixed.empty()) << sim->log();
    // The receiver's position on COM2 goes back to the caster.
    EXPECT_FALSE(caster->waitForGga([](const std::string&) { return true; }, 60000).empty());
    // The caster's password never reaches the simulator's log in the clear.
    EXPECT_EQ(sim->log().find(caster->password()), std::string::npos);
}

TEST_P(NtripFlow, AWrongPasswordLeavesTheDialogOpenAndTheReceiverAsItWas) {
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

INSTANTIATE_TEST_SUITE_P(CommandSets, NtripFlow,
                         ::testing::Values(FlowCase{"WipOverBluetooth", "v04", false},
                                           FlowCase{"AtHashOnTheCable", "v03", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
