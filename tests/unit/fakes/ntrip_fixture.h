// SPDX-License-Identifier: BSD-2-Clause
// A receiver box with its modem on the base link (or the rover link), the
// caster and operator stored, on the virtual clock: the ground for the
// source-table download and the stream request.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "fakes/link_fixture.h"
#include "gsm/connection_params.h"
#include "ntrip/source_table.h"

class NtripFixture : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        resetConnectionParams();
        releaseMountPointTable();
        ASSERT_EQ(setCasterAddress("caster.example", "2101"), 1);
        ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR"), 1);
    }
    void TearDown() override {
        modem.reset();
        releaseMountPointTable();
        resetConnectionParams();
        LinkFixture::TearDown();
    }

    // A new box on the base link over Bluetooth (replacing one made before).
    FakeModem& baseBox() {
        modem.reset();
        closeLinkSocket(baseLink);
        peer = connectBase();
        modem = std::make_unique<FakeModem>(peer);
        return *modem;
    }
    // A new box on the base link over the cable.
    FakeModem& baseBoxOnCable() {
        modem.reset();
        peer = cableBase();
        modem = std::make_unique<FakeModem>(peer);
        return *modem;
    }
    // A new box on the rover link over Bluetooth.
    FakeModem& roverBox() {
        modem.reset();
        closeLinkSocket(roverLink);
        peer = radio.addDevice(kRoverAddress);
        roverLink.btAddress = kRoverAddress;
        roverLink.socket = radio.connectedSocket(kRoverAddress);
        setLinkState(roverLink, BtOnline);
        modem = std::make_unique<FakeModem>(peer);
        return *modem;
    }

    // The virtual instant of the first send of text at or after fromMs; -1 if none.
    int64_t sendTime(const std::string& text, int64_t fromMs = 0) const {
        const std::vector<std::string> sends = peer->sends();
        const std::vector<int64_t> times = peer->sendTimes();
        for (size_t i = 0; i < sends.size() && i < times.size(); ++i)
            if (sends[i] == text && times[i] >= fromMs) return times[i];
        return -1;
    }
    // The virtual instant of the last send of text; -1 if none.
    int64_t lastSendTime(const std::string& text) const {
        const std::vector<std::string> sends = peer->sends();
        const std::vector<int64_t> times = peer->sendTimes();
        for (size_t i = std::min(sends.size(), times.size()); i-- > 0;)
            if (sends[i] == text) return times[i];
        return -1;
    }

    std::shared_ptr<FakePeer> peer;
    std::unique_ptr<FakeModem> modem;
};
