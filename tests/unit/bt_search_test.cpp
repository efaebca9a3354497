// SPDX-License-Identifier: BSD-2-Clause
// The device search of the platform layer on the emulated radio: which
// entries of the folder are devices, their order and their names.
#include "platform/bluetooth_backend.h"
#include "platform/bt_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "fakes/socket_box.h"

namespace {

// Runs device inquiries against a radio folder and compares what they report. SocketBox supplies
// the sockets that stand for devices, writeFile adds name files and entries that must be ignored,
// and inquire goes from begin through next to end. The last test uses settings under which no
// inquiry can start.
std::vector<FoundDevice> inquire() {
    std::vector<FoundDevice> found;
    BtInquiry* inquiry = btInquiryBegin();
    // This check does not return. After a failed begin the loop gets nullptr, btInquiryNext
    // answers false, and the list stays empty.
    EXPECT_NE(inquiry, nullptr);
    FoundDevice device;
    while (btInquiryNext(inquiry, &device)) found.push_back(device);
    btInquiryEnd(inquiry);
    return found;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before an inquiry reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BtSearch, DevicesComeInAddressOrderWithTheFirstLineOfTheirNameFile) {
    // Given out of order, so that the expected order can only come from sorting.
    SocketBox box({0x00A0000000FFull, 0x001122334455ull, 0x0011223344AAull});
    // The CR before the line end must go as well as the second line. The next file has no line end
    // at all and still gives a name.
    writeFile(box.folder() + "/001122334455.name", "GPS Base\r\nsegunda línea\n");
    writeFile(box.folder() + "/0011223344AA.name", "Receptor ñandú");
    auto found = inquire();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].address, 0x001122334455ull);
    EXPECT_EQ(found[0].name, u"GPS Base");
    EXPECT_EQ(found[1].address, 0x0011223344AAull);
    EXPECT_EQ(found[1].name, u"Receptor ñandú");
    EXPECT_TRUE(found[1].hasName);
    EXPECT_EQ(found[2].address, 0x00A0000000FFull);
    EXPECT_FALSE(found[2].hasName) << "no name file";
}

TEST(BtSearch, OnlySocketsNamedByTwelveUpperCaseDigitsAreDevices) {
    SocketBox box({0x000000000001ull});
    writeFile(box.folder() + "/000000000002", "a plain file is no device");
    writeFile(box.folder() + "/000000000003.name", "a name without a device");
    writeFile(box.folder() + "/00000000000a", "");
    writeFile(box.folder() + "/00000000004", "");
    writeFile(box.folder() + "/000000000001.name", "\n");
    auto found = inquire();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, 1u);
    EXPECT_FALSE(found[0].hasName) << "an empty first line is no name";
}

TEST(BtSearch, AMalformedNameIsReadWithReplacementCharacters) {
    SocketBox box({0x000000000001ull});
    // 0xFF never occurs in UTF-8 and 0xC3 starts a pair that the end of the file cuts off; each
    // becomes one replacement character.
    writeFile(box.folder() + "/000000000001.name", "GPS\xff\xc3");
    auto found = inquire();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, u"GPS\uFFFD\uFFFD");
}

TEST(BtSearch, AnInquiryThatCannotStartSaysWhy) {
    struct Case {
        const char* setting;
        const char* said;
    } cases[] = {
        {"bluez", "no system D-Bus"},
        {"emulated:/nonexistent/gnsslink-radio", "is not a folder"},
        {"radio", "names no backend"},
    };
    // BlueZ is asked on a system bus that is not there.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/gnsslink-system-bus", 1);
    for (const Case& c : cases) {
        setenv("GNSSLINK_BLUETOOTH", c.setting, 1);
        // Capturing starts before the choice, so the message is found whether choosing or
        // beginning writes it.
        testing::internal::CaptureStderr();
        chooseBluetoothBackend();
        EXPECT_EQ(btInquiryBegin(), nullptr) << c.setting;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    FoundDevice device;
    // nullptr is what a failed begin returns, so next and end must both accept it.
    EXPECT_FALSE(btInquiryNext(nullptr, &device));
    btInquiryEnd(nullptr);
}

}  // namespace
