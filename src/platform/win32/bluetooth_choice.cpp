// SPDX-License-Identifier: BSD-2-Clause
#include "platform/win32/bluetooth_choice.h"

#include <winsock2.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/bluetooth_backend.h"
#include "platform/bluez_util.h"
#include "platform/bt_inquiry.h"
#include "platform/env.h"

namespace {

// Turns the backend setting into a choice kept for the process, maps emulated addresses to entry
// file names and back, and starts Winsock. The choice is stored by chooseBluetoothBackend or,
// before that, by the first windowsBluetooth call; callers get copies, and a new setting counts
// only after the next chooseBluetoothBackend. chosenMutex guards chosen.
std::mutex chosenMutex;
std::optional<WindowsBluetoothChoice> chosen;

constexpr const char* kEmulatedTcp = "emulated-tcp:";
constexpr const char* kEntrySuffix = ".tcp";

WindowsBluetoothChoice fromSetting() {
    WindowsBluetoothChoice choice;
    choice.setting = platformSetting("GNSSLINK_BLUETOOTH", "winsock");
    const std::string emulated = kEmulatedTcp;
    // The prefix with no folder after it does not count as emulated; it falls to the next branch
    // and gives None.
    if (choice.setting.rfind(emulated, 0) == 0 && choice.setting.size() > emulated.size()) {
        choice.kind = WindowsBluetooth::EmulatedTcp;
        choice.folder = choice.setting.substr(emulated.size());
    } else if (choice.setting != "winsock") {
        choice.kind = WindowsBluetooth::None;
    }
    return choice;
}

}  // namespace

void chooseBluetoothBackend() {
    WindowsBluetoothChoice choice = fromSetting();
    if (choice.kind == WindowsBluetooth::None)
        reportBluetoothProblem("GNSSLINK_BLUETOOTH=" + choice.setting +
                               " is neither winsock nor emulated-tcp:DIR; Bluetooth is off");
    std::lock_guard lock(chosenMutex);
    chosen = std::move(choice);
}

WindowsBluetoothChoice windowsBluetooth() {
    std::lock_guard lock(chosenMutex);
    if (!chosen) chosen = fromSetting();
    return *chosen;
}

std::string emulatedEntryPath(const std::string& folder, uint64_t address) {
    // Twelve hex digits and the terminator; the 48-bit mask keeps the number within them, so
    // 0x1122334455 becomes 001122334455.
    char name[13];
    std::snprintf(name, sizeof name, "%012llX", static_cast<unsigned long long>(address & 0xFFFFFFFFFFFFull));
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + name + kEntrySuffix;
}

bool emulatedAddressOf(const std::string& fileName, uint64_t* address) {
    const std::string_view suffix = kEntrySuffix;
    std::string_view name = fileName;
    // The comparison is case-sensitive, so a name ending in .TCP is refused.
    if (!name.ends_with(suffix)) return false;
    return emulatedDeviceAddress(name.substr(0, name.size() - suffix.size()), address);
}

bool winsockReady() {
    // The initialiser runs once even when threads race to it, and a failure is remembered too: no
    // later call tries again.
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
