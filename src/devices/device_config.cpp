// SPDX-License-Identifier: BSD-2-Clause
#include "devices/device_config.h"

#include "devices/device_search.h"
#include "links/link_table.h"
#include "links/pairing_file.h"
#include "links/supervisor.h"
#include "platform/barrier.h"
#include "platform/ui/control_ids.h"

namespace {

constexpr unsigned kConfigShellFlags = 0x2D;  // done button, full screen, input panel down, empty menu
constexpr std::u16string_view kUnassigned = u"Sin asignar";
constexpr std::u16string_view kNoName = u"Sin nombre";
constexpr std::u16string_view kSaveFailedText =
    u"No se pudo guardar la asignación de los receptores en la tarjeta de "
    u"almacenamiento. Se usará hasta que se cierre el programa.";
constexpr std::u16string_view kSaveFailedCaption = u"ERROR";

// The controls that show one link.
struct LinkControls {
    ReceiverLink& link;
    int label;
    int bluetoothButton;
    int cableButton;
    int bluetoothPicture;
    int cablePicture;
};

LinkControls baseControls() {
    return {baseLink, kBaseLabel, kBaseBluetoothButton, kBaseCableButton, kBaseBluetoothPicture,
            kBaseCablePicture};
}
LinkControls roverControls() {
    return {roverLink, kRoverLabel, kRoverBluetoothButton, kRoverCableButton,
            kRoverBluetoothPicture, kRoverCablePicture};
}

bool hasName(const ReceiverLink& link) { return link.displayName[0] != u'\0'; }

// "Sin asignar" for an unassigned link, else the link's name.
void showLinkLabel(HWND dialog, const LinkControls& c) {
    if (linkState(c.link) == Unassigned) {
        setControlText(dialog, c.label, kUnassigned);
    } else {
        setControlText(dialog, c.label, c.link.displayName);
    }
}

void showLinkPicture(HWND dialog, const LinkControls& c, bool cable) {
    showControl(dialog, c.bluetoothPicture, !cable);
    showControl(dialog, c.cablePicture, cable);
}

void initialiseLink(HWND dialog, const LinkControls& c) {
    if (c.link.onCable) {
        setChecked(dialog, c.cableButton, true);
        showLinkPicture(dialog, c, true);
    } else {
        setChecked(dialog, c.bluetoothButton, true);
    }
}

void showLabelAtStart(HWND dialog, const LinkControls& c) {
    showLinkLabel(dialog, c);
    if (linkState(c.link) != Unassigned && !hasName(c.link)) setControlText(dialog, c.label, kNoName);
}

void initialise(HWND dialog) {
    initDialogShell(dialog, kConfigShellFlags);
    initialiseLink(dialog, baseControls());
    initialiseLink(dialog, roverControls());
    showLabelAtStart(dialog, baseControls());
    showLabelAtStart(dialog, roverControls());
}

// "Bluetooth" pressed for a link: its Bluetooth picture.
void chooseBluetooth(HWND dialog, const LinkControls& c) {
    showLinkPicture(dialog, c, false);
    if (!hasName(c.link)) setControlText(dialog, c.label, kUnassigned);
}

// "Cable" pressed for a link: only one link can use the cable, so the other
// one goes to Bluetooth on screen.
void chooseCable(HWND dialog, const LinkControls& c, const LinkControls& other) {
    showLinkPicture(dialog, c, true);
    showLinkPicture(dialog, other, false);
    setChecked(dialog, other.bluetoothButton, true);
    setChecked(dialog, other.cableButton, false);
    if (!hasName(c.link)) setControlText(dialog, c.label, kNoName);
    if (!hasName(other.link)) setControlText(dialog, other.label, kUnassigned);
}

// The radio choice after a search, from the link as it now stands.
void showLinkAfterSearch(HWND dialog, const LinkControls& c) {
    if (c.link.onCable) {
        setChecked(dialog, c.cableButton, true);
        showLinkPicture(dialog, c, true);
        if (!hasName(c.link)) setControlText(dialog, c.label, kNoName);
    } else {
        setChecked(dialog, c.bluetoothButton, true);
        showLinkPicture(dialog, c, false);
    }
}

void runSearchDialog(HWND dialog) {
    {
        SupervisorPause paused;
        // The search assigns devices to both links: no command or read runs
        // on them meanwhile.
        LinkHold holdBase(baseLink);
        LinkHold holdRover(roverLink);
        // The supervisor finds these links lost when it continues and
        // reconnects them, to the devices assigned meanwhile.
        for (ReceiverLink* link : {&baseLink, &roverLink}) {
            if (linkState(*link) == Unassigned || link->onCable) continue;
            closeLinkSocket(*link);
            setLinkState(*link, BtLost);
        }
        runDialog(kDeviceSearchDialog, nullptr, searchDialogProc);
    }

    showLinkLabel(dialog, baseControls());
    showLinkLabel(dialog, roverControls());
    for (int button : {kBaseBluetoothButton, kBaseCableButton, kRoverBluetoothButton, kRoverCableButton})
        setChecked(dialog, button, false);
    showLinkAfterSearch(dialog, baseControls());
    showLinkAfterSearch(dialog, roverControls());
}

void applyLinkChoice(HWND dialog, const LinkControls& c) {
    if (isChecked(dialog, c.bluetoothButton)) {
        c.link.onCable = 0;
        if (!hasName(c.link)) setLinkState(c.link, Unassigned);
    }
    if (isChecked(dialog, c.cableButton) && linkState(c.link) != CableOnline) {
        c.link.onCable = 1;
        setLinkState(c.link, CableProbe);
    }
}

// After the done button: the choices go to the links and the pairing file.
// A file that cannot be written is told to the user, since the assignment
// then lasts only until the library is unloaded.
void applyAndSave(HWND dialog) {
    applyLinkChoice(dialog, baseControls());
    applyLinkChoice(dialog, roverControls());
    if (!writePairingFile()) showMessageBox(dialog, kSaveFailedText, kSaveFailedCaption, MessageBoxOk);
}

bool command(HWND dialog, int control) {
    switch (control) {
        case IDOK:
            endDialog(dialog, IDOK);
            applyAndSave(dialog);
            return true;
        case kSelectDevicesButton:
            runSearchDialog(dialog);
            return true;
        case kBaseBluetoothButton:
            chooseBluetooth(dialog, baseControls());
            return false;
        case kBaseCableButton:
            chooseCable(dialog, baseControls(), roverControls());
            return false;
        case kRoverBluetoothButton:
            chooseBluetooth(dialog, roverControls());
            return false;
        case kRoverCableButton:
            chooseCable(dialog, roverControls(), baseControls());
            return false;
        default:
            return false;
    }
}

}  // namespace

bool configDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initialise(dialog);
            return true;
        case DialogClose:
            endDialog(dialog, kDialogClosedResult);  // nothing applied, nothing saved
            return true;
        case DialogCommand:
            return command(dialog, control);
        default:
            return false;
    }
}

int selectDevices(HWND owner) {
    guarded("selectDevices", [&] {
        bringDesktopToFront();
        runDialog(kDeviceConfigDialog, owner, configDialogProc);
    });
    return 0;
}
