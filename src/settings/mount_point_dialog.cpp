// The mount-point selection, dialog 106: the mount points of the last
// source-table download, the details of the selected one, and "Conectar",
// which requests its stream and hands the receiver over to it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gsm/connection_params.h"
#include "links/supervisor.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "settings/ntrip_dialogs.h"

namespace {

constexpr std::u16string_view kStreamReadyText = u"GSM configurado correctamente";
constexpr std::u16string_view kStreamReadyCaption = u"AVISO";
constexpr std::u16string_view kStreamFailedText = u"Fallo en la configuracion";
constexpr std::u16string_view kStreamFailedCaption = u"ERROR";

// A detail line: its prefix and a table text of at most 74 characters.
constexpr int kDetailLineBytes = 128;

int listedRows() {
    return std::clamp(mountPointCount, 0, kMaxMountPoints);
}

const char* textOf(const char* text) {
    return text ? text : "";
}

// The first selected row, asked row by row as the list is; -1 for none or a
// row the table does not hold.
int selectedRow(HWND dialog) {
    int rows = std::min(listItemCount(dialog, kMountPointList), listedRows());
    for (int row = 0; row < rows; ++row)
        if (isListItemSelected(dialog, kMountPointList, row)) return row;
    return -1;
}

void setDetailLine(HWND dialog, int control, const char* format, const char* value) {
    char line[kDetailLineBytes];
    std::snprintf(line, sizeof line, format, value);
    setAnsiText(dialog, control, line);
}

void showDetails(HWND dialog, int row) {
    const char* authentication = textOf(mountPointTable.authentication[row]);
    const char* solution = textOf(mountPointTable.solution[row]);
    // The format strings are 8-bit text in the device's code page ("\xF3" is "ó").
    setDetailLine(dialog, kMountIdentifierLine, "Nombre: %s",
                  textOf(mountPointTable.identifier[row]));
    setDetailLine(dialog, kMountAuthLine,
                  "Autorizaci\xF3"
                  "n: %s",
                  std::strcmp(authentication, "N") == 0 ? "None" : "Basic");
    setDetailLine(dialog, kMountFormatLine, "Formato: %s", textOf(mountPointTable.format[row]));
    setDetailLine(dialog, kMountSolutionLine,
                  "Soluci\xF3"
                  "n: %s",
                  std::strcmp(solution, "0") == 0 ? "Base simple" : "VRS");
}

void connect(HWND dialog) {
    int row = selectedRow(dialog);
    if (mountPointCount == 0 || row < 0) return;
    const char* format = textOf(mountPointTable.format[row]);
    const char* keyword = formatKeywordFor(format);
    // Only the main dialog clears it: a failed RTCM 3 try leaves it set.
    if (carriesRtcm3(format)) connectionParams.rtcm3Stream = 1;

    int streaming = 0;
    {
        SupervisorPause paused;
        streaming = startCorrectionStream(ntripLink(), textOf(mountPointTable.mountPoint[row]),
                                          dialog, keyword);
    }

    if (streaming) {
        showMessageBox(dialog, kStreamReadyText, kStreamReadyCaption, MessageBoxOk);
        endDialog(dialog, IDOK);
    } else {
        showMessageBox(dialog, kStreamFailedText, kStreamFailedCaption, MessageBoxOk);
    }
}

void initialise(HWND dialog) {
    initDialogShell(dialog, kNtripShellFlags);
    for (int row = 0; row < listedRows(); ++row)
        addAnsiItem(dialog, kMountPointList, mountPointTable.mountPoint[row]);
    ntripDialogWindows[MountPointDialog] = dialog;
}

bool command(HWND dialog, int control) {
    switch (control) {
        case kMountConnectButton:
            connect(dialog);
            return true;
        case kMountCancelButton:
        case IDCANCEL:
            endDialog(dialog, 0);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Every RTCM 3 version a caster may publish ("RTCM 3", "RTCM 3.0" ...
// "RTCM 3.3", "RTCM3"): the receiver must read RTCM 3 and the modem must
// pass its binary frames unescaped, whatever the minor version.
bool carriesRtcm3(const char* format) {
    return std::strncmp(format, "RTCM 3", 6) == 0 || std::strncmp(format, "RTCM3", 5) == 0;
}

const char* formatKeywordFor(const char* format) {
    if (carriesRtcm3(format)) return "RTCMV3";
    if (std::strcmp(format, "CMR+") == 0) return "CMR";
    return "RTCM";
}

bool mountPointDialogProc(HWND dialog, DialogMessage message, int control) {
    switch (message) {
        case DialogInit:
            initialise(dialog);
            return true;
        case DialogSelectionChange:
            if (control == kMountPointList) {
                int row = selectedRow(dialog);
                if (row >= 0) showDetails(dialog, row);
            }
            return true;
        case DialogCommand:
            return command(dialog, control);
        case DialogClose:
            endDialog(dialog, 0);
            return true;
        default:
            return false;
    }
}
