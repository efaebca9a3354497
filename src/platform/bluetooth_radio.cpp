// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bluetooth_radio.h"

#include <mutex>
#include <string>

#include "platform/bluetooth_backend.h"
#include "platform/bluez_bus.h"
#include "platform/bluez_util.h"

namespace {

// Only the emulated kind skips the bus. A setting that names no backend gives the kind None, which
// goes on to BlueZ just as bluez does.
bool emulated() { return bluetoothBackend().kind == BluetoothBackendKind::Emulated; }

// The default adapter: the first that bluetoothd lists, in path order.
bool defaultAdapter(BluezBus& bus, std::string* adapter) {
    BluezObjects objects;
    if (!bus.open() || !bus.listObjects(&objects)) return false;
    // The bus answered here, so no call failed and no error text exists; both callers take the
    // empty text as the sign that there is no adapter.
    if (objects.adapters.empty()) return false;  // error() stays empty
    *adapter = objects.adapters.front();
    return true;
}

}  // namespace

bool setRadioMode(int mode) {
    if (emulated()) return true;
    BluezBus bus;
    std::string adapter;
    std::string why;
    if (!defaultAdapter(bus, &adapter)) {
        why = bus.error().empty() ? "BlueZ has no Bluetooth adapter" : bus.error();
    } else if (!bus.setPowered(adapter, mode != 0)) {
        // Any mode other than 0 switches the radio on, and the wording follows the same test.
        why = "cannot switch " + adapter + (mode != 0 ? " on: " : " off: ") + bus.error();
    } else {
        return true;
    }
    reportBluetoothProblem("radio: " + why);
    return false;
}

bool bluetoothStackReady() {
    if (emulated()) return true;
    // A new connection for each question, so a BlueZ that came up since the last one is found.
    BluezBus bus;
    std::string adapter;
    if (defaultAdapter(bus, &adapter)) return true;
    // Asked every second while the library waits for the stack.
    reportBluetoothProblem("stack not ready: " +
                           (bus.error().empty() ? std::string("BlueZ has no Bluetooth adapter") : bus.error()));
    return false;
}
