// SPDX-License-Identifier: BSD-2-Clause
// The main NTRIP dialog, dialog 105, and configureNtrip: the current
// selection of the settings, the way into the settings dialog, and
// "Conectar", which downloads the caster's source table through the
// receiver's GSM modem and opens the mount-point selection.
#include <cstdio>
#include <cstring>
#include <string>

#include "gsm/connection_params.h"
#include "links/supervisor.h"
#include "ntrip/source_table.h"
#include "platform/barrier.h"
#include "platform/diagnostics.h"
#include "settings/ntrip_dialogs.h"

namespace {

constexpr std::u16string_view kClosingText = u"Cerrando NTRIP";
constexpr const char16_t* kServerRefusedText = u"ERROR: Dirección o puerto del servidor no válidos";
constexpr const char16_t* kOperatorRefusedText = u"ERROR: Datos del operador no válidos";
constexpr std::u16string_view kPasswordUnreadableText =
    u"La contraseña guardada no se puede leer; escríbala de nuevo en Configurar";
constexpr std::u16string_view kPasswordUnreadableCaption = u"ERROR";
// A selection line: its prefix and settings values of at most 49 bytes.
constexpr int kSelectionLineBytes = 160;

// A current number that names no slot of the tables selects nothing: its
// line and its values are empty texts, and nothing outside the tables is read.
const ServerEntry kNoServer{};
const OperatorEntry kNoOperator{};

const ServerEntry& currentServer() {
    const ServerEntry* server = serverSlot(ntripSettings.currentServer);
    return server ? *server : kNoServer;
}

const OperatorEntry& currentOperator() {
    const OperatorEntry* op = operatorSlot(ntripSettings.currentOperator);
    return op ? *op : kNoOperator;
}

// The three lines of the current selection; the password is never shown.
void showSelection(HWND dialog) {
    char line[kSelectionLineBytes];
    std::snprintf(line, sizeof line, "Servidor: %s", currentServer().name);
    setAnsiText(dialog, kServerLine, line);
    // 8-bit text in the device's code page: "\xF3" is "ó".
    if (std::strcmp(ntripSettings.auth, "yes") == 0) {
        std::snprintf(line, sizeof line,
                      "Autorizaci\xF3"
                      "n: %s (%s)",
                      ntripSettings.auth, ntripSettings.user);
    } else {
        std::snprintf(line, sizeof line,
                      "Autorizaci\xF3"
                      "n: %s",
                      ntripSettings.auth);
    }
    setAnsiText(dialog, kAuthLine, line);
    std::snprintf(line, sizeof line, "Operador: %s", currentOperator().name);
    setAnsiText(dialog, kOperatorLine, line);
}

void initialise(HWND dialog) {
    initDialogShell(dialog, kNtripShellFlags);
    ntripSettings.settingsLoaded = loadNtripSettings();
    ntripDialogWindows[MainNtripDialog] = dialog;
    if (ntripSettings.hasCurrent) {
        showSelection(dialog);
    } else {
        setControlText(dialog, kServerLine, u"Servidor: <none>");
        setControlText(dialog, kAuthLine, u"Autorización: <none>");
        setControlText(dialog, kOperatorLine, u"Operador: <none>");
        enableControl(dialog, kConnectButton, false);
    }
}

void configure(HWND dialog) {
    runNtripDialog(kNtripSettingsDialog, NtripSettingsDialog, ntripSettingsDialogProc);
    if (!ntripSettings.hasCurrent) return;
    showSelection(dialog);
    enableControl(dialog, kConnectButton, true);
    repaintDialog(dialog);
}

// A stored password that could not be opened is empty in the model: sent
// so, it would be a failed login at the caster (which counts towards a ban)
// or at the operator. Nothing is sent; the user is asked to type it again.
bool storedPasswordsReadable(HWND dialog) {
    int operatorSlot = slotNumber(ntripSettings.currentOperator);
    const char* problem = unreadablePassword(kCurrentPasswordSlot);
    const char* whose = "the NTRIP password of the current selection";
    if (problem == nullptr && operatorSlot >= 0 && operatorSlot < kMaxOperators) {
        problem = unreadablePassword(operatorPasswordSlot(operatorSlot));
        whose = "the access-point password of the current operator";
    }
    if (problem == nullptr) return true;
    logEvent(LogLevel::Error, "settings",
             std::string("nothing is sent: ") + whose + " stored in " + kNtripSettingsPath + " " + problem +
                 "; it must be typed again in the settings dialog");
    showMessageBox(dialog, kPasswordUnreadableText, kPasswordUnreadableCaption, MessageBoxOk);
    return false;
}

// The selection goes to the builders only as a whole: were one value refused,
// the values of an earlier selection would stay in force beside the new ones
// (another caster's credentials, say, sent to this caster). The status line
// says which value is refused, and nothing is downloaded. The credentials go
// to the builder whatever auth says; two settings values always fit them.
bool storeSelection(HWND dialog) {
    if (!storedPasswordsReadable(dialog)) return false;
    const ServerEntry& server = currentServer();
    const OperatorEntry& op = currentOperator();
    const char16_t* refusal = nullptr;
    if (!casterAddressAccepted(server.ip, server.port))
        refusal = kServerRefusedText;
    else if (!operatorAccepted(op.name, op.server, op.user, op.password))
        refusal = kOperatorRefusedText;
    if (refusal != nullptr) {
        setControlText(dialog, kDialogStatusLine, refusal);
        repaintDialog(dialog);
        return false;
    }
    setCasterAddress(server.ip, server.port);
    setNtripCredentials(ntripSettings.user, ntripSettings.password);
    setOperator(op.name, op.server, op.user, op.password);
    return true;
}

void connect(HWND dialog) {
    if (!storeSelection(dialog)) return;

    {
        SupervisorPause paused;
        int count = 0;
        downloadSourceTable(ntripLink(), dialog, count);
        mountPointCount = count;
    }

    if (mountPointCount == 0) return;  // the status line keeps the download's last text
    if (runNtripDialog(kMountPointDialog, MountPointDialog, mountPointDialogProc) != 0) {
        endDialog(dialog, IDOK);
    } else {
        setControlText(dialog, kDialogStatusLine, u" ");
    }
}

void closeNtrip(HWND dialog) {
    setControlText(dialog, kDialogStatusLine, kClosingText);
    repaintDialog(dialog);
    endDialog(dialog, 0);
}

bool command(HWND dialog, int control) {
    switch (control) {
        case kConfigureButton:
            configure(dialog);
            return true;
        case kConnectButton:
            connect(dialog);
            return true;
        case kCloseNtripButton:
        case IDCANCEL:
        case kNtripCloseCommand:
            closeNtrip(dialog);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool mainNtripDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initialise(dialog);
            return true;
        case DialogCommand:
            return command(dialog, control);
        case DialogClose:
            endDialog(dialog, 0);  // without the closing text
            return true;
        default:
            return false;
    }
}

namespace {

// What the supervisor reads about the NTRIP session, cleared whichever way
// the session ends.
struct NtripSession {
    ~NtripSession() {
        for (auto& window : ntripDialogWindows) window = nullptr;
        ntripDialogOpen = 0;
    }
};

}  // namespace

int configureNtrip(HWND parent, int receiver) {
    // One NTRIP session at a time; a call while one runs changes nothing.
    if (ntripDialogOpen.exchange(1)) return 0;
    return guarded("configureNtrip", -1, [&] {
        NtripSession session;
        ntripReceiver = receiver;
        connectionParams.rtcm3Stream = 0;
        bringDesktopToFront();
        return runDialog(kMainNtripDialog, parent, mainNtripDialogProc);
    });
}
