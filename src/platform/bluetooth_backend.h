// SPDX-License-Identifier: BSD-2-Clause
// The Bluetooth backend behind sockets, device searches and the radio,
// chosen from GNSSLINK_BLUETOOTH: "bluez" (the default) or "emulated:DIR".
#pragma once

#include <string>

enum class BluetoothBackendKind { Bluez, Emulated, None };

struct BluetoothBackend {
    BluetoothBackendKind kind = BluetoothBackendKind::Bluez;
    std::string folder;   // the radio neighbourhood of the emulated backend
    std::string setting;  // the variable's value, for messages
};

// Reads GNSSLINK_BLUETOOTH and keeps the backend it names (None when it
// names no backend; sockets and searches then fail with a line in the
// diagnostics). Start-up calls it, so that a change of the variable takes effect
// at the next load. Any thread; does not block.
void chooseBluetoothBackend();

// The backend chosen last; chosen at the first call when nothing chose one.
BluetoothBackend bluetoothBackend();
