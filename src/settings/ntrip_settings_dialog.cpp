// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP settings dialog, dialog 107: the current caster and operator, the
// NTRIP user and password and whether the caster wants a login. "Aceptar"
// stores the choices and saves the settings file at once.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "settings/ntrip_dialogs.h"

namespace {

// Fills a combo box with the names in slot order, so that item i is slot i,
// and selects the current slot; a number that names no item selects nothing.
template <class Entry>
void fillCombo(HWND dialog, int combo, const Entry* entries, int count, int limit,
               const char* current) {
    count = std::clamp(count, 0, limit);
    for (int slot = 0; slot < count; ++slot) addAnsiItem(dialog, combo, entries[slot].name);
    if (count > 0) selectListItem(dialog, combo, slotNumber(current));
}

void fillServerCombo(HWND dialog) {
    fillCombo(dialog, kSettingsServerCombo, ntripSettings.servers, ntripSettings.serverCount,
              kMaxServers, ntripSettings.currentServer);
}

// The server the user and password fields hold the credentials of: the
// selection they were filled for. When the user picks another server they
// are emptied, so that one caster's credentials never go to another unless
// typed again.
int filledForServer = -1;
// The password field shows the model's password, untouched so far.
bool passwordFromModel = false;

void initialise(HWND dialog) {
    initDialogShell(dialog, kNtripShellFlags);
    if (ntripSettings.settingsLoaded == 1) {
        if (ntripSettings.hasCurrent) {
            setAnsiText(dialog, kNtripUserField, ntripSettings.user);
            // A password field: the view shows it masked and nothing logs it.
            setAnsiText(dialog, kNtripPasswordField, ntripSettings.password);
            setChecked(dialog, kAuthCheckBox, std::strcmp(ntripSettings.auth, "yes") == 0);
        }
        fillServerCombo(dialog);
        fillCombo(dialog, kOperatorCombo, ntripSettings.operators, ntripSettings.operatorCount,
                  kMaxOperators, ntripSettings.currentOperator);
    }
    filledForServer = selectedListItem(dialog, kSettingsServerCombo);
    passwordFromModel = ntripSettings.settingsLoaded == 1 && ntripSettings.hasCurrent;
    ntripDialogWindows[NtripSettingsDialog] = dialog;
}

void serverChanged(HWND dialog) {
    int server = selectedListItem(dialog, kSettingsServerCombo);
    if (server == filledForServer) return;
    setControlText(dialog, kNtripUserField, u"");
    setControlText(dialog, kNtripPasswordField, u"");
    filledForServer = server;
    passwordFromModel = false;
}

// The selected item number as decimal text, "-1" when none is selected.
void storeSelection(HWND dialog, int combo, char (&current)[kSettingsValueBytes]) {
    std::snprintf(current, sizeof current, "%d", selectedListItem(dialog, combo));
}

// A password field that still shows the model's password, untyped, leaves
// the password as it is: a stored password that could not be opened shows
// as an empty field, and its protected form must survive.
// With both a server and an operator chosen the choice becomes the current
// selection; without, it is kept in memory only, as before, and "Conectar"
// stays disabled.
void accept(HWND dialog) {
    readEditField(dialog, kNtripUserField, ntripSettings.user);
    if (!passwordFromModel || isControlModified(dialog, kNtripPasswordField)) {
        readEditField(dialog, kNtripPasswordField, ntripSettings.password);
        passwordReplaced(kCurrentPasswordSlot);
    }
    std::snprintf(ntripSettings.auth, sizeof ntripSettings.auth, "%s",
                  isChecked(dialog, kAuthCheckBox) ? "yes" : "no");
    storeSelection(dialog, kSettingsServerCombo, ntripSettings.currentServer);
    storeSelection(dialog, kOperatorCombo, ntripSettings.currentOperator);
    if (selectedListItem(dialog, kSettingsServerCombo) >= 0 && selectedListItem(dialog, kOperatorCombo) >= 0)
        ntripSettings.hasCurrent = 1;
    saveSettingsOrTell(dialog);
    endDialog(dialog, 0);
}

// The server list may have added or deleted casters; the current number is
// left as it was, so it may now name another caster or none.
void openServerList(HWND dialog) {
    runNtripDialog(kServerListDialog, ServerListDialog, serverListDialogProc);
    resetList(dialog, kSettingsServerCombo);
    fillServerCombo(dialog);
}

bool command(HWND dialog, int control) {
    switch (control) {
        case kSettingsAcceptButton:
            accept(dialog);
            return true;
        case kServerListButton:
            openServerList(dialog);
            return true;
        case kSettingsCancelButton:
        case IDCANCEL:
        case kNtripCloseCommand:
            endDialog(dialog, control);  // nothing stored
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ntripSettingsDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initialise(dialog);
            return true;
        case DialogCommand:
            return command(dialog, control);
        case DialogSelectionChange:
            if (control == kSettingsServerCombo) serverChanged(dialog);
            return true;
        case DialogClose:
            endDialog(dialog, kNtripWindowClosedResult);
            return true;
        default:
            return false;
    }
}
