// SPDX-License-Identifier: BSD-2-Clause
// Switching a link to the box's modem and back, in both box dialects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/link_fixture.h"
#include "gsm/modem_channel.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "platform/test_support.h"

namespace {

using Sends = std::vector<std::string>;
using ModemChannel = LinkFixture;

// Checks how a link is switched to the box's modem and back, by the commands sent and, for closing
// on Bluetooth, by the virtual time that passes. The table tests connect a new peer for each case,
// set the dialect on baseLink and script the answer where needed. The full list of sends then also
// shows the number of tries. The link table is reset after each case because the loop shares one
// fixture.
struct OpenCase {
    const char* what;
    int extendedBox;
    const char* answer;  // to the open command; nullptr: the box's own answer
    int opened;
    Sends sends;
};

TEST_F(ModemChannel, OpensInBothDialects) {
    // Without an accepted answer the command goes out 11 times to an old box and 6 times to an
    // extended one.
    const Sends eleven(11, "$VRS+\r\n");
    const Sends sixExtended(6, "$VRS+9\r\n");
    const OpenCase cases[] = {
        {"old box", 0, nullptr, 1, {"$VRS+\r\n"}},
        {"old box: the reply needs its CR LF", 0, "Wavecom ON", 0, eleven},
        {"old box: 'Device  ON' is not its answer", 0, "Device  ON\r\n", 0, eleven},
        {"extended box naming itself Device", 1, nullptr, 1, {"$VRS+9\r\n"}},
        {"extended box naming itself Wavecom", 1, "Wavecom ON", 1, {"$VRS+9\r\n"}},
        {"extended box: two blanks before ON", 1, "Device ON\r\n", 0, sixExtended},
        {"extended box that stays silent", 1, "", 0, sixExtended},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = connectBase();
        FakeModem modem(peer);
        // The fake and the link must speak the same dialect, or the box's own answer would not
        // fit.
        modem.extendedBox = c.extendedBox == 1;
        baseLink.extendedBox = c.extendedBox;
        if (c.answer) modem.answer("$VRS+", c.answer);
        EXPECT_EQ(openModemChannel(baseLink), c.opened);
        EXPECT_EQ(peer->sends(), c.sends);
        resetLinkTable();
    }
}

struct CloseCase {
    const char* what;
    int extendedBox;
    const char* answer;
    int sends;        // of "$VRS-\r\n"
    int64_t lastsMs;  // on Bluetooth
};

TEST_F(ModemChannel, ClosesWithTheSameCommandAndGoesOnWhateverTheBoxSays) {
    // A silent wait on Bluetooth lasts 5 s, each send adds 300 ms; a wrong
    // answer read at once leaves only four of the five sleeps.
    const CloseCase cases[] = {
        {"old box", 0, "Wavecom OFF\r\n", 1, 300},
        {"old box does not take Device  OFF", 0, "Device  OFF\r\n", 11, 11 * 4300},
        {"extended box, Device  OFF", 1, "Device  OFF\r\n", 1, 300},
        {"extended box, Wavecom OFF", 1, "Wavecom OFF\r\n", 1, 300},
        {"extended box that never answers", 1, "", 6, 6 * 5300},
        {"old box that never answers", 0, "", 11, 11 * 5300},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting again at 0 lets nowMs() below read as the time this case took.
        useVirtualClock(0);
        auto peer = connectBase();
        FakeModem modem(peer);
        baseLink.extendedBox = c.extendedBox;
        modem.answer("$VRS-", c.answer);
        closeModemChannel(baseLink);
        EXPECT_EQ(peer->sends(), Sends(c.sends, "$VRS-\r\n"));
        EXPECT_EQ(nowMs(), c.lastsMs);
        resetLinkTable();
    }
}

TEST_F(ModemChannel, OnCableTheSameCommandsGoToTheSerialPort) {
    auto peer = cableBase();
    FakeModem modem(peer);
    EXPECT_EQ(openModemChannel(baseLink), 1);
    EXPECT_EQ(modem.side(), FakeModem::Side::ModemCommands);
    closeModemChannel(baseLink);
    EXPECT_EQ(modem.side(), FakeModem::Side::Receiver);
    EXPECT_EQ(peer->sends(), (Sends{"$VRS+\r\n", "$VRS-\r\n"}));
}

}  // namespace
