// SPDX-License-Identifier: BSD-2-Clause
// The device search (dialog 102) and the device configuration (dialog 103),
// driven headless: radio pairs and pictures, labels, apply and save, the
// search on the emulated radio, assignments, and a search that outlives its
// dialog.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_config.h"
#include "devices/device_search.h"
#include "fakes/scratch_card.h"
#include "fakes/socket_box.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "links/supervisor.h"
#include "platform/bluetooth_backend.h"
#include "platform/bt_search.h"
#include "platform/clock.h"
#include "platform/rfcomm.h"
#include "platform/test_support.h"
#include "platform/ui/headless_driver.h"

namespace {

constexpr uint64_t kGps1 = 0x001122334455ull;
constexpr uint64_t kGps2 = 0x0011223344AAull;
// The path is relative to the root of the scratch card. SetUp makes the folder but not the file,
// so a test can take the file's absence as proof that nothing was saved.
const std::string kPairingFile = "Program Files/VarnelGPS/btaddrs";

// The whole array is cleared first so that a shorter name leaves no tail of a longer one behind.
// The copy itself checks no bound: callers must pass names that fit with at least one unit to
// spare, because readers stop at the first null.
void setName(ReceiverLink& link, std::u16string_view name) {
    std::fill(std::begin(link.displayName), std::end(link.displayName), u'\0');
    std::copy(name.begin(), name.end(), link.displayName);
}

std::u16string nameOf(const ReceiverLink& link) { return link.displayName; }

// One link's half of dialog 103: its radio pair and its two pictures.
struct LinkHalf {
    // These are control ids of the dialog, not states, so one checking function can serve both the
    // base and the rover.
    int bluetoothButton, cableButton, bluetoothPicture, cablePicture;
};
constexpr LinkHalf kBaseHalf{kBaseBluetoothButton, kBaseCableButton, kBaseBluetoothPicture, kBaseCablePicture};
constexpr LinkHalf kRoverHalf{kRoverBluetoothButton, kRoverCableButton, kRoverBluetoothPicture,
                              kRoverCablePicture};
enum Medium { Bluetooth, Cable };

// The half shows the medium: its radio button alone checked, its picture
// alone shown.
void expectMedium(HWND d, const LinkHalf& half, Medium medium) {
    // All four controls are checked, not just the ones expected to be on, so a half with both
    // radio buttons checked or both pictures hidden fails as well.
    bool cable = medium == Cable;
    EXPECT_EQ(isChecked(d, half.cableButton), cable);
    EXPECT_EQ(isChecked(d, half.bluetoothButton), !cable);
    EXPECT_EQ(isControlShown(d, half.cablePicture), cable);
    EXPECT_EQ(isControlShown(d, half.bluetoothPicture), !cable);
}

// The 72 bytes the links should have been saved as.
std::string pairingBytes(uint64_t base, uint64_t rover, int baseCable, int roverCable,
                         std::u16string_view baseName, std::u16string_view roverName) {
    std::string out;
    // Writes the low bytes of the value first, whatever the byte order of the host. For example
    // put(0x0011223344AA, 8) appends AA 44 33 22 11 00 00 00.
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    };
    put(base, 8);
    put(rover, 8);
    put(static_cast<uint32_t>(baseCable), 4);
    put(static_cast<uint32_t>(roverCable), 4);
    // Each name takes a fixed 12 units of two bytes, filled up with zeros: u"GPS1" gives 8 bytes
    // of text and 16 of zero. With the fields above this adds up to 8 + 8 + 4 + 4 + 24 + 24 = 72
    // bytes.
    for (std::u16string_view name : {baseName, roverName})
        for (size_t u = 0; u < 12; ++u) put(u < name.size() ? name[u] : 0, 2);
    return out;
}

class DeviceDialogs : public ::testing::Test {
protected:
    // The links are globals shared by all tests, so each test starts from a reset table with both
    // names blanked. The virtual clock keeps the timing independent of the machine until a derived
    // fixture switches to the real one.
    void SetUp() override {
        useVirtualClock(0);
        resetLinkTable();
        setName(baseLink, u"");
        setName(roverLink, u"");
        card.makeFolder("Program Files/VarnelGPS");
    }
    // Searches must have ended before anything else is undone: a worker still running could
    // otherwise write to the link table after its reset or draw on a starter that has been
    // replaced. The driver is detached here because it is a member and is destroyed right after
    // this.
    void TearDown() override {
        finishDeviceSearches();
        setInquiryStarter(nullptr);
        detachHeadlessDriver();
        resetLinkTable();
        useRealClock();
    }

