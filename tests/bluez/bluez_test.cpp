// SPDX-License-Identifier: BSD-2-Clause
// The bluez backend of the device search, the radio and the stack wait,
// against python-dbusmock's BlueZ on a private system bus. Time runs on the
// real platform clock, shortened with the time scale.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mock_bluez.h"
#include "platform/bluetooth_backend.h"
#include "platform/bluetooth_radio.h"
#include "platform/bt_search.h"
#include "platform/clock.h"
#include "platform/test_support.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The whole discovery of a search takes 10 s on the library clock.
constexpr double kTimeScale = 0.2;
// This is library-clock time: under kTimeScale it lasts 10 s * 0.2 = 2 s of real time, and the
// full 10 s where a test sets the scale back to 1.0.
constexpr auto kWholeDiscovery = std::chrono::seconds(10);

class Bluez : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test drives a mock that did not come up.
        // TearDown still runs.
        ASSERT_TRUE(mock.ready()) << mock.why();
        // The backend is chosen again after each change of the variable, here and in TearDown, so
        // the order of the two calls matters.
        setenv("GNSSLINK_BLUETOOTH", "bluez", 1);
        chooseBluetoothBackend();
        setRealClockScale(kTimeScale);
    }
    void TearDown() override {
        setRealClockScale(1.0);
        unsetenv("GNSSLINK_BLUETOOTH");
        chooseBluetoothBackend();
    }

    // gtest builds a new fixture for each test, so each one gets its own bus without adapters. The
    // member is destroyed after TearDown, so the backend is switched back while the bus still
    // runs.
    MockBluez mock;
};

struct Search {
    bool started = false;
    std::vector<FoundDevice> devices;
};

// Blocks until the search has run out or was stopped. A null inquiry goes through the same Next
// and End calls, so the tests without an adapter exercise that path too.
Search search() {
    Search result;
    BtInquiry* inquiry = btInquiryBegin();
    result.started = inquiry != nullptr;
    FoundDevice device;
    while (btInquiryNext(inquiry, &device)) result.devices.push_back(device);
    btInquiryEnd(inquiry);
    return result;
}

TEST_F(Bluez, TheStackIsReadyOnceBluezHasAnAdapter) {
    EXPECT_FALSE(bluetoothStackReady()) << "BlueZ without an adapter";
    mock.addAdapter("hci0");
    EXPECT_TRUE(bluetoothStackReady());
    mock.removeAdapter("hci0");
    EXPECT_FALSE(bluetoothStackReady());
}

TEST_F(Bluez, RadioModeSwitchesTheDefaultAdapter) {
    mock.addAdapter("hci0");
    mock.addAdapter("hci1");
    // Adapters come up powered on. Without switching both off first, the check on hci0 would pass
    // even if setRadioMode did nothing.
    mock.setAdapterFlag("hci0", "Powered", false);
    mock.setAdapterFlag("hci1", "Powered", false);
    EXPECT_TRUE(setRadioMode(1));
    EXPECT_TRUE(mock.adapterFlag("hci0", "Powered"));
    EXPECT_FALSE(mock.adapterFlag("hci1", "Powered")) << "only the default adapter";
    EXPECT_TRUE(setRadioMode(0));
    EXPECT_FALSE(mock.adapterFlag("hci0", "Powered"));
}

TEST_F(Bluez, WithoutAnAdapterRadioAndSearchFailAndSayWhy) {
    // One capture covers both calls, because each message carries its own prefix, "radio:" or
    // "device search:".
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setRadioMode(1));
    auto start = Clock::now();
    Search found = search();
    EXPECT_LT(Clock::now() - start, kWholeDiscovery) << "no discovery without an adapter";
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(found.started);
    EXPECT_NE(said.find("radio: BlueZ has no Bluetooth adapter"), std::string::npos) << said;
    EXPECT_NE(said.find("device search: BlueZ has no Bluetooth adapter"), std::string::npos) << said;
}

// A plain TEST, since the fixture's mock always puts org.bluez on its bus. The backend is
// therefore chosen and put back by hand.
TEST(BluezAbsent, WithoutBluezOnTheBusNothingStartsAndNothingHangs) {
    MockBluez bus(false);
    ASSERT_TRUE(bus.ready()) << bus.why();
    setenv("GNSSLINK_BLUETOOTH", "bluez", 1);
    chooseBluetoothBackend();
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    EXPECT_FALSE(bluetoothStackReady());
    EXPECT_FALSE(setRadioMode(1));
    EXPECT_FALSE(search().started);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the bus answers at once that no one is there";
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
    EXPECT_NE(said.find("device search: BlueZ is not running"), std::string::npos) << said;
    EXPECT_NE(said.find("radio: BlueZ is not running"), std::string::npos) << said;
}

