// SPDX-License-Identifier: BSD-2-Clause
// Inside the dialog model: what a front end sees of a dialog and how it
// hands the user's actions back. Front ends: the headless driver, the
// "nothing can show dialogs" fallback, and the Qt view, which lives in a
// module of its own (libgnsslink-qt.so) and reaches the model only through
// the DialogViewHost it is given, so this header is all the two share.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/resources.h"

// A control's state at one moment. index is its position in the template.
struct ControlSnapshot {
    int index = -1;
    const ControlTemplate* control = nullptr;
    ControlKind kind = ControlKind::Unknown;
    std::u16string text;
    bool shown = false;
    bool enabled = false;
    bool checked = false;
    std::vector<std::u16string> items;
    int selected = -1;
};

struct DialogSnapshot {
    HWND window = nullptr;
    const DialogTemplate* dialog = nullptr;
    HWND owner = nullptr;
    unsigned shellFlags = 0;
    bool ending = false;  // told to end; goes away once its procedure returns
    std::vector<ControlSnapshot> controls;
};

// A user's action on a dialog.
struct UserInput {
    enum Kind {
        Click,    // a button, radio button or check box (control index)
        Select,   // item of a list or combo (control index, item)
        Type,     // the whole text of an edit field (control index, text)
        Command,  // a title-bar button: IDOK or IDCANCEL (in item)
        Close,    // the window's close request
    } kind = Close;
    int index = -1;  // control index in the template
    int item = -1;
    std::u16string text;
};
inline UserInput makeInput(UserInput::Kind kind, int index = -1, int item = -1,
                           std::u16string text = {}) {
    UserInput input;
    input.kind = kind;
    input.index = index;
    input.item = item;
    input.text = std::move(text);
    return input;
}

// What the model offers a front end. Every call may come from any thread.
class DialogViewHost {
public:
    // False when the window is no dialog (any more).
    virtual bool snapshot(HWND window, DialogSnapshot* out) = 0;
    virtual bool controlSnapshot(HWND window, int index, ControlSnapshot* out) = 0;
    // Applies the action (a click checks a radio button and unchecks the
    // others of its group, toggles a check box; a selection selects) and
    // hands the procedure its message, at once when called on the dialog's
    // own thread, else queued for it. False when the window is not an open
    // dialog or the control cannot take the action (hidden, disabled, of
    // another kind, no such item).
    virtual bool userInput(HWND window, const UserInput& input) = 0;
    // The library's bitmap resource, or nullptr.
    virtual const BitmapResource* bitmap(int id) = 0;
    // Waits until ready() holds or realMs passed (-1: no limit), waking at
    // every change of the model; for a front end called off its own thread.
    virtual bool waitForChange(const std::function<bool()>& ready, int realMs) = 0;
    // Writes a problem of the view to the library's diagnostics.
    virtual void reportProblem(std::string_view text) = 0;

protected:
    ~DialogViewHost() = default;
};

// A front end. The model calls dialogCreated, dialogStarted, waitForInput
// and dialogEnded on the dialog's own thread; the notifications may come
// from any thread. Only messageBox and waitForInput may wait for a thread
// of the host: a notification, or the showing and removing of a window,
// never waits for a host's thread that runs the windows (the GUI thread of a
// host with its own QApplication), so the library's workers go on while that
// thread is blocked, also in a call into the library that waits for them.
// The Qt view's own GUI thread, which never waits for the library, is waited
// for when the first dialog creates its QApplication and when the last one
// ends it.
class DialogFrontEnd {
public:
    virtual ~DialogFrontEnd() = default;
    // The dialog exists, before its initialisation.
    virtual void dialogCreated(HWND window) = 0;
    // Its initialisation has run: show it.
    virtual void dialogStarted(HWND window) = 0;
    // Blocks (keeping the screen alive) until ready() holds; the model calls
    // wake() whenever ready() may have changed.
    virtual void waitForInput(HWND window, const std::function<bool()>& ready) = 0;
    virtual void wake(HWND window) = 0;
    // endDialog was called: the loop is to end with result (wake it).
    virtual void dialogEnding(HWND window, int result) = 0;
    // A control (by index) or, with index -1, the dialog changed.
    virtual void controlChanged(HWND window, int index) = 0;
    virtual void repaint(HWND window) = 0;
    // The dialog has ended; the window goes away after this.
    virtual void dialogEnded(HWND window) = 0;
    virtual int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                           MessageBoxButtons buttons) = 0;
    // The library is stopping: every open message box returns its default
    // answer soon (libraryWaitsStopped is true by then). Any thread.
    virtual void endMessageBoxes() {}
    virtual void bringDesktopToFront() = 0;
};

// Hands the procedure of a dialog the messages queued for it; on the
// dialog's own thread only (it does nothing elsewhere).
void deliverQueuedMessages(HWND window);

// The model's host, for front ends.
DialogViewHost& dialogViewHost();

// The front end that shows the next dialog (front_end.cpp): the attached
// headless driver, else what GNSSLINK_UI names; nullptr when nothing can show
// dialogs.
DialogFrontEnd* chooseFrontEnd();

// The script front end (script_front_end.cpp) with the script at path, read
// when the first dialog opens; GNSSLINK_UI_TRANSCRIPT names its transcript.
DialogFrontEnd* scriptFrontEnd(const std::string& path);
// The script front end of the combined setting ("script:PATH|qt"): the host
// writes the script before it opens a dialog and removes it after, so a
// dialog that opens while none of the script's dialogs or message boxes is
// open reads it anew; the transcript goes on.
DialogFrontEnd* scriptFrontEndForNewRun(const std::string& path);
// The combined setting "script:PATH|OTHER", OTHER one of others: the script
// front end while PATH exists as a dialog opens; otherwise ui becomes OTHER
// and the result is nullptr. Any other ui is left as it is.
DialogFrontEnd* combinedScriptFrontEnd(std::string& ui, std::initializer_list<std::string_view> others);

// Waits on the model's own signal until ready() holds or realMs passed
// (-1: no limit); for front ends without an event loop of their own. Every
// change of any dialog and every wake() signals it.
bool waitForModelChange(const std::function<bool()>& ready, int realMs);
void signalModelChange();

// The entry point of the Qt view module: hands the view the model of the
// library loaded now and returns the view (nullptr when there is none). The
// module stays loaded when the library is unloaded and loaded again, so each
// load hands its own model, and at unload the library calls it with nullptr:
// the view forgets the model and removes the windows it still has, and what
// is still queued for them does nothing.
extern "C" {
using QtViewEntry = DialogFrontEnd* (*)(DialogViewHost* host);
}
constexpr const char* kQtViewEntryName = "gnsslinkQtView";
