// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bluetooth_backend.h"

#include <mutex>
#include <optional>

#include "platform/bluez_util.h"
#include "platform/env.h"
#include "platform/library_mutex.h"

namespace {

LibraryMutex chosenMutex;
std::optional<BluetoothBackend> chosen GUARDED_BY(chosenMutex);

BluetoothBackend fromSetting() {
    BluetoothBackend backend;
    backend.setting = platformSetting("GNSSLINK_BLUETOOTH", "bluez");
    const std::string emulated = "emulated:";
    if (backend.setting.rfind(emulated, 0) == 0) {
        backend.kind = BluetoothBackendKind::Emulated;
        backend.folder = backend.setting.substr(emulated.size());
    } else if (backend.setting != "bluez") {
        backend.kind = BluetoothBackendKind::None;
    }
    return backend;
}

}  // namespace

void chooseBluetoothBackend() {
    BluetoothBackend backend = fromSetting();
    // Said as the library starts, since the radio and the stack wait that
    // follow go to BlueZ without a word.
    if (backend.kind == BluetoothBackendKind::None) reportNoBluetoothBackend(backend.setting);
    LibraryLock lock(chosenMutex);
    chosen = std::move(backend);
}

BluetoothBackend bluetoothBackend() {
    LibraryLock lock(chosenMutex);
    if (!chosen) chosen = fromSetting();
    return *chosen;
}
