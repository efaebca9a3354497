// Bluetooth device search: an inquiry that lists the devices in range.
// Backends, chosen from GNSSLINK_BLUETOOTH at the start of each inquiry:
// "emulated:DIR", the devices of DIR in address order (a device is a
// listening Unix-domain socket DIR/001122334455, its name the first line of
// DIR/001122334455.name, UTF-8); "bluez", not built yet: the inquiry does not
// start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct BtInquiry;  // opaque

struct FoundDevice {
    uint64_t address = 0;  // 48-bit device address in the low six bytes
    bool hasName = false;
    std::u16string name;
};

// Starts an inquiry. nullptr when it cannot start; standard error says why.
BtInquiry* btInquiryBegin();
// The next device found; false when there is none left (or inquiry is null).
bool btInquiryNext(BtInquiry* inquiry, FoundDevice* device);
// Ends the inquiry and releases it. Safe with nullptr.
void btInquiryEnd(BtInquiry* inquiry);

// Backend behind the inquiries: the one GNSSLINK_BLUETOOTH names, or a
// replacement (unit tests).
struct InquirySource {
    virtual ~InquirySource() = default;
    // The next device; false when there is none left.
    virtual bool next(FoundDevice* device) = 0;
};
// Starts an inquiry; nullptr when it cannot start.
using InquiryStarter = std::function<std::unique_ptr<InquirySource>()>;
// Replaces the backend (nullptr restores the one GNSSLINK_BLUETOOTH names).
void setInquiryStarter(InquiryStarter starter);
