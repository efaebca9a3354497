// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bluetooth_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks how the GNSSLINK_BLUETOOTH variable is turned into a backend kind and folder. The tests
// change the variable, call chooseBluetoothBackend and read the result from bluetoothBackend. The
// choice is kept between calls, so the order of these steps matters.
struct BackendCase {
    const char* setting;  // nullptr: unset
    BluetoothBackendKind kind;
    const char* folder;
};

class BluetoothBackendTest : public ::testing::Test {
protected:
    // Choosing again is needed after unsetting, or the last test's backend would stay in force for
    // whatever runs next.
    void TearDown() override {
        unsetenv("GNSSLINK_BLUETOOTH");
        chooseBluetoothBackend();
    }
};

TEST_F(BluetoothBackendTest, SettingNamesTheBackend) {
    // Unset and empty both mean Bluez. Case and the colon count: "BlueZ" and "emulated" give None.
    const BackendCase cases[] = {
        {nullptr, BluetoothBackendKind::Bluez, ""},
        {"", BluetoothBackendKind::Bluez, ""},
        {"bluez", BluetoothBackendKind::Bluez, ""},
        {"emulated:/tmp/radio", BluetoothBackendKind::Emulated, "/tmp/radio"},
        {"emulated:", BluetoothBackendKind::Emulated, ""},
        {"BlueZ", BluetoothBackendKind::None, ""},
        {"emulated", BluetoothBackendKind::None, ""},
    };
    for (const BackendCase& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting)
            setenv("GNSSLINK_BLUETOOTH", c.setting, 1);
        else
            unsetenv("GNSSLINK_BLUETOOTH");
        chooseBluetoothBackend();
        BluetoothBackend backend = bluetoothBackend();
        EXPECT_EQ(backend.kind, c.kind);
        EXPECT_EQ(backend.folder, c.folder);
    }
}

TEST_F(BluetoothBackendTest, ChangeOfTheVariableWaitsForTheNextChoice) {
    setenv("GNSSLINK_BLUETOOTH", "emulated:/first", 1);
    chooseBluetoothBackend();
    setenv("GNSSLINK_BLUETOOTH", "emulated:/second", 1);
    EXPECT_EQ(bluetoothBackend().folder, "/first");
    chooseBluetoothBackend();
    EXPECT_EQ(bluetoothBackend().folder, "/second");
}

}  // namespace
