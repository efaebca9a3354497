// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the pairing-file reader: any file of up to 200 bytes
// in place of "btaddrs" on a scratch storage card of this process. Both
// links must come out within their bounds (a terminated name, a state the
// file can give), and what was read must write and read back to the same
// link records.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "links/pairing_file.h"

namespace {

constexpr const char* kFuzzTarget = "pairing file fuzz";

struct LinkFields {
    uint64_t btAddress;
    int32_t onCable;
    char16_t displayName[kDisplayNameUnits];
    int32_t state;
};

LinkFields fieldsOf(const ReceiverLink& link) {
    LinkFields fields{link.btAddress, link.onCable, {}, link.state};
    std::memcpy(fields.displayName, link.displayName, sizeof fields.displayName);
    return fields;
}

bool same(const LinkFields& a, const LinkFields& b) {
    return a.btAddress == b.btAddress && a.onCable == b.onCable && a.state == b.state &&
           std::memcmp(a.displayName, b.displayName, sizeof a.displayName) == 0;
}

void checkBounds(const ReceiverLink& link) {
    bool terminated = false;
    for (char16_t unit : link.displayName) terminated = terminated || unit == 0;
    FUZZ_CHECK(terminated, "display name not terminated");
    const LinkState state = linkState(link);
    FUZZ_CHECK(state == Unassigned || state == BtConnect || state == CableProbe, "a state no file gives");
    FUZZ_CHECK(state != BtConnect || (link.onCable == 0 && link.btAddress != 0), "BtConnect without a device");
    FUZZ_CHECK(state != CableProbe || link.onCable != 0, "a cable state without the cable");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useOwnScratchCard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = cardFile("btaddrs");
    writeHostFile(path, std::string_view(reinterpret_cast<const char*>(data), size > 200 ? 200 : size));
    resetLinkTable();
    readPairingFile();
    checkBounds(baseLink);
    checkBounds(roverLink);
    const LinkFields base = fieldsOf(baseLink), rover = fieldsOf(roverLink);
    FUZZ_CHECK(writePairingFile(), "the pairing file could not be written back");
    resetLinkTable();
    readPairingFile();
    FUZZ_CHECK(same(fieldsOf(baseLink), base) && same(fieldsOf(roverLink), rover),
               "the links changed in a round trip through the file");
    resetLinkTable();
    return 0;
}
