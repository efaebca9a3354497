// SPDX-License-Identifier: BSD-2-Clause
#include "links/pairing_file.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "fakes/scratch_card.h"
#include "links/link_table.h"
#include "links/test_support.h"

namespace {

// Runs readPairingFile and writePairingFile against a scratch card and checks what they do to the
// global baseLink and roverLink. The helpers le, name and record build the expected bytes by hand,
// so the 72-byte layout is stated here apart from the code under test. Read tests put a file on
// the card, call the reader, then compare the fields and the link states derived from them. The
// links outlive a test, so the fixture resets them on both sides of it.
const std::string kFolder = "Program Files/VarnelGPS";
const std::string kFile = kFolder + "/btaddrs";

// Puts the lowest byte first: le(0x0102, 2) gives 02 01. At most 8 bytes may be asked for, as a
// shift by 64 is undefined.
std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// Fills 12 UTF-16 units, 24 bytes, with zeros after the text and a cut after the twelfth unit. A
// text of 12 units therefore gets no terminator, which the eleven-unit case needs.
std::string name(const std::u16string& text) {
    std::string out;
    for (int i = 0; i < 12; ++i) out += le(i < int(text.size()) ? text[i] : 0, 2);
    return out;
}

// The addresses start at bytes 0 and 8, the cable flags at 16 and 20, the names at 24 and 48. A
// cut at 20 bytes thus keeps the base flag and loses the rover flag.
std::string record(uint64_t base, uint64_t rover, int32_t baseCable, int32_t roverCable,
                   const std::u16string& baseName, const std::u16string& roverName) {
    return le(base, 8) + le(rover, 8) + le(uint32_t(baseCable), 4) + le(uint32_t(roverCable), 4) +
           name(baseName) + name(roverName);
}

// Stops at the first zero unit, so stale units behind the terminator do not affect a comparison.
std::u16string nameOf(const ReceiverLink& link) { return std::u16string(link.displayName); }

class PairingFile : public ::testing::Test {
protected:
    // The reset gives the defaults that the short-file cases expect to survive: addresses and
    // flags 0, both names "0".
    void SetUp() override {
        resetLinkTable();
        card.makeFolder(kFolder);
    }
    void TearDown() override { resetLinkTable(); }
    ScratchCard card;
};

struct ReadCase {
    const char* what;
    std::string bytes;
    uint64_t baseAddress, roverAddress;
    int32_t baseCable, roverCable;
    std::u16string baseName, roverName;
    // A nonzero cable flag gives CableProbe whatever the address; otherwise a nonzero address
    // gives BtConnect, and two zeros give Unassigned.
    LinkState baseState, roverState;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class PairingFileRead : public PairingFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PairingFileRead, FillsTheLinksAndDerivesTheirStates) {
    const ReadCase& c = GetParam();
    // Empty bytes still make a file. That differs from no file at all: here the names stay "0",
    // there they become empty.
    card.writeFile(kFile, c.bytes);
    readPairingFile();
    EXPECT_EQ(baseLink.btAddress.load(), c.baseAddress);
    EXPECT_EQ(roverLink.btAddress.load(), c.roverAddress);
    EXPECT_EQ(baseLink.onCable.load(), c.baseCable);
    EXPECT_EQ(roverLink.onCable.load(), c.roverCable);
    EXPECT_EQ(nameOf(baseLink), c.baseName);
    EXPECT_EQ(nameOf(roverLink), c.roverName);
    EXPECT_EQ(linkState(baseLink), c.baseState);
    EXPECT_EQ(linkState(roverLink), c.roverState);
}

// Its six low bytes all differ, so a wrong byte order or offset yields another value.
const uint64_t kAddr = 0x001122334455ull;

INSTANTIATE_TEST_SUITE_P(
    Files, PairingFileRead,
    ::testing::Values(
        ReadCase{"all zero", std::string(72, '\0'), 0, 0, 0, 0, u"", u"", Unassigned, Unassigned},
        ReadCase{"bluetooth base, cable rover", record(kAddr, 0, 0, 1, u"GPS1", u"GPS2"), kAddr, 0, 0, 1,
                 u"GPS1", u"GPS2", BtConnect, CableProbe},
        ReadCase{"address stored little-endian",
                 std::string("\x55\x44\x33\x22\x11\x00\x00\x00", 8) + std::string(64, '\0'), kAddr, 0,
                 0, 0, u"", u"", BtConnect, Unassigned},
        ReadCase{"cable flag 2 is cable", record(0, 0, 2, 0, u"", u""), 0, 0, 2, 0, u"", u"",
                 CableProbe, Unassigned},
        ReadCase{"cable and address: cable, address kept", record(kAddr, 0, 1, 0, u"", u""), kAddr, 0, 1,
                 0, u"", u"", CableProbe, Unassigned},
        ReadCase{"only upper bits set still count", record(0, 0x0000000100000000ull, 0, 0, u"", u""), 0,
                 0x0000000100000000ull, 0, 0, u"", u"", Unassigned, BtConnect},
        ReadCase{"zero bytes: names stay \"0\"", "", 0, 0, 0, 0, u"0", u"0", Unassigned, Unassigned},
        ReadCase{"20 bytes: rover cable flag and names keep their values",
                 record(kAddr, 7, 1, 1, u"A", u"B").substr(0, 20), kAddr, 7, 1, 0, u"0", u"0", CableProbe,
                 BtConnect},
        ReadCase{"a cut field keeps its other bytes", std::string("\x01\x02\x03", 3), 0x030201, 0, 0, 0,
                 u"0", u"0", BtConnect, Unassigned},
        ReadCase{"twelve nonzero units read as eleven", record(0, 0, 0, 0, u"ABCDEFGHIJKL", u"x"), 0, 0,
                 0, 0, u"ABCDEFGHIJK", u"x", Unassigned, Unassigned},
        ReadCase{"bytes after the 72nd are ignored", record(0, kAddr, 0, 0, u"", u"R") + "garbage!!", 0,
                 kAddr, 0, 0, u"", u"R", Unassigned, BtConnect},
        ReadCase{"garbage loads as stored", std::string(72, '\xff'), ~0ull, ~0ull, -1, -1,
                 u"\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff", 
                 u"\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff\xffff", CableProbe,
                 CableProbe}),
    caseName<ReadCase>);

TEST_F(PairingFile, NoFileEmptiesTheNamesAndKeepsTheRest) {
    baseLink.btAddress = kAddr;
    // The rover has no cable flag, so deriving its state anew would turn this into Unassigned.
    setLinkState(roverLink, CableProbe);
    readPairingFile();
    EXPECT_EQ(nameOf(baseLink), u"");
    EXPECT_EQ(nameOf(roverLink), u"");
    EXPECT_EQ(baseLink.btAddress.load(), kAddr);
    // The address alone would derive BtConnect; Unassigned shows that no state is derived when
    // there is no file.
    EXPECT_EQ(linkState(baseLink), Unassigned);
    EXPECT_EQ(linkState(roverLink), CableProbe);
}

TEST_F(PairingFile, WritesSeventyTwoBytesThatReadBackTheSame) {
    roverLink.btAddress = kAddr;
    std::u16string rover = u"Rover\u00f1o";
    std::copy(rover.begin(), rover.end(), roverLink.displayName);
    // The copy brings no terminator, so the zero at index 7 ends the name.
    roverLink.displayName[rover.size()] = 0;
    baseLink.onCable = 1;
    baseLink.displayName[0] = 0;
    ASSERT_TRUE(writePairingFile());
    std::string bytes = card.readFile(kFile);
    ASSERT_EQ(bytes.size(), 72u);
    // Checked against fixed bytes because a layout error shared by writer and reader would pass
    // the round trip below.
    EXPECT_EQ(bytes.substr(0, 24), le(0, 8) + le(kAddr, 8) + le(1, 4) + le(0, 4));

    // Without this reset the values set above would pass even if the reader did nothing.
    resetLinkTable();
    readPairingFile();
    EXPECT_EQ(roverLink.btAddress.load(), kAddr);
    EXPECT_EQ(baseLink.onCable.load(), 1);
    EXPECT_EQ(nameOf(roverLink), rover);
    EXPECT_EQ(nameOf(baseLink), u"");
    EXPECT_EQ(linkState(baseLink), CableProbe);
    EXPECT_EQ(linkState(roverLink), BtConnect);
}

TEST_F(PairingFile, WritingWithoutTheFolderFailsAndLeavesNothing) {
    // The fixture's card does have the folder, so the test relies on this newer card taking its
    // place for the write.
    ScratchCard empty;  // no "Program Files" folder
    EXPECT_FALSE(writePairingFile());
    EXPECT_FALSE(empty.exists(kFile));
}

}  // namespace
