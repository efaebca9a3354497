// SPDX-License-Identifier: BSD-2-Clause
// The bluez backend's pieces that need no radio: addresses in BlueZ's forms,
// the Serial Port channel in an SDP answer, and kernel RFCOMM sockets on a
// machine without Bluetooth (or without an adapter), which must fail
// promptly so that a link goes through its failure path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "fakes/link_fixture.h"
#include "links/supervisor.h"
#include "platform/bluetooth_backend.h"
#include "platform/bluez_util.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/sdp_channel.h"
#include "platform/test_support.h"
#include "receive_status_print.h"

namespace {

// Checks address conversion between text, number and byte array, the search for an RFCOMM channel
// in SDP bytes, and kernel sockets whose peer cannot be reached. The SDP answers are built by
// nested helpers: uuid16 and attribute make elements, sequence puts a length in front, and
// serialPortRecord combines them into one record. The KernelRfcomm tests change the environment,
// the chosen backend and the clock scale, which outlive a test unless its TearDown puts them back.
TEST(BluezAddress, TextParsesOnlyAsSixPairsOfHexDigits) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        uint64_t address;
    } cases[] = {
        {"upper case", "00:11:22:33:44:55", true, 0x001122334455ull},
        {"lower case", "aa:bb:cc:dd:ee:ff", true, 0xAABBCCDDEEFFull},
        {"mixed", "0A:b0:C1:d2:E3:f4", true, 0x0AB0C1D2E3F4ull},
        {"empty", "", false, 0},
        {"one pair short", "00:11:22:33:44", false, 0},
        {"a digit too many", "00:11:22:33:44:556", false, 0},
        {"dashes", "00-11-22-33-44-55", false, 0},
        {"no separators", "001122334455", false, 0},
        {"not hex", "00:11:22:33:44:5G", false, 0},
        {"colon in a pair", "00:11:22:3:344:55", false, 0},
        {"space", "00:11:22:33:44: 5", false, 0},
    };
    // "colon in a pair" and "space" have the right length of 17 and five colons, so they fail only
    // if the parser looks at every position.
    for (const Case& c : cases) {
        // A mark that no case expects as an address: it must still be there after a refused text.
        uint64_t address = 0xDEAD;
        EXPECT_EQ(parseBtAddressText(c.text, &address), c.ok) << c.what;
        EXPECT_EQ(address, c.ok ? c.address : 0xDEADu) << c.what << (c.ok ? "" : ": left as it was");
    }
}

