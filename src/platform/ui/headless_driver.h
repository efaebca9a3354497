// SPDX-License-Identifier: BSD-2-Clause
// The headless front end: dialogs without windows, driven by a program
// (tests, automation). While a driver is attached it shows every dialog and
// message box, whatever GNSSLINK_UI says.
//
// A dialog handler runs on the dialog's own thread once the dialog has been
// initialised; the actions it takes there reach the dialog procedure at
// once, so a handler reads as the steps a user would take. Actions taken on
// any other thread are queued for the dialog's thread. A dialog stays open
// after its handler returns until something ends it; a dialog without a
// handler is closed at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"

struct MessageBoxRecord {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    MessageBoxButtons buttons;
};

struct ControlChange {
    HWND dialog;
    int control;  // number
    bool shown;
    bool enabled;
    bool checked;
    std::u16string text;
};

struct EndedDialog {
    HWND dialog;
    int result;
};

struct HeadlessDriver {
    // Handlers by template number.
    std::map<int, std::function<void(HWND dialog)>> onDialog;
    // Answers a message box; without it the answer is IDOK, or IDNO for a question.
    std::function<int(const MessageBoxRecord&)> onMessageBox;
};

// Attaches the driver (replacing one attached before) with empty logs.
void attachHeadlessDriver(const HeadlessDriver& driver);
void detachHeadlessDriver();

// Everything shown since the driver was attached, oldest first. The change
// log keeps the first 5000 changes of controls made while a dialog was open
// and the latest 5000.
std::vector<MessageBoxRecord> shownMessageBoxes();
std::vector<int> openedDialogs();  // template numbers
std::vector<EndedDialog> endedDialogs();  // in the order endDialog was called
std::vector<ControlChange> controlChanges();

// A user's actions. False when the window is not an open dialog or the
// control cannot take the action (hidden, disabled, of another kind, no
// such item, no such title-bar button).
bool clickControl(HWND dialog, int control);
bool selectItem(HWND dialog, int control, int item);
bool typeText(HWND dialog, int control, std::u16string_view text);
bool pressDone(HWND dialog);    // the title bar's "OK"
bool pressCancel(HWND dialog);  // the title bar's "Cancel"
bool closeWindow(HWND dialog);

// What the user sees. Empty / false / -1 when the window is not an open
// dialog.
bool dialogOpen(HWND dialog);
int dialogTemplateId(HWND dialog);
unsigned dialogShellFlags(HWND dialog);
std::u16string dialogCaption(HWND dialog);
std::u16string controlText(HWND dialog, int control);
std::vector<std::u16string> listItems(HWND dialog, int control);
bool isPasswordField(HWND dialog, int control);

// Waits, up to timeoutMs of real time, until condition holds; on the
// dialog's own thread it hands the procedure the actions queued meanwhile.
bool waitForDialog(HWND dialog, const std::function<bool()>& condition, int timeoutMs = 10000);
