// SPDX-License-Identifier: BSD-2-Clause
// The radio of the Windows Bluetooth stack: "on" makes the first radio
// connectable. The emulated backend has no radio.
#include "platform/bluetooth_radio.h"

#include "platform/bluez_util.h"
#include "platform/win32/bluetooth_choice.h"
#include "platform/win32/bth_api.h"

namespace {

bool winsockBackend() { return windowsBluetooth().kind == WindowsBluetooth::Winsock; }

}  // namespace

bool setRadioMode(int mode) {
    if (!winsockBackend()) return true;
    const BthApi& api = bthApi();
    HANDLE radio = api.firstRadio();
    if (!radio) {
        reportBluetoothProblem("radio: the system has no Bluetooth radio");
        return false;
    }
    bool done = api.enableConnections(radio, mode != 0);
    api.closeRadio(radio);
    if (!done) reportBluetoothProblem(mode != 0 ? "radio: cannot switch it on" : "radio: cannot switch it off");
    return done;
}

bool bluetoothStackReady() {
    if (!winsockBackend()) return true;
    const BthApi& api = bthApi();
    HANDLE radio = api.firstRadio();
    if (!radio) {
        reportBluetoothProblem("stack not ready: no Bluetooth radio");
        return false;
    }
    api.closeRadio(radio);
    return true;
}
