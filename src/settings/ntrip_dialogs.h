// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP dialogs: the main dialog 105 (configureNtrip), the mount-point
// selection 106, the settings dialog 107, the server list 108 and the server
// editor 109. They run one inside the other on the application's thread;
// each keeps its window in its slot of ntripDialogWindows while it is open,
// so that the supervisor can end them when the NTRIP receiver's link is lost.
#pragma once

#include <iterator>

#include "gnsslink/gnsslink.h"
#include "gsm/modem_connection.h"
#include "platform/ui/control_ids.h"
#include "links/link_table.h"
#include "platform/ui/dialogs.h"
#include "settings/ntrip_settings.h"

// Full screen, input panel down, empty menu bar, Cancel in the title bar.
constexpr unsigned kNtripShellFlags = 0xAC;
// The server list closes (and saves) only with the title bar's OK, so it has
// one: done button, full screen, input panel down, empty menu bar.
constexpr unsigned kServerListShellFlags = 0x2D;
// What the window's close request ends 107 to 109 with.
constexpr int kNtripWindowClosedResult = 16;
// The most an edit field gives the model.
constexpr int kEditFieldChars = 48;

// Dialog 105.
constexpr int kServerLine = 1026;
constexpr int kAuthLine = 201;
constexpr int kOperatorLine = 1027;
constexpr int kConfigureButton = 1000;
constexpr int kConnectButton = 1001;
constexpr int kCloseNtripButton = 1002;
constexpr int kDialogStatusLine = kDialogStatusControl;  // also in dialog 106
constexpr int kFirstSignalBitmap = signalBitmaps[0];
constexpr int kLastSignalBitmap = signalBitmaps[std::size(signalBitmaps) - 1];

// Dialog 106.
constexpr int kMountIdentifierLine = 1035;
constexpr int kMountAuthLine = 201;
constexpr int kMountFormatLine = 1036;
constexpr int kMountSolutionLine = 1028;
constexpr int kMountPointList = 1024;
constexpr int kMountConnectButton = 1001;
constexpr int kMountCancelButton = 1017;

// Dialog 107.
constexpr int kSettingsServerCombo = 1021;
constexpr int kServerListButton = 1037;
constexpr int kNtripUserField = 1019;
constexpr int kNtripPasswordField = 1020;
constexpr int kOperatorCombo = 1022;
constexpr int kAuthCheckBox = 1025;
constexpr int kSettingsAcceptButton = 1018;
constexpr int kSettingsCancelButton = 1002;
constexpr int kNtripCloseCommand = 1017;  // also closes dialog 105

// Dialog 108.
constexpr int kServerList = 1024;
constexpr int kAddServerButton = 1038;
constexpr int kEditServerButton = 1019;
constexpr int kDeleteServerButton = 1039;
constexpr int kServerListSaveCommand = 1002;

// Dialog 109.
constexpr int kServerNameField = 1019;
constexpr int kServerHostField = 1020;
constexpr int kServerPortField = 1021;
constexpr int kServerAcceptButton = 1018;
constexpr int kServerCancelButton = 1002;

// The slot the server editor changes, or -1 when it adds a new entry.
extern int editedServer;

bool mainNtripDialogProc(HWND dialog, DialogMessage message, int control);
bool mountPointDialogProc(HWND dialog, DialogMessage message, int control);
bool ntripSettingsDialogProc(HWND dialog, DialogMessage message, int control);
bool serverListDialogProc(HWND dialog, DialogMessage message, int control);
bool serverEditorDialogProc(HWND dialog, DialogMessage message, int control);

// The receiver's input format word for a stream format of the source table,
// compared without regard to case and to blanks between "RTCM" or "CMR" and
// the version: "RTCMV3" for every RTCM 3 spelling ("RTCM 3", "RTCM3.2",
// "RTCM 3.2 MSM7", "rtcm3"), "CMR" for CMR and its variants ("CMR", "CMR+",
// "CMRx", "CMR+ ..."), "RTCM" for any other. Does not block; any thread.
const char* formatKeywordFor(const char* format);
// The value of rtcm3Stream for a stream of this format: 1 (the modem's
// transparent data mode) for every stream but RTCM 2 ("RTCM 2", "RTCM2",
// "RTCM 2.3" ...), whose bytes never hold DLE or ETX and which keeps the
// escaping mode (0). Any binary stream may hold those bytes, which the
// escaping mode would change.
int transparentStreamFor(const char* format);

// Runs an NTRIP dialog modally without owner and empties its slot of
// ntripDialogWindows once it has ended, however it ended.
int runNtripDialog(int templateId, NtripDialogSlot slot, DialogProc proc);

// The link the NTRIP dialogs work for: the base for ntripReceiver 0, the
// rover for any other value.
ReceiverLink& ntripLink();

// Helpers shared by the dialogs.

// Saves the settings; when that fails, a message box tells the user that the
// old file stays and the changes last until the program ends.
void saveSettingsOrTell(HWND dialog);

// Sets a control's text from 8-bit settings text (a missing conversion shows
// as an empty text).
void setAnsiText(HWND dialog, int control, const char* text);
// Adds 8-bit settings text as the next item of a list or combo box, empty
// when it cannot be converted, so that item i stays slot i.
int addAnsiItem(HWND dialog, int control, const char* text);
// Reads at most kEditFieldChars characters of an edit field into a settings
// value, converted to 8-bit text; never more than the value holds.
void readEditField(HWND dialog, int control, char (&value)[kSettingsValueBytes]);
// A settings value copied into another, cut to what the target holds.
void copySettingsValue(char (&target)[kSettingsValueBytes], const char* source);
// The slot number held by a current-selection text, read as the platform's
// decimal conversion does (leading blanks, a sign, digits; no digit gives 0),
// kept within the range of int.
int slotNumber(const char* text);
// The entry whose slot the text names, or nullptr when the number names no
// slot of the table (0 to 9): such a number selects nothing.
const ServerEntry* serverSlot(const char* text);
const OperatorEntry* operatorSlot(const char* text);
