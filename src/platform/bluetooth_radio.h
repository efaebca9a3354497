// The Bluetooth radio and stack of the machine.
#pragma once

// Switches the radio to the mode (1: on, connectable). With the emulated
// backend there is no radio and nothing to do. False when it failed.
bool setRadioMode(int mode);

// True when the Bluetooth stack is up: with the emulated backend at once;
// with BlueZ when the kernel lists an adapter.
bool bluetoothStackReady();
