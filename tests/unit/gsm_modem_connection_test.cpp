// Modem bring-up against the scripted box: the bytes sent, the status texts,
// the signal pictures, the command set chosen by the modem's version, and
// every failure with its text and result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/link_fixture.h"
#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "links/link_io.h"
#include "platform/ui/headless_driver.h"

namespace {

using Sends = std::vector<std::string>;
using Texts = std::vector<std::u16string>;

const Sends kBringUp = {
    "$VRS+\r\n",
    "\x03\r\n",
    "ATE0\r\n",
    "$+\r\n",
    "\r\n",
    "AT+CSQ\r\n",
    "AT+WOPEN=1\r\n",
    "AT+CGDCONT=1,\"IP\",\"movistar\",,0,0\r\n",
    "AT+CGATT=1\r\n",
    "AT+CGATT=1\r\n",
    "AT+WOPEN=2\r\n",
};
const Sends kWip = {
    "AT+WIPCFG=1\r\n",
    "AT+WIPBR=1,6\r\n",
    "AT+WIPBR=2,6,11,\"movistar.es\"\r\n",
    "AT+WIPBR=2,6,0,\"MOVISTAR\"\r\n",
    "AT+WIPBR=2,6,1,\"secreto\"\r\n",
    "AT+WIPBR=4,6,0\r\n",
    "at+wipcreate=2,1,\"caster.example.org\",2101\r\n",
    "AT+WIPDATA=2,1,1\r\n",
};
const Sends kAtHash = {
    "AT#PPPmode=1\r\n",
    "AT#GPRSMODE=1\r\n",
    "AT#APNSERV=\"movistar.es\"\r\n",
    "AT#APNUN=\"MOVISTAR\"\r\n",
    "AT#APNPW=\"secreto\"\r\n",
    "AT#CONNECTIONSTOP\r\n",
    "AT#CONNECTIONSTART\r\n",
    "AT#DLEMODE=1,1\r\n",
    "AT#TCPSERV=1,\"caster.example.org\"\r\n",
    "AT#TCPPORT=1,\"2101\"\r\n",
    "AT#OTCP=1\r\n",
};

Sends operator+(Sends a, const Sends& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class GsmBringUp : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        resetConnectionParams();
        ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "secreto"), 1);
        ASSERT_EQ(setCasterAddress("caster.example.org", "2101"), 1);
    }
    void TearDown() override {
        detachHeadlessDriver();
        resetConnectionParams();
        LinkFixture::TearDown();
    }
    StatusDialogRun bringUp(int dialog = 105) {
        return runInStatusDialog(dialog, [](HWND window) { return openModemConnection(baseLink, window); });
    }
};

TEST_F(GsmBringUp, V04ModemIsDrivenWithTheWipCommandsIntoDataMode) {
    auto peer = connectBase();
    FakeModem modem(peer);
    StatusDialogRun run = bringUp();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(peer->sends(), (Sends{kBringUp} + kWip));
    EXPECT_EQ(run.texts, (Texts{u"Conectando con el GPS...", u"Configurando GSM...",
                                u"Estableciendo conexión con el operador..."}));
    EXPECT_EQ(run.shownBitmaps, std::vector<int>{1033});
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemData) << "the caller closes the channel";
}

TEST_F(GsmBringUp, V03ModemIsDrivenWithTheHashCommands) {
    auto peer = connectBase();
    FakeModem modem(peer);
    modem.version = "v03";
    StatusDialogRun run = bringUp();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(peer->sends(), (Sends{kBringUp} + kAtHash));
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemData);
}

}  // namespace

namespace {

// The fake box as the NTRIP steps use it: after the bring-up the caster
// answers through the link, and after the channel is closed the receiver.
TEST_F(GsmBringUp, CasterAnswersInDataModeAndTheReceiverAfterTheChannelCloses) {
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable" : "bluetooth");
        auto peer = cable ? cableBase() : connectBase();
        FakeModem modem(peer);
        modem.caster = [](const std::string& sent) {
            return sent == "GET / HTTP/1.0\r\n" ? std::string("SOURCETABLE 200 OK\r\n") : std::string();
        };
        ASSERT_EQ(bringUp().result, 1);
        EXPECT_EQ(sendAndWait(baseLink, "GET / HTTP/1.0\r\n", "SOURCETABLE 200 OK\r\n"), 1);
        EXPECT_EQ(modem.casterReceived(), "GET / HTTP/1.0\r\n");
        closeModemChannel(baseLink);
        EXPECT_EQ(modem.side(), FakeModem::Side::Receiver);
        EXPECT_EQ(sendAndWait(baseLink, "FIX NONE\r\n", "<OK"), 1);
        EXPECT_EQ(modem.receiverTexts(), Sends{"FIX NONE\r\n"});
        EXPECT_EQ(modem.casterHost(), "caster.example.org");
        EXPECT_EQ(modem.casterPort(), "2101");
        resetLinkTable();
        serialPort = serial.open();
        serial.device->setTimeouts({0, 0, 500, 0, 0});
    }
}

}  // namespace