    // Runs selectDevices with handlers for dialog 103 (and 102).
    int showConfig(std::function<void(HWND)> config, std::function<void(HWND)> search = nullptr) {
        driver.onDialog[103] = std::move(config);
        // Without a search handler the entry for dialog 102 stays as it was, so tests that do not
        // open the search need not supply one.
        if (search) driver.onDialog[102] = std::move(search);
        attachHeadlessDriver(driver);
        // The handler runs while this call is in progress, and the call returns once the dialog
        // has ended. Checks on the links and the saved file therefore belong after it, checks on
        // controls inside the handler.
        return selectDevices(nullptr);
    }
    // Runs the search dialog on its own.
    int showSearch(std::function<void(HWND)> search) {
        driver.onDialog[102] = std::move(search);
        attachHeadlessDriver(driver);
        return runDialog(102, nullptr, searchDialogProc);
    }
    // Presses "Actualizar" and waits for the search to end.
    static void search(HWND d) {
        // A failed ASSERT leaves just this helper, not the handler that called it, so the handler
        // would go on with an empty list.
        ASSERT_TRUE(clickControl(d, kRefreshButton));
        // Callers read the list directly after this, which works because the search has ended and
        // its rows are in place by then.
        finishDeviceSearches();
    }

    // Both live as long as the test object, so a file or a handler set in one test is not seen by
    // the next.
    ScratchCard card;
    HeadlessDriver driver;
};

// ---- dialog 103 ----

TEST_F(DeviceDialogs, UnassignedLinksShowBluetoothAndSinAsignar) {
    int result = showConfig([](HWND d) {
        EXPECT_EQ(dialogShellFlags(d), 0x2Du);
        EXPECT_EQ(controlText(d, kBaseLabel), u"Sin asignar");
        EXPECT_EQ(controlText(d, kRoverLabel), u"Sin asignar");
        expectMedium(d, kBaseHalf, Bluetooth);
        expectMedium(d, kRoverHalf, Bluetooth);
        EXPECT_EQ(controlText(d, 1022), u"v1.8");
        closeWindow(d);
    });
    EXPECT_EQ(result, 0);
}

// Covers the choice of label: a stored name is shown as it is, and without one the text depends on
// the medium, "Sin nombre" for the cable and "Sin asignar" for Bluetooth.
TEST_F(DeviceDialogs, ACableLinkWithoutANameShowsCableAndSinNombre) {
    baseLink.onCable = 1;
    setLinkState(baseLink, CableProbe);
    roverLink.btAddress = kGps2;
    setName(roverLink, u"GPS2");
    setLinkState(roverLink, BtOnline);
    showConfig([](HWND d) {
        expectMedium(d, kBaseHalf, Cable);
        expectMedium(d, kRoverHalf, Bluetooth);
        EXPECT_EQ(controlText(d, kBaseLabel), u"Sin nombre");
        EXPECT_EQ(controlText(d, kRoverLabel), u"GPS2");
        closeWindow(d);
    });
}

// Taking the cable for one link pushes the other back to Bluetooth, and the labels follow at once
// because neither link has a name. These are pending choices in the dialog; the links themselves
// are checked after done.
TEST_F(DeviceDialogs, OnlyOneLinkCanBeOnCable) {
    roverLink.onCable = 1;
    setLinkState(roverLink, CableOnline);
    showConfig([](HWND d) {
        ASSERT_TRUE(clickControl(d, kBaseCableButton));
        expectMedium(d, kBaseHalf, Cable);
        {
            SCOPED_TRACE("the rover leaves the cable");
            expectMedium(d, kRoverHalf, Bluetooth);
        }
        EXPECT_EQ(controlText(d, kBaseLabel), u"Sin nombre");
        EXPECT_EQ(controlText(d, kRoverLabel), u"Sin asignar");

        ASSERT_TRUE(clickControl(d, kRoverCableButton));
        expectMedium(d, kBaseHalf, Bluetooth);
        expectMedium(d, kRoverHalf, Cable);
        EXPECT_EQ(controlText(d, kBaseLabel), u"Sin asignar");
        EXPECT_EQ(controlText(d, kRoverLabel), u"Sin nombre");

        // Ending with the base on the cable, when the rover held it at the start, makes done apply
        // a change to both links: the base goes from 0 to 1 and is probed, the rover from 1 to 0
        // and loses its state.
        ASSERT_TRUE(clickControl(d, kBaseCableButton));
        ASSERT_TRUE(pressDone(d));
    });
    EXPECT_EQ(baseLink.onCable.load(), 1);
    EXPECT_EQ(linkState(baseLink), CableProbe);
    EXPECT_EQ(roverLink.onCable.load(), 0) << "taken off the cable";
    EXPECT_EQ(linkState(roverLink), Unassigned) << "no name on Bluetooth";
    // With no addresses and no names, the one byte that is not zero is byte 16, the lowest byte of
    // the base's cable flag.
    EXPECT_EQ(card.readFile(kPairingFile), pairingBytes(0, 0, 1, 0, u"", u""));
}

