// SPDX-License-Identifier: BSD-2-Clause
// The mount-point selection, dialog 106: the mount points of the last
// source-table download, the details of the selected one, and "Conectar",
// which requests its stream and hands the receiver over to it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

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

const char* orEmpty(const char* text) {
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
    const char* authentication = orEmpty(mountPointTable.authentication[row]);
    const char* solution = orEmpty(mountPointTable.solution[row]);
    // The format strings are 8-bit text in the device's code page ("\xF3" is "ó").
    setDetailLine(dialog, kMountIdentifierLine, "Nombre: %s",
                  orEmpty(mountPointTable.identifier[row]));
    setDetailLine(dialog, kMountAuthLine,
                  "Autorizaci\xF3"
                  "n: %s",
                  std::strcmp(authentication, "N") == 0 ? "None" : "Basic");
    setDetailLine(dialog, kMountFormatLine, "Formato: %s", orEmpty(mountPointTable.format[row]));
    setDetailLine(dialog, kMountSolutionLine,
                  "Soluci\xF3"
                  "n: %s",
                  std::strcmp(solution, "0") == 0 ? "Base simple" : "VRS");
}

void connect(HWND dialog) {
    int row = selectedRow(dialog);
    if (mountPointCount == 0 || row < 0) return;
    const char* format = orEmpty(mountPointTable.format[row]);
    const char* keyword = formatKeywordFor(format);
    // Set at every try: a row tried after another has its own data mode.
    connectionParams.rtcm3Stream = transparentStreamFor(format);

    int streaming = 0;
    {
        SupervisorPause paused;
        streaming = startCorrectionStream(ntripLink(), orEmpty(mountPointTable.mountPoint[row]),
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

namespace {

// format begins with word, in either case.
bool beginsWith(const char* format, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(format[i])) != word[i]) return false;
    }
    return true;
}

// The major version of an RTCM format ("RTCM 3.2", "rtcm3", "RTCM 2.3"): the
// digit after "RTCM" and any blanks; 0 for another format or none given.
int rtcmMajorVersion(const char* format) {
    if (!beginsWith(format, "RTCM")) return 0;
    const char* at = format + 4;
    while (*at == ' ') ++at;
    return std::isdigit(static_cast<unsigned char>(*at)) ? *at - '0' : 0;
}

}  // namespace

const char* formatKeywordFor(const char* format) {
    if (rtcmMajorVersion(format) == 3) return "RTCMV3";
    if (beginsWith(format, "CMR")) return "CMR";
    return "RTCM";
}

int transparentStreamFor(const char* format) { return rtcmMajorVersion(format) == 2 ? 0 : 1; }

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
