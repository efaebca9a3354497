// SPDX-License-Identifier: BSD-2-Clause
// Bluetooth device search on Windows: the stack's inquiry (bth_api.h) or the
// entries of the emulated neighbourhood, in address order; bt_inquiry.cpp
// hands them out.
#include "platform/bt_search.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/bluez_util.h"
#include "platform/bt_inquiry.h"
#include "platform/threads.h"
#include "platform/utf.h"
#include "platform/win32/bluetooth_choice.h"
#include "platform/win32/bth_api.h"
#include "platform/win32/text_win.h"

namespace {

// The first line of the entry's name file, when there is one.
void readDeviceName(const std::string& nameFile, FoundDevice* device) {
    HANDLE file = CreateFileW(widePath(nameFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char bytes[512];
    DWORD got = 0;
    BOOL read = ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    if (!read) return;
    std::string line(bytes, got);
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.empty()) return;
    device->hasName = true;
    device->name = utf8ToUtf16(line);
}

std::unique_ptr<InquirySource> beginEmulated(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(widePath(base + "*.tcp").c_str(), &found);
    std::vector<FoundDevice> devices;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            reportSearchProblem(folder + " cannot be read: " + errorText(error));
            return nullptr;
        }
    } else {
        do {
            FoundDevice device;
            std::string name = utf8Of(found.cFileName);
            if (!emulatedAddressOf(name, &device.address)) continue;
            readDeviceName(base + name.substr(0, 12) + ".name", &device);
            devices.push_back(std::move(device));
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return devicesInAddressOrder(std::move(devices));
}

// The stack's inquiry runs inside the lookup call, which nothing can cut
// short; a stop that came meanwhile abandons its result.
std::unique_ptr<InquirySource> beginWinsock() {
    std::vector<FoundDevice> devices;
    std::string error;
    if (!inquireBthDevices(&devices, &error)) {
        reportSearchProblem(error);
        return nullptr;
    }
    if (stopRequested()) return nullptr;
    return listedDevices(std::move(devices));
}

}  // namespace

std::unique_ptr<InquirySource> beginInquiryFromSetting() {
    WindowsBluetoothChoice choice = windowsBluetooth();
    switch (choice.kind) {
        case WindowsBluetooth::EmulatedTcp:
            return beginEmulated(choice.folder);
        case WindowsBluetooth::Winsock:
            return beginWinsock();
        case WindowsBluetooth::None:
            break;
    }
    reportSearchProblem("GNSSLINK_BLUETOOTH=" + choice.setting + " names no backend");
    return nullptr;
}