TEST(BluezAddress, BdaddrHoldsTheLeastSignificantByteFirst) {
    uint8_t bytes[6] = {};
    btAddressToBdaddr(0x001122334455ull, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
    btAddressToBdaddr(0xFFFF0A0B0C0D0E0Full, bytes);  // bits above 48 do not belong to the address
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
    // The leading zero byte must still be printed as a pair.
    EXPECT_EQ(btAddressText(0x00A0C0FF0102ull), "00:A0:C0:FF:01:02");
    uint64_t back = 0;
    ASSERT_TRUE(parseBtAddressText(btAddressText(0x12AB34CD56EFull), &back));
    EXPECT_EQ(back, 0x12AB34CD56EFull);
}

// SDP data elements of a search-attribute answer.
using Bytes = std::vector<uint8_t>;

// 0x35 opens a sequence whose length is the one byte that follows, so contents may hold at most
// 255 bytes. The largest answer here, two records, stays well below that.
Bytes sequence(const Bytes& contents) {
    Bytes out{0x35, static_cast<uint8_t>(contents.size())};
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// An attribute is two neighbouring elements, the 16-bit id with its high byte first and then the
// value.
Bytes attribute(uint16_t id, const Bytes& value) {
    return join({{0x09, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}, value});
}
Bytes uuid16(uint16_t uuid) { return {0x19, static_cast<uint8_t>(uuid >> 8), static_cast<uint8_t>(uuid)}; }

// A Serial Port record; with a channel it offers RFCOMM on it, without one
// only L2CAP.
Bytes serialPortRecord(uint32_t handle, int channel) {
    // Gives 35 03 19 01 00, the L2CAP entry that both kinds of record carry.
    Bytes protocols = sequence(uuid16(0x0100));
    if (channel >= 0) {
        // Channel 3 adds 35 05 19 00 03 08 03, an RFCOMM entry whose last byte is the channel.
        protocols = join({protocols, sequence(join({uuid16(0x0003), {0x08, static_cast<uint8_t>(channel)}}))});
    }
    return sequence(join({
        attribute(0x0000, {0x0A, static_cast<uint8_t>(handle >> 24), static_cast<uint8_t>(handle >> 16),
                           static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle)}),
        attribute(0x0001, sequence(uuid16(0x1101))),
        attribute(0x0004, sequence(protocols)),
    }));
}

TEST(SdpAnswer, TheChannelIsThatOfTheFirstRecordOfferingRfcomm) {
    const Bytes one = serialPortRecord(0x10000, 3);
    const Bytes noRfcomm = serialPortRecord(0x10001, -1);
    const Bytes second = serialPortRecord(0x10002, 5);
    // The whole answer is 37 bytes. Cutting 4 ends it inside the RFCOMM entry while the length
    // bytes still promise the full size, so the parser must compare lengths with what is there.
    const Bytes whole = sequence(one);
    struct Case {
        const char* what;
        Bytes bytes;
        int channel;
    } cases[] = {
        {"one record", sequence(one), 3},
        {"first record without RFCOMM", sequence(join({noRfcomm, second})), 5},
        {"two with RFCOMM", sequence(join({second, one})), 5},
        {"no records", sequence({}), -1},
        {"only a record without RFCOMM", sequence(noRfcomm), -1},
        {"channel 0", sequence(serialPortRecord(1, 0)), -1},
        {"channel 31", sequence(serialPortRecord(1, 31)), -1},
        {"channel 30", sequence(serialPortRecord(1, 30)), 30},
        {"cut in the record", Bytes(whole.begin(), whole.end() - 4), -1},
        {"outer length past the end", join({{0x35, 0x7F}, one}), -1},
        {"not a sequence", join({{0x08, 0x03}, one}), -1},
        {"nothing", {}, -1},
    };
    // Channels 1 to 30 are valid, hence the cases at 0, 30 and 31. With two usable records channel
    // 5 stands before 3, which shows that position decides and not the lower number.
    for (const Case& c : cases) {
        EXPECT_EQ(serialPortChannelFromAttributeLists(c.bytes.data(), c.bytes.size()), c.channel) << c.what;
    }
}

// The real bluez backend, with the platform clock's time-outs shortened.
class KernelRfcomm : public LinkFixture {
protected:
    // The base fixture is set up first and torn down last, so the changes made here lie inside its
    // own. The variable has to be set before the backend is chosen.
    void SetUp() override {
        LinkFixture::SetUp();
        setRfcommFactory(nullptr);
        setenv("GNSSLINK_BLUETOOTH", "bluez", 1);
        chooseBluetoothBackend();
        setRealClockScale(0.05);
    }
    void TearDown() override {
        setRealClockScale(1.0);
        unsetenv("GNSSLINK_BLUETOOTH");
        chooseBluetoothBackend();
        LinkFixture::TearDown();
    }
};

// Measured with steady_clock, so the shortened library clock does not loosen this limit.
constexpr auto kPrompt = std::chrono::seconds(10);

TEST_F(KernelRfcomm, WithoutARadioCreateOrConnectFailsPromptly) {
    auto start = std::chrono::steady_clock::now();
    // Both outcomes are accepted: a machine without Bluetooth may give no socket at all, and then
    // only the receive check at the end applies.
    SocketHandle socket = socketCreate();
    if (socket != kNoSocket) {
        // A kernel with Bluetooth: nothing answers at this address.
        EXPECT_FALSE(socketConnect(socket, 0x00A0B0C0D0E0ull));
        char byte = 'x';
        EXPECT_EQ(socketSend(socket, &byte, 1), -1);
        int waiting = 0;
        socketBytesWaiting(socket, &waiting);
        EXPECT_EQ(waiting, 0);
        socketClose(socket);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
    // socket now holds either a closed handle or kNoSocket; a receive must report failure for
    // both.
    char byte = 0;
    EXPECT_EQ(socketRecv(socket, &byte, 1).status, ReceiveStatus::Failed)
        << "a closed or never made socket";
}

TEST_F(KernelRfcomm, ALinkThatCannotConnectIsLostAndHoldsNoSocket) {
    SupervisorState supervisor;
    startSupervisorWork(supervisor);
    baseLink.btAddress = 0x00A0B0C0D0E0ull;
    setLinkState(baseLink, BtConnect);
    auto start = std::chrono::steady_clock::now();
    // A single round has to take the link from BtConnect through the failed connect to BtLost,
    // since no second one is run.
    supervisorRound(supervisor);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
    EXPECT_EQ(linkState(baseLink), BtLost);
    EXPECT_EQ(baseLink.socket.load(), kNoSocket);
}

}  // namespace
