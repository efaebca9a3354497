// SPDX-License-Identifier: BSD-2-Clause
// A clean link table on the virtual clock, with a fake serial port and a fake
// radio installed.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_peer.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "platform/test_support.h"

constexpr uint64_t kBaseAddress = 0x001122334455ull;
constexpr uint64_t kRoverAddress = 0x0011223344AAull;

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualClock(0);
        resetLinkTable();
        serialPort = serial.open();
        ASSERT_NE(serialPort.load(), kNoSerial);
        serial.device->setTimeouts({0, 0, 500, 0, 0});
    }
    void TearDown() override {
        resetLinkTable();
        useRealClock();
    }

    // The base link on Bluetooth, connected to a fake device.
    std::shared_ptr<FakePeer> connectBase() {
        auto peer = radio.addDevice(kBaseAddress);
        baseLink.btAddress = kBaseAddress;
        baseLink.socket = radio.connectedSocket(kBaseAddress);
        setLinkState(baseLink, BtOnline);
        return peer;
    }
    // The base link on cable.
    std::shared_ptr<FakePeer> cableBase() {
        baseLink.onCable = 1;
        setLinkState(baseLink, CableOnline);
        return serial.peer;
    }

    FakeSerialPort serial;
    FakeRadio radio;
};
