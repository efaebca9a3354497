// SPDX-License-Identifier: BSD-2-Clause
#include "links/pairing_file.h"

#include <cstdint>
#include <string>

#include "links/link_table.h"
#include "platform/diagnostics.h"
#include "platform/files.h"

namespace {

// Field offsets: base address, rover address, base and rover cable flags,
// base and rover names.
constexpr int kAddressOffset[2] = {0, 8};
// The flags take 4 bytes each, 16 to 19 and 20 to 23, directly after the two 8-byte addresses.
constexpr int kCableOffset[2] = {16, 20};
// A name is 12 units of 2 bytes, 24 in all, so the rover's runs from 48 to 71 and ends the 72-byte
// record.
constexpr int kNameOffset[2] = {24, 48};

using Record = uint8_t[kPairingFileBytes];

void putLittleEndian(uint8_t* at, uint64_t value, int bytes) {
    // Shifting keeps the file's byte order independent of the processor: 0x0102 in 2 bytes is
    // written as 02, then 01.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittleEndian(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    // Widened before the shift, since shifting a 32-bit int by 32 or more, as an 8-byte address
    // needs, is undefined.
    for (int i = 0; i < bytes; ++i) value |= uint64_t(at[i]) << (8 * i);
    return value;
}

ReceiverLink& linkNumber(int index) { return index == 0 ? baseLink : roverLink; }

void recordFromLinks(Record record) {
    for (int l = 0; l < 2; ++l) {
        const ReceiverLink& link = linkNumber(l);
        putLittleEndian(record + kAddressOffset[l], link.btAddress, 8);
        putLittleEndian(record + kCableOffset[l], static_cast<uint32_t>(link.onCable.load()), 4);
        for (int u = 0; u < kDisplayNameUnits; ++u) {
            putLittleEndian(record + kNameOffset[l] + 2 * u, link.displayName[u], 2);
        }
    }
}

void linksFromRecord(const Record record) {
    for (int l = 0; l < 2; ++l) {
        ReceiverLink& link = linkNumber(l);
        link.btAddress = getLittleEndian(record + kAddressOffset[l], 8);
        link.onCable = static_cast<int32_t>(getLittleEndian(record + kCableOffset[l], 4));
        for (int u = 0; u < kDisplayNameUnits; ++u) {
            link.displayName[u] = static_cast<char16_t>(getLittleEndian(record + kNameOffset[l] + 2 * u, 2));
        }
        // A name never exceeds 11 characters.
        link.displayName[kDisplayNameUnits - 1] = 0;
    }
}

void deriveState(ReceiverLink& link) {
    // Cable wins when a link has both the flag and an address; a link with neither keeps the state
    // it had.
    if (link.onCable) {
        setLinkState(link, CableProbe);
    } else if (link.btAddress) {
        setLinkState(link, BtConnect);
    }
}

void reportWrongSize(int64_t size) {
    // A negative size gives no length to compare, so it is not reported as a wrong one.
    if (size == kPairingFileBytes || size < 0) return;
    logEvent(LogLevel::Warning, "links",
             std::string("the pairing file ") + kPairingFilePath + " has " + std::to_string(size) + " bytes, not " +
                 std::to_string(kPairingFileBytes) +
                 (size < kPairingFileBytes ? ": its bytes replace the record's from the start, the rest is kept"
                                           : ": the bytes past the record are ignored"));
}

}  // namespace

void readPairingFile() {
    FileHandle file = fileOpenExisting(kPairingFilePath);
    if (file == kNoFile) {
        baseLink.displayName[0] = 0;
        roverLink.displayName[0] = 0;
        return;
    }
    // The file's bytes replace the record's from its start: a short file
    // leaves the rest of the fields, and the rest of a field it cuts, as they
    // were.
    reportWrongSize(fileSize(file));
    Record record;
    // Filled from the links first, because a short file would otherwise pass uninitialised bytes
    // on to them. With a 20-byte file both addresses and the base's cable flag are replaced, while
    // the rover's flag and both names stay.
    recordFromLinks(record);
    int got = 0;
    // A read may return less than asked, so reading goes on until the record is full. End of file
    // and a read error both end the loop, and what came before is still applied.
    while (got < kPairingFileBytes) {
        int n = fileRead(file, record + got, kPairingFileBytes - got);
        if (n <= 0) break;
        got += n;
    }
    fileClose(file);
    linksFromRecord(record);
    deriveState(baseLink);
    deriveState(roverLink);
}

bool writePairingFile() {
    Record record;
    recordFromLinks(record);
    FileHandle file = fileCreateAlways(kPairingFilePath);
    if (file == kNoFile) return false;
    bool written = fileWrite(file, record, kPairingFileBytes) == kPairingFileBytes;
    // fileClose stands first so that the file is closed after a failed or short write too; success
    // needs both.
    return fileClose(file) && written;
}
