// SPDX-License-Identifier: BSD-2-Clause
// Bluetooth device search: an inquiry that lists the devices in range.
// Backends, chosen from GNSSLINK_BLUETOOTH at the start of each inquiry:
// "emulated:DIR", the devices of DIR in address order (a device is a
// listening Unix-domain socket DIR/001122334455, its name the first line of
// DIR/001122334455.name, UTF-8); "bluez", a discovery of classic devices on
// the default adapter through bluetoothd's D-Bus interface, about 10 s on the
// library clock (ended early by a stop request of the calling worker, which
// abandons the search), then the devices of that adapter in address order,
// named by their Name or else their Alias. The inquiry does not start without
// a system bus, BlueZ or an adapter.
#pragma once

#include <cstdint>
#include <string>

struct BtInquiry;  // opaque

struct FoundDevice {
    uint64_t address = 0;  // 48-bit device address in the low six bytes
    bool hasName = false;
    std::u16string name;
};

// Starts an inquiry; with bluez this is where the discovery runs. nullptr
// when it cannot start (the diagnostics say why) or was stopped.
BtInquiry* btInquiryBegin();
// The next device found; false when there is none left (or inquiry is null).
bool btInquiryNext(BtInquiry* inquiry, FoundDevice* device);
// Ends the inquiry and releases it. Safe with nullptr.
void btInquiryEnd(BtInquiry* inquiry);

