#include "platform/bluetooth_radio.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace {

bool emulated() { return platformSetting("GNSSLINK_BLUETOOTH", "bluez").rfind("emulated:", 0) == 0; }

}  // namespace

bool setRadioMode(int mode) {
    if (emulated()) return true;
    // Powering a BlueZ adapter goes through its management interface, which
    // comes with the BlueZ backend; until then the radio is left as it is.
    (void)mode;
    return false;
}

bool bluetoothStackReady() {
    if (emulated()) return true;
    std::error_code error;
    std::filesystem::directory_iterator adapters("/sys/class/bluetooth", error);
    return !error && adapters != std::filesystem::directory_iterator();
}