TEST_F(DeviceDialogs, ABluetoothNameFollowsTheRadioButtons) {
    baseLink.btAddress = kGps1;
    setName(baseLink, u"GPS1");
    setLinkState(baseLink, BtOnline);
    showConfig([](HWND d) {
        clickControl(d, kBaseCableButton);
        EXPECT_EQ(controlText(d, kBaseLabel), u"GPS1") << "a named link keeps its label";
        clickControl(d, kBaseBluetoothButton);
        EXPECT_EQ(controlText(d, kBaseLabel), u"GPS1");
        closeWindow(d);
    });
}

struct DoneCase {
    // Becomes part of the test's name, so it must hold letters and digits without spaces and be
    // unique in the table.
    const char* what;
    int32_t onCable;
    LinkState state;
    const char16_t* name;
    int click;  // the base button pressed before done, 0 for none
    int32_t expectedOnCable;
    LinkState expectedState;
};

class DoneButton : public DeviceDialogs, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(DoneButton, AppliesTheChoiceAndSavesTheLinks) {
    const DoneCase& c = GetParam();
    // An unnamed link gets no address, so the cases without a name describe a link to which
    // nothing was ever assigned.
    baseLink.btAddress = c.name[0] ? kGps1 : 0;
    baseLink.onCable = c.onCable;
    setName(baseLink, c.name);
    setLinkState(baseLink, c.state);
    showConfig([&](HWND d) {
        if (c.click) {
            ASSERT_TRUE(clickControl(d, c.click));
        }
        ASSERT_TRUE(pressDone(d));
        EXPECT_FALSE(dialogOpen(d));
    });
    EXPECT_EQ(baseLink.onCable.load(), c.expectedOnCable);
    EXPECT_EQ(linkState(baseLink), c.expectedState);
    EXPECT_EQ(card.readFile(kPairingFile),
              pairingBytes(baseLink.btAddress, 0, c.expectedOnCable, 0, c.name, u""));
    EXPECT_TRUE(shownMessageBoxes().empty());
}