TEST_F(Bluez, ASearchSwitchesNothingOn) {
    mock.addAdapter("hci0");
    mock.setAdapterFlag("hci0", "Powered", false);
    // The result is dropped: the test makes no claim on whether such a search starts, only that
    // Powered stays off.
    search();
    EXPECT_FALSE(mock.adapterFlag("hci0", "Powered"));
}

TEST_F(Bluez, ASearchDiscoversAndListsTheAdaptersDevicesInAddressOrder) {
    mock.addAdapter("hci0");
    mock.addAdapter("hci1");
    // The highest address goes in first, so the order of insertion cannot pass for address order.
    mock.addDevice("hci0", "00:11:22:33:44:AA", "GPS2");
    mock.addDevice("hci0", "00:11:22:33:44:55", "GPS Base ñ");
    mock.addDeviceWithAliasOnly("hci0", "00:0A:00:00:00:01", "00-0A-00-00-00-01");
    // This address is lower than the three on hci0, so if it leaked into the list it would come
    // first and also break the size check.
    mock.addDevice("hci1", "00:00:00:00:00:07", "seen by the other adapter");
    Search found = search();
    ASSERT_TRUE(found.started);
    ASSERT_EQ(found.devices.size(), 3u);
    // The address is the six octets read as one number, first octet highest: 00:0A:00:00:00:01
    // gives 0x000A00000001.
    EXPECT_EQ(found.devices[0].address, 0x000A00000001ull);
    EXPECT_TRUE(found.devices[0].hasName);
    EXPECT_EQ(found.devices[0].name, u"00-0A-00-00-00-01") << "the alias when there is no name";
    EXPECT_EQ(found.devices[1].address, 0x001122334455ull);
    EXPECT_EQ(found.devices[1].name, u"GPS Base ñ");
    EXPECT_EQ(found.devices[2].address, 0x0011223344AAull);
    EXPECT_EQ(found.devices[2].name, u"GPS2");
    EXPECT_EQ(mock.callCount("hci0", "StartDiscovery"), 1);
    EXPECT_EQ(mock.callCount("hci0", "StopDiscovery"), 1);
    EXPECT_FALSE(mock.adapterFlag("hci0", "Discovering"));
    EXPECT_EQ(mock.callCount("hci1", "StartDiscovery"), 0);
}

TEST_F(Bluez, ASearchRunsItsDiscoveryForItsTimeOnThePlatformClock) {
    mock.addAdapter("hci0");
    std::atomic<bool> done{false};
    std::atomic<bool> discoveringMeanwhile{false};
    auto start = Clock::now();
    std::thread searcher([&] {
        search();
        done = true;
    });
    // Discovery is on while the search runs (seen within its first half,
    // however slowly the bus answers on a loaded machine).
    auto half = start + kWholeDiscovery * kTimeScale / 2;
    while (!done && !discoveringMeanwhile && Clock::now() < half) {
        // done is read after the flag: if it is still false then, the flag was seen while the
        // search was running.
        discoveringMeanwhile = mock.adapterFlag("hci0", "Discovering") && !done;
        if (!discoveringMeanwhile) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joined before the checks, because the thread writes to locals of this test and the last flag
    // read must come after the search has ended.
    searcher.join();
    EXPECT_TRUE(discoveringMeanwhile);
    // Only a lower bound, 2 s of real time, since a loaded machine may take longer.
    EXPECT_GE(Clock::now() - start, kWholeDiscovery * kTimeScale);
    EXPECT_FALSE(mock.adapterFlag("hci0", "Discovering"));
}

TEST_F(Bluez, AStopEndsARunningSearchPromptlyAndStopsDiscovery) {
    setRealClockScale(1.0);  // a whole discovery would take 10 s
    mock.addAdapter("hci0");
    mock.addDevice("hci0", "00:11:22:33:44:55", "GPS1");
    // Starts as true, so the check at the end passes only if the worker has stored a false result.
    std::atomic<bool> started{true};
    WorkerThread* worker = startWorker([&] { started = search().started; });
    ASSERT_NE(worker, nullptr);
    // Waits at most 5 s of the 10 s discovery, which leaves about 5 s to run when the stop is
    // requested. Returning in less than that shows that the discovery was cut short.
    auto deadline = Clock::now() + kWholeDiscovery / 2;
    while (!mock.adapterFlag("hci0", "Discovering") && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The worker is stopped and joined whatever was seen, so it never
    // outlives the bus.
    EXPECT_TRUE(mock.adapterFlag("hci0", "Discovering"));
    auto stop = Clock::now();
    requestStop(worker);
    joinWorker(worker);
    EXPECT_LT(Clock::now() - stop, kWholeDiscovery / 2);
    EXPECT_FALSE(started) << "a stopped search lists nothing";
    EXPECT_FALSE(mock.adapterFlag("hci0", "Discovering")) << "discovery is stopped on the way out";
}

}  // namespace
