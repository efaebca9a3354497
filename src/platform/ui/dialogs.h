// SPDX-License-Identifier: BSD-2-Clause
// The dialog model: the library's dialogs and their controls, as the
// system's dialog procedures see them.
//
// A dialog is created from one of the library's templates (resources.h) and
// run modally on the caller's thread by runDialog, which hands its dialog
// procedure the initialisation, the commands of its buttons, the selection
// changes of its lists and the close request, one at a time, on that thread.
// A front end shows the model: the Qt view, or the headless driver of the
// tests (headless_driver.h).
//
// Every control operation may be called from any thread, with the window of
// a dialog that may have ended meanwhile: window handles are never reused,
// and an operation on a window that is no dialog any more does nothing and
// reports failure (false, -1 or 0 as each says). A dialog told to end keeps
// its controls until the procedure call under way has returned. No control
// operation waits for the thread that shows the windows: called from another
// thread, the change reaches the screen when that thread runs its event loop.
//
// The state the procedure reads is what the user sees: a text or a check
// changed in a window by any means (typing, an input method, an assistive
// tool, another program) is the control's state.
#pragma once

#include <cstdint>
#include <string_view>

#include "gnsslink/gnsslink.h"

// Dialog results and message-box answers: the values of <windows.h>, whose
// macros of these names stand in when it came first.
#ifndef IDOK
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
#endif

enum DialogMessage {
    DialogInit,             // once, before the dialog is shown
    DialogCommand,          // a button was pressed: control is its number
    DialogSelectionChange,  // the user changed a list's or combo's selection
    DialogClose,            // the window's close request
};

// A dialog procedure: true when it handled the message.
using DialogProc = bool (*)(HWND dialog, DialogMessage message, int control);

// Runs dialog template templateId modally on the calling thread, owned by
// owner (may be nullptr), and returns the result given to endDialog; -1 when
// the library has no such template. When no front end can show dialogs
// (headless and no driver attached) the dialog is initialised and closed at
// once, as if the user had closed it, and the diagnostics say so. While the
// library stops (endAllDialogs) no dialog opens and every dialog that runs
// returns 0.
int runDialog(int templateId, HWND owner, DialogProc proc);

// The library is stopping: ends every open dialog with 0 and every open
// message box with its default answer (IDOK, or IDNO for a question), on
// any thread, and their modal loops
// return as soon as the procedure calls under way have returned; until the
// library runs again, no dialog or message box opens. Call it after
// stopLibraryWaits, so that what those procedures wait for ends too.
void endAllDialogs();
// Waits, at most realMs real milliseconds, until every dialog that runs on
// another thread than the caller's has returned (a dialog on the caller's
// own thread cannot end before the caller goes back to it). True when none
// is left.
bool waitForOtherThreadsDialogs(int64_t realMs);

// Ends an open dialog with result; runDialog returns it once the procedure
// call under way has returned. Callable from any thread. False, changing
// nothing, when the window is not an open dialog (never was, has ended, or
// has already been told to end).
bool endDialog(HWND dialog, int result);

// The shell's look of a dialog, set from its initialisation.
enum ShellDialogFlags : unsigned {
    ShellDoneButton = 0x01,      // "OK" in the title bar: sends the command IDOK
    ShellFullScreen = 0x04,      // the dialog fills the screen
    ShellInputPanelDown = 0x08,  // the on-screen keyboard is put away
    ShellEmptyMenu = 0x20,       // no menu bar
    ShellCancelButton = 0x80,    // "Cancel" in the title bar: sends the command IDCANCEL
};
bool initDialogShell(HWND dialog, unsigned flags);

// Brings the desktop to the foreground before a dialog opens.
void bringDesktopToFront();

// Texts. getControlText copies at most capacity - 1 units and a terminating
// zero (a longer text is cut), and returns the units copied; 0 on failure.
bool setControlText(HWND dialog, int control, std::u16string_view text);
int getControlText(HWND dialog, int control, char16_t* buffer, int capacity);
// An edit field's modified state: true once the user typed into it, false
// again when its text is set (as EM_GETMODIFY). False on failure.
bool isControlModified(HWND dialog, int control);

bool showControl(HWND dialog, int control, bool shown);
bool enableControl(HWND dialog, int control, bool enabled);
bool isControlShown(HWND dialog, int control);
bool isControlEnabled(HWND dialog, int control);

// Radio buttons and check boxes. Checking one radio button leaves the others
// of its group as they are; only a user's click unchecks them.
bool setChecked(HWND dialog, int control, bool checked);
bool isChecked(HWND dialog, int control);

// List boxes and combo boxes (single selection, kept in insertion order).
// addListItem returns the new item's index, -1 on failure.
int addListItem(HWND dialog, int control, std::u16string_view text);
bool resetList(HWND dialog, int control);
int listItemCount(HWND dialog, int control);
// True when item index is the selected one.
bool isListItemSelected(HWND dialog, int control, int index);
// -1 when nothing is selected (or on failure).
int selectedListItem(HWND dialog, int control);
// Selects item index; -1 or an index beyond the items clears the selection
// and returns false.
bool selectListItem(HWND dialog, int control, int index);
// Copies item index as getControlText does; -1 when there is no such item.
int getListItemText(HWND dialog, int control, int index, char16_t* buffer, int capacity);

// Shows the changes made so far at once (the dialog's thread may be busy for
// a while after it); from a thread other than the one that shows the window,
// as soon as that thread runs its event loop.
void repaintDialog(HWND dialog);

// Message boxes, modal over owner (may be nullptr).
enum MessageBoxButtons { MessageBoxOk = 0, MessageBoxYesNo = 4 };
// IDOK, IDYES or IDNO. Without a front end the text goes to the diagnostics
// and the answer is IDOK, or IDNO for a question.
int showMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                   MessageBoxButtons buttons);
