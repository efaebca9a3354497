#include "platform/bluetooth_backend.h"

#include <mutex>
#include <optional>

#include "platform/bluez_util.h"
#include "platform/env.h"

namespace {

std::mutex chosenMutex;
std::optional<BluetoothBackend> chosen;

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
    std::lock_guard lock(chosenMutex);
    chosen = std::move(backend);
}

BluetoothBackend bluetoothBackend() {
    std::lock_guard lock(chosenMutex);
    if (!chosen) chosen = fromSetting();
    return *chosen;
}
