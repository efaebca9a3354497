// SPDX-License-Identifier: BSD-2-Clause
// Bluetooth device search on Linux: BlueZ's discovery or the entries of the
// emulated neighbourhood (bt_search.h); bt_inquiry.cpp hands them out.
#include "platform/bt_search.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/bluetooth_backend.h"
#include "platform/bluez_bus.h"
#include "platform/bluez_util.h"
#include "platform/bt_inquiry.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

// The first line of the device's name file; no name when the file is
// missing or its first line is empty.
void readDeviceName(const fs::path& nameFile, FoundDevice* device) {
    std::ifstream in(nameFile, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    device->hasName = true;
    device->name = utf8ToUtf16(line);
}

std::unique_ptr<InquirySource> beginEmulated(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        reportSearchProblem(folder + " is not a folder");
        return nullptr;
    }
    std::vector<FoundDevice> devices;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        FoundDevice device;
        if (!emulatedDeviceAddress(it->path().filename().string(), &device.address)) continue;
        if (!it->is_socket(error)) continue;
        readDeviceName(it->path().string() + ".name", &device);
        devices.push_back(std::move(device));
    }
    return devicesInAddressOrder(std::move(devices));
}

// Library milliseconds that discovery runs before the devices are listed:
// long enough for an inquiry scan to hear the devices in range.
constexpr int64_t kDiscoveryMs = 10000;

// BlueZ: discovery of classic devices on the default adapter (the first in
// path order) for a while, then the devices that adapter knows, in address
// order. The search powers nothing; an adapter that is off fails to start
// discovery. bluetoothd ends a discovery when its client leaves the bus, so
// the connection stays open throughout.
std::unique_ptr<InquirySource> beginBluez() {
    BluezBus bus;
    BluezObjects objects;
    if (!bus.open() || !bus.listObjects(&objects)) {
        reportSearchProblem(bus.error());
        return nullptr;
    }
    if (objects.adapters.empty()) {
        reportSearchProblem("BlueZ has no Bluetooth adapter");
        return nullptr;
    }
    const std::string adapter = objects.adapters.front();
    // Without the filter the search still works, LE devices included.
    if (!bus.setClassicDiscoveryFilter(adapter) && stopRequested()) return nullptr;
    if (!bus.callAdapter(adapter, "StartDiscovery")) {
        if (!stopRequested()) reportSearchProblem("cannot start discovery on " + adapter + ": " + bus.error());
        return nullptr;
    }
    // On a worker a stop request ends the wait: the search is abandoned.
    waitForStopOrTimeout(realMsFor(kDiscoveryMs));
    bool stopped = stopRequested();
    if (!bus.callAdapter(adapter, "StopDiscovery", true)) {
        reportSearchProblem("cannot stop discovery on " + adapter + ": " + bus.error());
    }
    if (stopped) return nullptr;
    if (!bus.listObjects(&objects)) {
        reportSearchProblem(bus.error());
        return nullptr;
    }
    std::vector<FoundDevice> devices;
    for (const BluezDevice& seen : objects.devices) {
        if (seen.adapter != adapter) continue;
        FoundDevice device;
        device.address = seen.address;
        device.hasName = seen.hasName;
        if (seen.hasName) device.name = utf8ToUtf16(seen.name);
        devices.push_back(std::move(device));
    }
    return devicesInAddressOrder(std::move(devices));
}

}  // namespace

std::unique_ptr<InquirySource> beginInquiryFromSetting() {
    BluetoothBackend backend = bluetoothBackend();
    switch (backend.kind) {
        case BluetoothBackendKind::Emulated:
            return beginEmulated(backend.folder);
        case BluetoothBackendKind::Bluez:
            return beginBluez();
        case BluetoothBackendKind::None:
            break;
    }
    reportNoBluetoothBackend(backend.setting);
    return nullptr;
}
