// SPDX-License-Identifier: BSD-2-Clause
// Inside the device search (bt_search.h): what each system's search file
// gives the shared part (bt_inquiry.cpp), which hands the devices out, lets
// the tests replace the backend (setInquiryStarter) and words the problems.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bt_search.h"
#include "platform/test_support.h"

// Starts the search of the backend GNSSLINK_BLUETOOTH names; nullptr when it
// cannot start (it said why) or was stopped. In each system's search file.
std::unique_ptr<InquirySource> beginInquiryFromSetting();

// The devices, handed out in this order.
std::unique_ptr<InquirySource> listedDevices(std::vector<FoundDevice> devices);
// The devices in address order.
std::unique_ptr<InquirySource> devicesInAddressOrder(std::vector<FoundDevice> devices);

// An entry of an emulated neighbourhood is named by its device's address:
// twelve upper-case hex digits. False for any other name.
bool emulatedDeviceAddress(std::string_view name, uint64_t* address);

// A warning of the device search, in the Bluetooth subsystem.
void reportSearchProblem(const std::string& why);
