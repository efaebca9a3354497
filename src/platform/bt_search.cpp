// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bt_search.h"
#include "platform/test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/bluetooth_backend.h"
#include "platform/bluez_bus.h"
#include "platform/bluez_util.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/worker_wait.h"
#include "platform/utf.h"

struct BtInquiry {
    std::unique_ptr<InquirySource> source;
};

namespace {

namespace fs = std::filesystem;

// A list of devices, handed out in its order.
class ListSource final : public InquirySource {
public:
    explicit ListSource(std::vector<FoundDevice> devices) : devices_(std::move(devices)) {}
    bool next(FoundDevice* device) override {
        if (next_ >= devices_.size()) return false;
        *device = devices_[next_++];
        return true;
    }

private:
    std::vector<FoundDevice> devices_;
    size_t next_ = 0;
};

LibraryMutex starterMutex;
InquiryStarter starter GUARDED_BY(starterMutex);

constexpr int kAddressDigits = 12;

// The address an entry's name stands for: twelve upper-case hex digits.
bool addressFromName(const std::string& name, uint64_t* address) {
    if (name.size() != kAddressDigits) return false;
    uint64_t value = 0;
    for (char c : name) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *address = value;
    return true;
}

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

void reportSearchProblem(const std::string& why) { reportBluetoothProblem("device search: " + why); }

std::unique_ptr<InquirySource> beginEmulated(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        reportSearchProblem(folder + " is not a folder");
        return nullptr;
    }
    std::vector<FoundDevice> devices;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        FoundDevice device;
        if (!addressFromName(it->path().filename().string(), &device.address)) continue;
        if (!it->is_socket(error)) continue;
        readDeviceName(it->path().string() + ".name", &device);
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.address < b.address; });
    return std::make_unique<ListSource>(std::move(devices));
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
    std::sort(devices.begin(), devices.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.address < b.address; });
    return std::make_unique<ListSource>(std::move(devices));
}

std::unique_ptr<InquirySource> beginFromSetting() {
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

}  // namespace

void setInquiryStarter(InquiryStarter replacement) {
    LibraryLock lock(starterMutex);
    starter = std::move(replacement);
}

BtInquiry* btInquiryBegin() {
    InquiryStarter start;
    {
        LibraryLock lock(starterMutex);
        start = starter;
    }
    std::unique_ptr<InquirySource> source = start ? start() : beginFromSetting();
    return source ? new BtInquiry{std::move(source)} : nullptr;
}

bool btInquiryNext(BtInquiry* inquiry, FoundDevice* device) {
    return inquiry && inquiry->source->next(device);
}

void btInquiryEnd(BtInquiry* inquiry) { delete inquiry; }
