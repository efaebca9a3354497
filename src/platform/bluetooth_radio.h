// SPDX-License-Identifier: BSD-2-Clause
// The Bluetooth radio and stack of the machine. With bluez both go through
// bluetoothd's D-Bus interface on the system bus and never wait longer than a
// bounded call time-out.
#pragma once

// Switches the radio to the mode (1: on, connectable; 0: off): with bluez
// the Powered property of the default adapter (the first, hci0). With the
// emulated backend there is no radio and nothing to do. False, with one line
// in the diagnostics, when it failed (no system bus, BlueZ or adapter).
bool setRadioMode(int mode);

// True when the Bluetooth stack is up: with the emulated backend at once;
// with bluez when org.bluez is on the system bus with at least one adapter.
bool bluetoothStackReady();
