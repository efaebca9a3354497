// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the read path: BRead on Bluetooth and RRead on the
// cable, with status-line completion from the link, caller buffers of 1 to
// 1200 bytes and one to three reads in a row. The input chooses the
// transport, the box's protocol, the buffer length and what the receiver
// sends when. Nothing is written past the caller's length; the result is 0
// or 1; with the short status line (no rewriting) the caller gets exactly
// the bytes that arrived, zeros behind them; and statusMatch stays 0 or 1.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_peer.h"
#include "fuzz_support.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"
#include "receiver/data_read.h"
#include "gnsslink/gnsslink.h"

namespace {

constexpr const char* kFuzzTarget = "data read fuzz";
constexpr uint64_t kBaseAddress = 0x001122334455ull;
constexpr int kGuard = 32;
constexpr char kGuardByte = '\x5A';

struct World {
    FakeRadio radio;
    FakeSerialPort serial;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useVirtualClock(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // the backends for the whole run
    FuzzInput input(data, size);
    const bool onCable = input.number(0, 1) == 1;
    const bool extended = input.number(0, 1) == 1;
    const int reads = input.number(1, 3);

    ReceiverLink& link = onCable ? roverLink : baseLink;
    std::shared_ptr<FakePeer> peer;
    if (onCable) {
        world->serial.peer = std::make_shared<FakePeer>();  // nothing left from the last input
        serialPort = world->serial.open();
        FUZZ_CHECK(serialPort.load() != kNoSerial, "the fake serial port did not open");
        world->serial.device->setTimeouts({0, 0, 500, 0, 0});
        peer = world->serial.peer;
        link.onCable = 1;
        setLinkState(link, CableOnline);
    } else {
        peer = world->radio.addDevice(kBaseAddress);
        link.btAddress = kBaseAddress;
        link.socket = world->radio.connectedSocket(kBaseAddress);
        setLinkState(link, BtOnline);
    }
    link.extendedBox = extended ? 1 : 0;
    link.lastReadTime = timeSeconds();

    std::string delivered;  // every byte the receiver sent, in order
    int64_t lastArrivalMs = 0;
    for (int r = 0; r < reads && !input.empty(); ++r) {
        const int length = input.number(1, 1200);
        const int delayMs = input.number(0, 3000);
        // No zero bytes, so that the end of what a read handed over shows.
        std::string bytes(input.bytes(static_cast<size_t>(input.number(0, 1500))));
        for (char& c : bytes) c = c == '\0' ? '\x01' : c;
        delivered += bytes;
        const int spreadMs = input.number(0, 20);
        // After what was sent before, so that arrival order is sending order.
        const int64_t at = std::max(nowMs() + delayMs, lastArrivalMs + 1);
        peer->deliverSpread(bytes, at, spreadMs);
        if (!bytes.empty()) lastArrivalMs = at + static_cast<int64_t>(bytes.size() - 1) * spreadMs;
        std::vector<char> buffer(static_cast<size_t>(length + kGuard), kGuardByte);
        int result = onCable ? RRead(buffer.data(), length) : BRead(buffer.data(), length);
        FUZZ_CHECK(result == 0 || result == 1, "a read returned neither 0 nor 1");
        for (int i = length; i < length + kGuard; ++i)
            FUZZ_CHECK(buffer[static_cast<size_t>(i)] == kGuardByte, "a read wrote past the caller's length");
        FUZZ_CHECK(link.statusMatch == 0 || link.statusMatch == 1, "statusMatch out of range");
        if (!extended && result == 1) {
            // No rewriting: bytes the receiver sent, in their order, then
            // zeros.
            std::string_view handed(buffer.data(), static_cast<size_t>(length));
            size_t got = handed.find('\0');
            if (got == std::string_view::npos) got = handed.size();
            FUZZ_CHECK(delivered.find(handed.substr(0, got)) != std::string::npos,
                       "a read handed over bytes the receiver did not send in that order");
            for (size_t i = got; i < handed.size(); ++i)
                FUZZ_CHECK(handed[i] == '\0', "no zeros behind the handed-over bytes");
        }
        if (result == 0) break;
    }
    resetLinkTable();
    world->radio.endpoints.clear();  // owned by the platform's table, which has closed them
    return 0;
}
