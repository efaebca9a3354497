// SPDX-License-Identifier: BSD-2-Clause
// The server list (dialog 108) and the server editor (dialog 109): the caster
// table of the settings, added to, changed and deleted from. Changes reach
// the model at once; the file is written when the list closes with OK.
#include <algorithm>

#include "settings/ntrip_dialogs.h"

namespace {

constexpr std::u16string_view kDeleteQuestion = u"¿Esta seguro que desea borrar el sevidor?";
constexpr std::u16string_view kDeleteCaption = u"Borrar";

int storedServers() {
    return std::clamp(ntripSettings.serverCount, 0, kMaxServers);
}

void fillServerList(HWND dialog) {
    for (int slot = 0; slot < storedServers(); ++slot)
        addAnsiItem(dialog, kServerList, ntripSettings.servers[slot].name);
}

void refillServerList(HWND dialog) {
    resetList(dialog, kServerList);
    fillServerList(dialog);
}

// The first selected row, asked row by row as the list is; -1 for none.
int selectedServerRow(HWND dialog) {
    int rows = listItemCount(dialog, kServerList);
    for (int row = 0; row < rows; ++row)
        if (isListItemSelected(dialog, kServerList, row)) return row;
    return -1;
}

void editServer(HWND dialog, int slot) {
    editedServer = slot;
    runNtripDialog(kServerEditorDialog, ServerEditorDialog, serverEditorDialogProc);
    refillServerList(dialog);
}

// The entries after the deleted one move up a slot, keeping their order.
void deleteServer(int slot) {
    int count = storedServers();
    if (slot < 0 || slot >= count) return;
    std::copy(ntripSettings.servers + slot + 1, ntripSettings.servers + count,
              ntripSettings.servers + slot);
    ntripSettings.serverCount = count - 1;
}

bool listCommand(HWND dialog, int control) {
    switch (control) {
        case kAddServerButton:
            editServer(dialog, -1);
            return true;
        case kEditServerButton: {
            int row = selectedServerRow(dialog);
            if (row >= 0) editServer(dialog, row);
            return true;
        }
        case kDeleteServerButton: {
            int row = selectedServerRow(dialog);
            if (row < 0) return true;
            if (showMessageBox(dialog, kDeleteQuestion, kDeleteCaption, MessageBoxYesNo) == IDYES) {
                deleteServer(row);
                refillServerList(dialog);
            }
            return true;
        }
        case IDOK:
        case kServerListSaveCommand:
            saveSettingsOrTell(dialog);
            endDialog(dialog, control);
            return true;
        default:
            return false;
    }
}

void initialiseEditor(HWND dialog) {
    initDialogShell(dialog, kNtripShellFlags);
    if (editedServer >= 0 && editedServer < kMaxServers) {
        const ServerEntry& server = ntripSettings.servers[editedServer];
        setAnsiText(dialog, kServerNameField, server.name);
        setAnsiText(dialog, kServerHostField, server.ip);
        setAnsiText(dialog, kServerPortField, server.port);
    }
    ntripDialogWindows[ServerEditorDialog] = dialog;
}

// A full table takes neither a new server nor changes to one. The texts are
// stored as typed, bounded by the field and the value; the caster builders
// check them before any of them reaches the modem.
void storeServer(HWND dialog) {
    if (ntripSettings.serverCount >= kMaxServers) return;
    if (editedServer == -1) {
        editedServer = storedServers();
        ntripSettings.serverCount = editedServer + 1;
    }
    if (editedServer < 0 || editedServer >= kMaxServers) return;
    ServerEntry& server = ntripSettings.servers[editedServer];
    readEditField(dialog, kServerNameField, server.name);
    readEditField(dialog, kServerHostField, server.ip);
    readEditField(dialog, kServerPortField, server.port);
}

bool editorCommand(HWND dialog, int control) {
    switch (control) {
        case kServerAcceptButton:
            storeServer(dialog);
            endDialog(dialog, 0);
            return true;
        case kServerCancelButton:
        case IDCANCEL:
            endDialog(dialog, control);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool serverListDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initDialogShell(dialog, kServerListShellFlags);
            fillServerList(dialog);
            ntripDialogWindows[ServerListDialog] = dialog;
            return true;
        case DialogCommand:
            return listCommand(dialog, control);
        case DialogClose:
            endDialog(dialog, kNtripWindowClosedResult);  // changes stay in memory, unsaved
            return true;
        default:
            return false;
    }
}

bool serverEditorDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initialiseEditor(dialog);
            return true;
        case DialogCommand:
            return editorCommand(dialog, control);
        case DialogClose:
            endDialog(dialog, kNtripWindowClosedResult);
            return true;
        default:
            return false;
    }
}
