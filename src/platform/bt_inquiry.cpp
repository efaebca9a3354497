// SPDX-License-Identifier: BSD-2-Clause
#include "platform/bt_inquiry.h"

#include <algorithm>
#include <mutex>

#include "platform/bluez_util.h"
#include "platform/library_mutex.h"

// The handle that btInquiryBegin gives out. It owns its source, so deleting it ends the source as
// well.
struct BtInquiry {
    std::unique_ptr<InquirySource> source;
};

namespace {

class ListSource final : public InquirySource {
public:
    explicit ListSource(std::vector<FoundDevice> devices) : devices_(std::move(devices)) {}
    bool next(FoundDevice* device) override {
        // Once the list is used up, every further call returns false and leaves device as it was.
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

constexpr size_t kAddressDigits = 12;

}  // namespace

std::unique_ptr<InquirySource> listedDevices(std::vector<FoundDevice> devices) {
    return std::make_unique<ListSource>(std::move(devices));
}

std::unique_ptr<InquirySource> devicesInAddressOrder(std::vector<FoundDevice> devices) {
    // Devices with equal addresses are all kept, in no fixed order among themselves.
    std::sort(devices.begin(), devices.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.address < b.address; });
    return listedDevices(std::move(devices));
}

bool emulatedDeviceAddress(std::string_view name, uint64_t* address) {
    if (name.size() != kAddressDigits) return false;
    uint64_t value = 0;
    for (char c : name) {
        // Lower-case digits are refused, unlike in parseBtAddressText: "0011223344AA" gives
        // 0x0011223344AA, "0011223344aa" gives false.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *address = value;
    return true;
}

void reportSearchProblem(const std::string& why) { reportBluetoothProblem("device search: " + why); }

void setInquiryStarter(InquiryStarter replacement) {
    LibraryLock lock(starterMutex);
    // An empty replacement brings back the search that the setting names.
    starter = std::move(replacement);
}

BtInquiry* btInquiryBegin() {
    InquiryStarter start;
    {
        // Only the copy is made under the lock. The starter runs after it is released, so a slow
        // start does not hold up setInquiryStarter.
        LibraryLock lock(starterMutex);
        start = starter;
    }
    std::unique_ptr<InquirySource> source = start ? start() : beginInquiryFromSetting();
    // A search that did not start gives a null handle, which btInquiryNext answers with false and
    // btInquiryEnd accepts.
    return source ? new BtInquiry{std::move(source)} : nullptr;
}

bool btInquiryNext(BtInquiry* inquiry, FoundDevice* device) {
    return inquiry && inquiry->source->next(device);
}

void btInquiryEnd(BtInquiry* inquiry) { delete inquiry; }