// The state changes in two situations: an unnamed link on Bluetooth falls to Unassigned, and a
// link newly put on the cable goes to CableProbe. In the last case the flag drops from 1 to 0
// while the state stays CableOnline, since the link has a name.
INSTANTIATE_TEST_SUITE_P(
    DeviceDialogs, DoneButton,
    ::testing::Values(
        DoneCase{"BluetoothWithoutANameBecomesUnassigned", 0, BtLost, u"", 0, 0, Unassigned},
        DoneCase{"BluetoothWithANameKeepsItsState", 0, BtOnline, u"GPS1", 0, 0, BtOnline},
        DoneCase{"CableIsProbed", 0, BtOnline, u"GPS1", kBaseCableButton, 1, CableProbe},
        DoneCase{"CableAlreadyOnlineIsLeftAlone", 1, CableOnline, u"", 0, 1, CableOnline},
        DoneCase{"BluetoothForAnOnlineCableWithANameKeepsTheState", 1, CableOnline, u"GPS1",
                 kBaseBluetoothButton, 0, CableOnline}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(DeviceDialogs, DoneRewritesTheWholeFileEvenWithoutChanges) {
    // The old content is longer than the 72 bytes saved, so leftovers at the end would show if the
    // file were overwritten in place instead of being cut.
    card.writeFile(kPairingFile, std::string(100, 'x'));
    roverLink.btAddress = kGps2;
    setName(roverLink, u"GPS2");
    setLinkState(roverLink, BtConnect);
    showConfig([](HWND d) { pressDone(d); });
    EXPECT_EQ(card.readFile(kPairingFile), pairingBytes(0, kGps2, 0, 0, u"", u"GPS2"));
}

TEST_F(DeviceDialogs, ClosingTheWindowAppliesAndSavesNothing) {
    roverLink.onCable = 1;
    setLinkState(roverLink, CableProbe);
    showConfig([](HWND d) {
        // In the dialog this click also takes the rover off the cable, so the checks below cover
        // both a choice that was made and one that followed from it.
        clickControl(d, kBaseCableButton);
        closeWindow(d);
    });
    EXPECT_EQ(baseLink.onCable.load(), 0);
    EXPECT_EQ(roverLink.onCable.load(), 1);
    EXPECT_EQ(linkState(roverLink), CableProbe);
    EXPECT_FALSE(card.exists(kPairingFile));
}

TEST_F(DeviceDialogs, AFileThatCannotBeWrittenIsToldInSpanish) {
    // The save has to land on this card and not on the fixture's, whose folder exists and would
    // let the write succeed.
    ScratchCard emptyCard;  // no folder: the file cannot be created
    baseLink.onCable = 1;
    setLinkState(baseLink, CableOnline);
    int result = showConfig([](HWND d) { pressDone(d); });
    EXPECT_EQ(result, 0);
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ERROR");
    EXPECT_NE(boxes[0].text.find(u"No se pudo guardar"), std::u16string::npos);
    EXPECT_EQ(linkState(baseLink), CableOnline) << "the choices hold in memory";
}

TEST_F(DeviceDialogs, WithoutAFrontEndTheDialogClosesAtOnceAndSavesNothing) {
    // No driver is attached in this test, so the dialog has nobody to answer it. The variable is
    // removed again before the checks, because the environment is shared by the whole process.
    setenv("GNSSLINK_UI", "headless", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(selectDevices(nullptr), 0);
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("GNSSLINK_UI");
    EXPECT_NE(said.find("dialog 103 is closed at once"), std::string::npos) << said;
    EXPECT_FALSE(card.exists(kPairingFile));
}

// ---- dialog 102 ----

// A radio neighbourhood: devices with (or without) names.
struct Radio {
    // The addresses are needed to build the box before the constructor's body runs, which is why
    // the helper that extracts them is static and touches no member.
    explicit Radio(std::vector<std::pair<uint64_t, std::string>> devices) : box(addresses(devices)) {
        for (auto& [address, name] : devices) {
            // A device without a name file is still found by the search; it appears in the list as
            // "Desconocido".
            if (name.empty()) continue;
            char file[13];
            formatBtAddress(address, file);
            // The stream is a temporary, so the file is written out and closed at the end of this
            // statement, before a search can read it.
            std::ofstream(box.folder() + "/" + file + ".name") << name << "\n";
        }
    }
    static std::vector<uint64_t> addresses(const std::vector<std::pair<uint64_t, std::string>>& d) {
        std::vector<uint64_t> out;
        for (auto& entry : d) out.push_back(entry.first);
        return out;
    }
    SocketBox box;
};

TEST_F(DeviceDialogs, TheSearchDialogOpensEmptyAndIdle) {
    int result = showSearch([](HWND d) {
        EXPECT_EQ(dialogCaption(d), u"Búsqueda");
        EXPECT_EQ(dialogShellFlags(d), 0x2Du);
        // The global handle points to the dialog while it is open.
        EXPECT_EQ(searchDialogWindow.load(), d);
        EXPECT_TRUE(listItems(d, kDeviceList).empty());
        EXPECT_TRUE(isControlShown(d, kSearchIdlePicture));
        EXPECT_FALSE(isControlShown(d, kSearchBusyPicture));
        EXPECT_TRUE(isControlEnabled(d, kRefreshButton));
        pressDone(d);
    });
    EXPECT_EQ(result, IDOK);
    // Closing the window gives a different result from done, which lets a caller tell the two
    // apart. This also shows that the dialog can be opened a second time.
    EXPECT_EQ(showSearch([](HWND d) { closeWindow(d); }), 16);
}

TEST_F(DeviceDialogs, ASearchListsAtMostTenDevicesWithTheirLinks) {
    std::vector<std::pair<uint64_t, std::string>> devices;
    // Twelve devices are two more than the list takes, so GPS11 and GPS12 must be missing from
    // both the rows and the stored addresses.
    for (uint64_t i = 1; i <= 12; ++i) devices.push_back({0x00AA00000000ull + i, "GPS" + std::to_string(i)});
    devices[2].second = "";  // no name
    Radio radio(devices);
    baseLink.btAddress = 0x00AA00000002ull;
    roverLink.btAddress = 0x00AA00000004ull;
    showSearch([](HWND d) {
        search(d);
        EXPECT_EQ(listItems(d, kDeviceList),
                  (std::vector<std::u16string>{u"GPS1", u"GPS2 (Base)", u"Desconocido", u"GPS4 (Rover)",
                                               u"GPS5", u"GPS6", u"GPS7", u"GPS8", u"GPS9", u"GPS10"}));
        EXPECT_TRUE(isControlShown(d, kSearchIdlePicture));
        EXPECT_FALSE(isControlShown(d, kSearchBusyPicture));
        EXPECT_TRUE(isControlEnabled(d, kRefreshButton));
        pressDone(d);
    });
    ASSERT_EQ(discoveredCount.load(), 10);
    // The addresses are stored in the order of the rows, with the nameless device keeping its
    // place. Row 9 is 0x00AA00000001 + 9, which is 0x00AA0000000A.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(discoveredDevices[i].load(), 0x00AA00000001ull + i);
}

TEST_F(DeviceDialogs, WhileSearchingTheButtonIsOffAndThePictureBlinksRedFirst) {
    Radio radio({{kGps1, "GPS1"}});
    showSearch([](HWND d) {
        search(d);
        pressDone(d);
    });
    // The search is already over here. The order is read from the recorded changes, so the test
    // need not catch the dialog in the middle of a blink.
    std::vector<ControlChange> changes = controlChanges();
    // Gives the first recorded change of a control, or a default one if it was never touched. The
    // check of the busy picture's id below tells a real entry from that default.
    auto firstOf = [&](int control) {
        for (const ControlChange& c : changes)
            if (c.control == control) return c;
        return ControlChange{};
    };
    EXPECT_FALSE(firstOf(kRefreshButton).enabled) << "disabled first";
    EXPECT_EQ(firstOf(kSearchBusyPicture).control, kSearchBusyPicture);
    EXPECT_TRUE(firstOf(kSearchBusyPicture).shown) << "the red ring comes first";
    EXPECT_FALSE(firstOf(kSearchIdlePicture).shown);
    // This has to stop the test, as back() on an empty vector is undefined.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.back().control, kRefreshButton);
    EXPECT_TRUE(changes.back().enabled) << "enabled again at the end";
}

TEST_F(DeviceDialogs, BaseAndRoverAssignTheSelectedDevice) {
    Radio radio({{kGps1, "GPS1"}, {kGps2, "Receptor largo"}});
    showSearch([](HWND d) {
        search(d);
        // The rover is assigned first and from the second row, so a mix-up of links, rows or
        // message order would show in the checks below.
        selectItem(d, kDeviceList, 1);
        clickControl(d, kAssignRoverButton);
        selectItem(d, kDeviceList, 0);
        clickControl(d, kAssignBaseButton);
        pressDone(d);
    });
    EXPECT_EQ(baseLink.btAddress.load(), kGps1);
    EXPECT_EQ(linkState(baseLink), BtConnect);
    EXPECT_EQ(nameOf(baseLink), u"GPS1");
    EXPECT_EQ(roverLink.btAddress.load(), kGps2);
    EXPECT_EQ(roverLink.onCable.load(), 0);
    EXPECT_EQ(linkState(roverLink), BtConnect);
    // Eleven characters and a terminating null fill the 12 units a name has in the saved file.
    EXPECT_EQ(nameOf(roverLink), u"Receptor la") << "the first 11 characters";
    auto boxes = shownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Rover asignado correctamente.");
    EXPECT_EQ(boxes[0].caption, u"ROVER");
    EXPECT_EQ(boxes[1].text, u"Base asignada correctamente.");
    EXPECT_EQ(boxes[1].caption, u"BASE");
}

// One device cannot serve both links. The rover loses its address, name and state even though it
// was online on the cable at that moment.
TEST_F(DeviceDialogs, TakingTheOtherLinksDeviceLeavesItUnassigned) {
    Radio radio({{kGps1, "GPS1"}});
    roverLink.btAddress = kGps1;
    roverLink.onCable = 1;
    setName(roverLink, u"GPS1");
    setLinkState(roverLink, CableOnline);
    showSearch([](HWND d) {
        search(d);
        EXPECT_EQ(listItems(d, kDeviceList), std::vector<std::u16string>{u"GPS1 (Rover)"});
        selectItem(d, kDeviceList, 0);
        clickControl(d, kAssignBaseButton);
        pressDone(d);
    });
    EXPECT_EQ(baseLink.btAddress.load(), kGps1);
    // The name is taken from the row as displayed, suffix included: "GPS1 (Rover)" has 12
    // characters, and the closing bracket is the one that falls away.
    EXPECT_EQ(nameOf(baseLink), u"GPS1 (Rover") << "cut after the eleventh character";
    EXPECT_EQ(linkState(roverLink), Unassigned);
    EXPECT_EQ(roverLink.btAddress.load(), 0u);
    EXPECT_EQ(nameOf(roverLink), u"");
}

TEST_F(DeviceDialogs, LongNamesAreShortenedToTheListBuffersKeepingTheSuffix) {
    std::string sixty(60, 'N');
    Radio radio({{kGps1, sixty}, {kGps2, sixty}});
    roverLink.btAddress = kGps2;
    showSearch([](HWND d) {
        search(d);
        auto items = listItems(d, kDeviceList);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0], std::u16string(kListTextUnits - 1, u'N'));
        // The suffix " (Rover)" takes 8 units and is kept whole; the name gives way to it. One
        // more unit is set aside for the terminating null.
        EXPECT_EQ(items[1], std::u16string(kListTextUnits - 1 - 8, u'N') + u" (Rover)");
        selectItem(d, kDeviceList, 1);
        clickControl(d, kAssignBaseButton);
        pressDone(d);
    });
    EXPECT_EQ(nameOf(baseLink), std::u16string(11, u'N'));
}

TEST_F(DeviceDialogs, AnInquiryThatCannotStartShowsTheErrorLineOnly) {
    setenv("GNSSLINK_BLUETOOTH", "bluez", 1);
    // The backend is chosen from the environment at this call, so setting the variable alone would
    // change nothing. The same pair of steps at the end restores the usual backend for later
    // tests.
    chooseBluetoothBackend();
    // A count left from an earlier search must be reset by the failed one. Otherwise the error
    // line in row 0 could be taken for a device, and pressing Base on it would assign an old
    // address.
    discoveredCount = 3;
    testing::internal::CaptureStderr();
    showSearch([](HWND d) {
        search(d);
        EXPECT_EQ(listItems(d, kDeviceList),
                  std::vector<std::u16string>{u"Error al inicializar el bluetooth"});
        EXPECT_TRUE(isControlEnabled(d, kRefreshButton));
        selectItem(d, kDeviceList, 0);
        clickControl(d, kAssignBaseButton);
        pressDone(d);
    });
    testing::internal::GetCapturedStderr();
    unsetenv("GNSSLINK_BLUETOOTH");
    chooseBluetoothBackend();
    EXPECT_EQ(discoveredCount.load(), 0);
    EXPECT_EQ(linkState(baseLink), Unassigned);
    EXPECT_TRUE(shownMessageBoxes().empty());
}

TEST_F(DeviceDialogs, BaseOrRoverWithNothingSelectedDoesNothing) {
    Radio radio({{kGps1, "GPS1"}});
    showSearch([](HWND d) {
        search(d);
        clickControl(d, kAssignBaseButton);
        clickControl(d, kAssignRoverButton);
        pressDone(d);
    });
    EXPECT_EQ(discoveredCount.load(), 1);
    // The count of one device from the first search outlives its dialog, while the new list is
    // empty. The assign buttons must therefore go by the selected row and not by what was
    // discovered before.
    showSearch([](HWND d) {
        EXPECT_TRUE(listItems(d, kDeviceList).empty()) << "a new dialog starts empty";
        clickControl(d, kAssignBaseButton);
        pressDone(d);
    });
    EXPECT_EQ(linkState(baseLink), Unassigned);
    EXPECT_EQ(linkState(roverLink), Unassigned);
    EXPECT_TRUE(shownMessageBoxes().empty());
}

// An inquiry whose devices come one at a time, when the test lets them.
struct GatedInquiry {
    std::mutex mutex;
    std::condition_variable changed;
    // A ceiling on the running total, not an increment: allow(2) followed by allow(4) releases two
    // devices and then two more.
    int allowed = 0;
    int given = 0;
    int total = 4;

    void allow(int count) {
        std::lock_guard lock(mutex);
        allowed = count;
        changed.notify_all();
    }
    bool waitGiven(int count) {
        std::unique_lock lock(mutex);
        // The time limit turns a search that never delivers into a failed check instead of a test
        // that hangs.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return given >= count; });
    }
    struct Source final : InquirySource {
        // The source keeps a reference, so the gate must outlive the search that uses it.
        explicit Source(GatedInquiry& g) : gate(g) {}
        bool next(FoundDevice* device) override {
            std::unique_lock lock(gate.mutex);
            // Checked before the wait, so that after the fourth device the inquiry ends at once.
            // Waiting first would block for good, as 4 given is not less than 4 allowed.
            if (gate.given >= gate.total) return false;
            gate.changed.wait(lock, [&] { return gate.given < gate.allowed; });
            *device = {0x00BB00000000ull + static_cast<uint64_t>(++gate.given), true, u"Tarde"};
            // The same condition variable serves the test waiting for devices and the search
            // waiting for permission, so both sides wake all waiters and each checks its own
            // condition again.
            gate.changed.notify_all();
            return true;
        }
        GatedInquiry& gate;
    };
};

TEST_F(DeviceDialogs, ASearchGoesOnSafelyAfterItsDialogHasClosed) {
    GatedInquiry gate;
    setInquiryStarter([&] { return std::make_unique<GatedInquiry::Source>(gate); });
    gate.allow(2);
    showSearch([&](HWND d) {
        clickControl(d, kRefreshButton);
        // Two devices have been handed out and the third is held back, so the search is certain to
        // be unfinished when the window closes.
        ASSERT_TRUE(gate.waitGiven(2));
        closeWindow(d);
    });
    // A new search dialog opens while the old search still runs.
    showSearch([&](HWND d) {
        // The remaining devices are released only now, with the second dialog open, so that late
        // results have a window they could wrongly reach.
        gate.allow(4);
        // Without waiting for the end, an empty list would prove nothing: the late devices might
        // simply not have arrived yet.
        finishDeviceSearches();
        EXPECT_TRUE(listItems(d, kDeviceList).empty()) << "the old search never reaches it";
        EXPECT_TRUE(isControlEnabled(d, kRefreshButton));
        pressDone(d);
    });
    EXPECT_EQ(discoveredCount.load(), 4) << "the search went on to its end";
    EXPECT_EQ(discoveredDevices[3].load(), 0x00BB00000004ull);
}

// An inquiry that waits on the radio until its search is stopped.
struct EndlessInquiry final : InquirySource {
    // The loop has no way out of its own, so the missing return value is never reached.
    bool next(FoundDevice*) override {
        for (;;) sleepMs(1000);  // a stop request ends the sleep and the search
    }
};

TEST_F(DeviceDialogs, UnloadingStopsASearchThatWaitsOnTheRadio) {
    setInquiryStarter([] { return std::make_unique<EndlessInquiry>(); });
    showSearch([&](HWND d) {
        ASSERT_TRUE(clickControl(d, kRefreshButton));
        // The button goes off when the search begins, so this wait makes sure there is a running
        // search to stop.
        ASSERT_TRUE(waitForDialog(d, [&] { return !isControlEnabled(d, kRefreshButton); }));
        // The search has to be stopped here, because TearDown waits for searches to end and this
        // one would not do so by itself.
        stopDeviceSearches();  // returns only once the search has ended
        EXPECT_TRUE(listItems(d, kDeviceList).empty());
        closeWindow(d);
    });
}

TEST_F(DeviceDialogs, AssignmentsOfTheSearchStayWhenTheConfigurationIsClosed) {
    Radio radio({{kGps1, "GPS1"}, {kGps2, "GPS2"}});
    roverLink.onCable = 1;
    setLinkState(roverLink, CableOnline);
    showConfig(
        [](HWND d) {
            // A pending choice that is not confirmed. It is dropped when the search returns,
            // because the radio buttons are then set from the links, where the rover is still on
            // the cable.
            clickControl(d, kRoverBluetoothButton);
            // The whole search dialog runs inside this click, so the checks that follow see the
            // links as the search left them.
            clickControl(d, kSelectDevicesButton);
            EXPECT_EQ(controlText(d, kBaseLabel), u"GPS2");
            expectMedium(d, kBaseHalf, Bluetooth);
            EXPECT_EQ(controlText(d, kRoverLabel), u"Sin nombre") << "still on cable, no name";
            SCOPED_TRACE("the radio buttons show the links again");
            expectMedium(d, kRoverHalf, Cable);
            closeWindow(d);
        },
        [](HWND d) {
            search(d);
            selectItem(d, kDeviceList, 1);
            clickControl(d, kAssignBaseButton);
            pressDone(d);
        });
    EXPECT_EQ(baseLink.btAddress.load(), kGps2);
    EXPECT_EQ(linkState(baseLink), BtConnect);
    EXPECT_EQ(nameOf(baseLink), u"GPS2");
    EXPECT_EQ(roverLink.onCable.load(), 1) << "the radio choice was not applied";
    EXPECT_EQ(linkState(roverLink), CableOnline);
    // The assignment changed the base link in memory, but writing the file is left to the done
    // button of dialog 103, which was not pressed.
    EXPECT_FALSE(card.exists(kPairingFile));
}

// ---- the search from dialog 103, with the supervisor running ----

class DeviceSearchWithSupervisor : public DeviceDialogs {
protected:
    // The base SetUp installs the virtual clock, so the real one has to be chosen after it. The
    // scale shortens the supervisor's waits, and the port path that does not exist keeps a cable
    // link from coming online.
    void SetUp() override {
        DeviceDialogs::SetUp();
        useRealClock();
        setRealClockScale(0.01);
        setenv("GNSSLINK_COM1", "/nonexistent/gnsslink-port", 1);
    }
    void TearDown() override {
        // The supervisor goes first, since the steps after it change the clock and reset the links
        // it works on.
        stopSupervisor();
        setRealClockScale(1.0);
        unsetenv("GNSSLINK_COM1");
        DeviceDialogs::TearDown();
    }
};

TEST_F(DeviceSearchWithSupervisor, TheSupervisorIsPausedWhileTheSearchIsOpen) {
    Radio radio({{kGps2, "GPS2"}});
    baseLink.btAddress = kGps1;  // nobody answers there: BtConnect, BtLost, ...
    setName(baseLink, u"GPS1");
    setLinkState(baseLink, BtConnect);
    roverLink.onCable = 1;
    setLinkState(roverLink, CableProbe);
    startSupervisor();
    // Seeing BtLost and then BtConnect again proves that the supervisor is making rounds, so the
    // standstill checked during the search means something.
    ASSERT_TRUE(waitUntil([] { return linkState(baseLink) == BtLost; }));
    ASSERT_TRUE(waitUntil([] { return linkState(baseLink) == BtConnect; }));

    showConfig(
        [](HWND d) {
            clickControl(d, kSelectDevicesButton);
            EXPECT_EQ(controlText(d, kBaseLabel), u"GPS1");
            EXPECT_EQ(controlText(d, kRoverLabel), u"GPS2") << "the label after the search";
            expectMedium(d, kRoverHalf, Bluetooth);
            EXPECT_TRUE(waitUntil([] { return linkState(roverLink) == BtOnline; }))
                << "the supervisor goes on once the search has closed";
            EXPECT_TRUE(waitUntil([] { return linkState(baseLink) == BtConnect; }))
                << "and finds the base lost";
            closeWindow(d);
        },
        [](HWND d) {
            // The base was changing between two states until now. Opening the search settles it as
            // lost with its socket closed, which leaves the radio free for the inquiry.
            EXPECT_EQ(linkState(baseLink), BtLost);
            EXPECT_EQ(baseLink.socket.load(), kNoSocket);
            EXPECT_EQ(linkState(roverLink), CableProbe) << "a cable link is left alone";
            // This sleeps in real time, not on the scaled clock: 200 ms for ten rounds is 20 ms a
            // round.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten rounds' time
            EXPECT_EQ(linkState(baseLink), BtLost) << "paused: no round ran";
            search(d);
            selectItem(d, kDeviceList, 0);
            clickControl(d, kAssignRoverButton);
            // About five rounds' time. The device does answer at this address, so a running
            // supervisor would have had the chance to move the link on from BtConnect.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(linkState(roverLink), BtConnect) << "still paused";
            pressDone(d);
        });
    EXPECT_EQ(roverLink.btAddress.load(), kGps2);
    // The assignment itself took the rover off the cable; dialog 103 was closed without done and
    // applied nothing.
    EXPECT_EQ(roverLink.onCable.load(), 0);
}

}  // namespace
