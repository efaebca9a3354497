// SPDX-License-Identifier: BSD-2-Clause
#include "platform/ui/dialog_model.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/threads.h"
#include "platform/utf.h"

namespace {

// One lock for every dialog: the operations are short and never call out
// (procedures and front ends are called after it is released).
LibraryMutex modelMutex;

// The live state of one control. Its position in Dialog::controls equals its position in the
// template, and front ends use that index to name it. The control pointer refers to the template's
// own entry, so the template must outlive the dialog.
struct ControlState {
    const ControlTemplate* control;
    ControlKind kind;
    std::u16string text;
    bool shown;
    bool enabled;
    bool checked = false;
    std::vector<std::u16string> items;
    int selected = -1;
    int group;  // index of the control that starts its group
    bool modified = false;  // an edit field the user typed into since its text was last set
};

// A message waiting for the dialog's own thread. The control is an id from the template, or the id
// of a shell button, and 0 for a message about the dialog as a whole.
struct PendingMessage {
    DialogMessage message;
    int control;
};

// One running dialog. The fields without a guard are set by runDialog before the dialog enters
// openDialogs and stay unchanged from then on, which is why other threads may read them without
// the lock. A new field that changes later needs modelMutex.
struct Dialog {
    HWND window = nullptr;
    const DialogTemplate* dialog = nullptr;
    HWND owner = nullptr;
    DialogProc proc = nullptr;
    DialogFrontEnd* frontEnd = nullptr;
    std::thread::id thread;
    std::vector<ControlState> controls GUARDED_BY(modelMutex);
    unsigned shellFlags GUARDED_BY(modelMutex) = 0;
    // Goes from false to true once and is not reset; result is written in the same locked step.
    bool endRequested GUARDED_BY(modelMutex) = false;
    int result GUARDED_BY(modelMutex) = 0;
    std::deque<PendingMessage> pending GUARDED_BY(modelMutex);
};

// Shared ownership lets userInput on another thread go on using a dialog that runDialog has just
// erased from the map.
std::map<HWND, std::shared_ptr<Dialog>> openDialogs GUARDED_BY(modelMutex);
// Raised by 0x10 before use, so the first dialog gets 0x10010 and the second 0x10020.
uintptr_t lastWindow GUARDED_BY(modelMutex) = 0x10000;

// Separate from modelMutex because the conditions that waiters test take modelMutex themselves.
// Neither lock is taken here while the other is held; keep it so, or the two could deadlock.
LibraryMutex signalMutex;
std::condition_variable signalChanged;
// Counts changes, so a waiter can tell that one happened between its test and its wait.
uint64_t signalCount GUARDED_BY(signalMutex) = 0;

// A dialog that exists: from its creation until its modal loop has returned.
// Its controls stay readable after endDialog, while the procedure call
// under way finishes, as a window lives until it is destroyed.
std::shared_ptr<Dialog> findLive(HWND window) REQUIRES(modelMutex) {
    auto it = openDialogs.find(window);
    return it == openDialogs.end() ? nullptr : it->second;
}

// A dialog that exists and has not been told to end: one that takes user
// actions and can be ended.
std::shared_ptr<Dialog> findOpen(HWND window) REQUIRES(modelMutex) {
    auto d = findLive(window);
    return d && !d->endRequested ? d : nullptr;
}

// Finds the first control with this id. When several controls share an id, the later ones can be
// reached by index but not through the functions that take an id.
int controlIndex(const Dialog& d, int control) REQUIRES(modelMutex) {
    for (size_t i = 0; i < d.controls.size(); ++i)
        if (d.controls[i].control->id == control) return static_cast<int>(i);
    return -1;
}

bool isList(const ControlState& c) {
    return c.kind == ControlKind::ListBox || c.kind == ControlKind::ComboBox;
}

std::vector<ControlState> controlsOf(const DialogTemplate& t) {
    std::vector<ControlState> controls;
    int group = 0;
    for (int i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        // A control with the group style starts a group that runs to the next such control. With
        // the style on controls 0 and 3 of five, the groups are 0, 0, 0, 3, 3. Controls ahead of
        // the first such style fall into group 0.
        if (c.style & kStyleGroup) group = i;
        controls.push_back({&c, controlKind(c), c.text, (c.style & kStyleVisible) != 0,
                            (c.style & kStyleDisabled) == 0, false, {}, -1, group});
    }
    return controls;
}

// Copies text into buffer as getControlText promises.
int copyBounded(const std::u16string& text, char16_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    // One unit is kept for the terminator: a text of 5 units with a capacity of 4 gives 3 units,
    // the terminator and a return value of 3.
    int count = std::min(static_cast<int>(text.size()), capacity - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = u'\0';
    return count;
}

// Runs op on the control under the lock. op returns the result and sets
// changed when the control's state changed; the front end hears of it after
// the lock is released.
template <class Result, class Op>
Result onControl(HWND window, int control, Result failure, Op op) {
    // Stays null unless op reports a change, so setting a value that is already there causes
    // neither a front-end call nor a signal.
    DialogFrontEnd* frontEnd = nullptr;
    int index = -1;
    Result result;
    {
        LibraryLock lock(modelMutex);
        // The live lookup, not the open one, lets a procedure still read and set controls after it
        // has called endDialog.
        auto d = findLive(window);
        if (!d) return failure;
        index = controlIndex(*d, control);
        if (index < 0) return failure;
        bool changed = false;
        result = op(d->controls[index], changed);
        if (changed) frontEnd = d->frontEnd;
    }
    if (frontEnd) {
        // The front end may ask for a snapshot in reply, which takes modelMutex; calling it inside
        // the block above would deadlock.
        frontEnd->controlChanged(window, index);
        signalModelChange();
    }
    return result;
}

// Hands the procedure one message; waiters look again afterwards, since a
// procedure may have changed what they wait for.
void deliver(const std::shared_ptr<Dialog>& d, DialogMessage message, int control) {
    // Call this without modelMutex: the procedure may set controls, end the dialog or run another
    // one, and those take the lock.
    d->proc(d->window, message, control);
    signalModelChange();
}

// Takes modelMutex itself, so code that already holds it must read the field directly.
bool endRequested(const std::shared_ptr<Dialog>& d) {
    LibraryLock lock(modelMutex);
    return d->endRequested;
}

// Drains the queue one message at a time and releases the lock around each delivery, because a
// procedure may end the dialog or another thread may queue more meanwhile.
void deliverPending(const std::shared_ptr<Dialog>& d) {
    for (;;) {
        PendingMessage next;
        {
            LibraryLock lock(modelMutex);
            // An ended dialog takes no more messages, as a modal loop that
            // has returned reads none.
            if (d->endRequested || d->pending.empty()) return;
            next = d->pending.front();
            // Removed before it is delivered: if the procedure calls deliverQueuedMessages, the
            // nested drain goes on with the following message instead of repeating this one.
            d->pending.pop_front();
        }
        deliver(d, next.message, next.control);
    }
}

// Applies a user's action to the state and sets the message it gives the
// procedure, if any; false when the control cannot take it.
bool applyInput(Dialog& d, const UserInput& input, std::optional<PendingMessage>* message,
                std::vector<int>* changed) REQUIRES(modelMutex) {
    // A close request needs no control and passes whatever the shell flags are. The procedure
    // decides whether the dialog ends.
    if (input.kind == UserInput::Close) {
        *message = PendingMessage{DialogClose, 0};
        return true;
    }
    if (input.kind == UserInput::Command) {
        // The shell's own buttons are not template controls, so they are checked against the flags
        // given to initDialogShell. An item other than IDOK or IDCANCEL needs 0 and is refused
        // below.
        unsigned needed = input.item == IDOK       ? unsigned{ShellDoneButton}
                          : input.item == IDCANCEL ? unsigned{ShellCancelButton}
                                                   : 0u;
        if (!needed || !(d.shellFlags & needed)) return false;
        *message = PendingMessage{DialogCommand, input.item};
        return true;
    }
    if (input.index < 0 || input.index >= static_cast<int>(d.controls.size())) return false;
    ControlState& c = d.controls[input.index];
    // The user interface may act on an outdated snapshot, so a control that has since been hidden
    // or disabled refuses the action here.
    if (!c.shown || !c.enabled) return false;
    int id = c.control->id;
    switch (input.kind) {
        case UserInput::Click:
            if (c.kind == ControlKind::RadioButton) {
                // A click checks this button and clears the other radio buttons of its group. If
                // the first of three was checked and the third is clicked, changed receives the
                // first and the third. A click on the checked button changes nothing but still
                // sends its command.
                for (size_t i = 0; i < d.controls.size(); ++i) {
                    ControlState& other = d.controls[i];
                    if (other.group != c.group || other.kind != ControlKind::RadioButton) continue;
                    bool checked = &other == &c;
                    if (other.checked != checked) changed->push_back(static_cast<int>(i));
                    other.checked = checked;
                }
            } else if (c.kind == ControlKind::CheckBox) {
                c.checked = !c.checked;
                changed->push_back(input.index);
            } else if (c.kind != ControlKind::PushButton) {
                return false;
            }
            *message = PendingMessage{DialogCommand, id};
            return true;
        case UserInput::Select: {
            // The list may have been reset or refilled since the user saw it, so the item is
            // checked against its present length.
            if (!isList(c) || input.item < 0 || input.item >= static_cast<int>(c.items.size()))
                return false;
            c.selected = input.item;
            // Reported even when the same item is selected again.
            changed->push_back(input.index);
            // A combo box sends the selection change in any case, a list box when its template
            // style asks for it. Without that style the selection is stored silently and the
            // procedure has to query it.
            if (c.kind == ControlKind::ComboBox || (c.control->style & kListNotify))
                *message = PendingMessage{DialogSelectionChange, id};
            return true;
        }
        case UserInput::Type:
            if (c.kind != ControlKind::Edit) return false;
            c.text = input.text;
            c.modified = true;
            changed->push_back(input.index);
            return true;  // typing sends nothing
        default:
            return false;
    }
}

// Copies the texts and items, so a front end can go on using the snapshot after the lock is
// released. The template entry is shared by pointer.
ControlSnapshot snapshotOf(const ControlState& c, int index) {
    return {index, c.control, c.kind, c.text, c.shown, c.enabled, c.checked, c.items, c.selected};
}

// The front ends' way into the model: they read state as copies and report user actions by control
// index. It holds no state of its own, so one object serves every dialog.
class ModelHost final : public DialogViewHost {
public:
    bool snapshot(HWND window, DialogSnapshot* out) override {
        LibraryLock lock(modelMutex);
        // An ending dialog can still be read until runDialog erases it; out->ending tells the
        // front end which case it has.
        auto d = findLive(window);
        if (!d) return false;
        out->window = window;
        out->dialog = d->dialog;
        out->owner = d->owner;
        out->shellFlags = d->shellFlags;
        out->ending = d->endRequested;
        out->controls.clear();
        for (size_t i = 0; i < d->controls.size(); ++i)
            out->controls.push_back(snapshotOf(d->controls[i], static_cast<int>(i)));
        return true;
    }

    // Refreshes a single control after controlChanged. An index of -1, which initDialogShell
    // passes to mean the shell, gives false here and calls for a full snapshot.
    bool controlSnapshot(HWND window, int index, ControlSnapshot* out) override {
        LibraryLock lock(modelMutex);
        auto d = findLive(window);
        if (!d || index < 0 || index >= static_cast<int>(d->controls.size())) return false;
        *out = snapshotOf(d->controls[index], index);
        return true;
    }

    // Applies the action at once on the calling thread, but the procedure runs on the dialog's own
    // thread: directly if that is the caller, otherwise through the queue. True means the action
    // was accepted, not that the procedure has already handled it.
    bool userInput(HWND window, const UserInput& input) override {
        std::shared_ptr<Dialog> d;
        std::optional<PendingMessage> message;
        std::vector<int> changed;
        bool here;
        {
            LibraryLock lock(modelMutex);
            d = findOpen(window);
            // Without a front end nobody sees the dialog, so nobody acts on it.
            if (!d || !d->frontEnd || !applyInput(*d, input, &message, &changed)) return false;
            here = d->thread == std::this_thread::get_id();
            // Queued in the same locked step that changed the state, so the dialog cannot end
            // between the two.
            if (!here && message) d->pending.push_back(*message);
        }
        // The state already holds the new values when the front end hears of them and before the
        // procedure gets the message.
        for (int index : changed) d->frontEnd->controlChanged(window, index);
        signalModelChange();
        if (here) {
            if (message) deliver(d, message->message, message->control);
        } else {
            // Must follow the queuing above, so that the woken loop finds the message.
            d->frontEnd->wake(window);
        }
        return true;
    }

    const BitmapResource* bitmap(int id) override { return findBitmap(id); }

    bool waitForChange(const std::function<bool()>& ready, int realMs) override {
        return waitForModelChange(ready, realMs);
    }

    void reportProblem(std::string_view text) override { logEvent(LogLevel::Error, "dialogs", text); }
};

ModelHost modelHost;

void reportNoFrontEnd(const DialogTemplate& t) {
    logEvent(LogLevel::Error, "dialogs",
             "no dialog front end (GNSSLINK_UI is headless, or the Qt view could not be loaded): dialog " +
                 std::to_string(t.id) + " is closed at once");
}

// Runs on the thread that called runDialog, until endDialog has marked the dialog. Waiting is left
// to the front end, while messages are delivered here between waits.
void runModalLoop(const std::shared_ptr<Dialog>& d) {
    DialogFrontEnd* frontEnd = d->frontEnd;
    // A procedure may end its dialog during DialogInit; such a dialog is not started but still
    // gets dialogEnded below.
    if (!endRequested(d)) frontEnd->dialogStarted(d->window);
    // Handles what other threads queued while DialogInit ran, before the first wait.
    deliverPending(d);
    while (!endRequested(d)) {
        // The condition takes modelMutex, so a front end must evaluate it without holding that
        // lock.
        frontEnd->waitForInput(d->window, [&] {
            LibraryLock lock(modelMutex);
            return d->endRequested || !d->pending.empty();
        });
        deliverPending(d);
    }
    frontEnd->dialogEnded(d->window);
}

}  // namespace

DialogViewHost& dialogViewHost() { return modelHost; }

// The count rises under the lock, so a waiter either sees the new value or is already waiting and
// gets the notification.
void signalModelChange() {
    LibraryLock lock(signalMutex);
    ++signalCount;
    signalChanged.notify_all();
}

bool waitForModelChange(const std::function<bool()>& ready, int realMs) {
    // Fixed once, so a stream of unrelated changes cannot prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        uint64_t seen;
        {
            LibraryLock lock(signalMutex);
            // The count must be read before the condition is tested. If it is 7 here and a change
            // makes it 8 while ready returns false, the wait below ends at once and the condition
            // is tested again. Read afterwards, that change would be missed.
            seen = signalCount;
        }
        // Called without signalMutex, so the condition may take modelMutex or signal a change
        // itself.
        if (ready()) return true;
        bool timedOut = false;
        {
            LibraryUniqueLock lock(signalMutex);
            auto changed = [&]() REQUIRES(signalMutex) { return signalCount != seen; };
            // A negative time means no limit.
            if (realMs < 0) {
                signalChanged.wait(lock.native(), changed);
            } else {
                timedOut = !signalChanged.wait_until(lock.native(), deadline, changed);
            }
        }
        // A last look, since the condition may have become true without a signal.
        if (timedOut) return ready();
    }
}

// Lets a procedure that is busy in a long call take the messages other threads have queued for its
// dialog. Called from a thread other than the dialog's own it does nothing, because procedures run
// on the dialog's thread.
void deliverQueuedMessages(HWND window) {
    std::shared_ptr<Dialog> d;
    {
        LibraryLock lock(modelMutex);
        d = findOpen(window);
        if (!d || d->thread != std::this_thread::get_id()) return;
    }
    deliverPending(d);
}

// Blocks until the dialog has ended and returns the value given to endDialog, or -1 for an unknown
// template or a missing procedure. The order is fixed: register the dialog, announce it to the
// front end, send DialogInit, run the loop, then erase it.
int runDialog(int templateId, HWND owner, DialogProc proc) {
    const DialogTemplate* t = findDialogTemplate(templateId);
    if (!t || !proc) return -1;
    if (libraryWaitsStopped()) return 0;
    auto d = std::make_shared<Dialog>();
    d->dialog = t;
    d->owner = owner;
    d->proc = proc;
    d->frontEnd = chooseFrontEnd();
    d->thread = std::this_thread::get_id();
    {
        LibraryLock lock(modelMutex);
        // Filled before the dialog enters the map, so no other thread finds it half built.
        d->controls = controlsOf(*t);
        // Handles are never reused, so a late call with the window of an
        // ended dialog cannot reach a newer one.
        lastWindow += 0x10;
        d->window = reinterpret_cast<HWND>(lastWindow);
        openDialogs.emplace(d->window, d);
    }
    // Comes before DialogInit, so the front end already knows the window when the procedure's
    // first control changes are reported.
    if (d->frontEnd) d->frontEnd->dialogCreated(d->window);
    deliver(d, DialogInit, 0);
    if (d->frontEnd) {
        runModalLoop(d);
    } else {
        reportNoFrontEnd(*t);
        // With nobody to act, the procedure gets a close request as if the user had closed the
        // dialog, and can choose its own result. If it does not end the dialog, the next step ends
        // it with IDCANCEL.
        if (!endRequested(d)) deliver(d, DialogClose, 0);
        if (!endRequested(d)) endDialog(d->window, IDCANCEL);
    }
    int result;
    {
        LibraryLock lock(modelMutex);
        openDialogs.erase(d->window);
        result = d->result;
    }
    // The erased entry may be what waitForOtherThreadsDialogs is waiting for.
    signalModelChange();
    // Nothing a dialog did once the library began to stop counts as done.
    return libraryWaitsStopped() ? 0 : result;
}

// Dialogs of the calling thread are left out: their runDialog calls lie further up this very stack
// and could not return during the wait. With no other dialogs open it returns true at once.
bool waitForOtherThreadsDialogs(int64_t realMs) {
    const std::thread::id me = std::this_thread::get_id();
    return waitForModelChange(
        [me] {
            LibraryLock lock(modelMutex);
            return std::none_of(openDialogs.begin(), openDialogs.end(),
                                [me](const auto& open) { return open.second->thread != me; });
        },
        static_cast<int>(realMs));
}

void endAllDialogs() {
    // Windows and front ends are collected under the lock and used after it, because endDialog
    // takes the lock itself. A dialog that ends in between is harmless: its handle is not reused
    // and endDialog returns false.
    std::vector<HWND> windows;
    std::vector<DialogFrontEnd*> frontEnds;
    {
        LibraryLock lock(modelMutex);
        for (const auto& [window, d] : openDialogs) {
            windows.push_back(window);
            if (d->frontEnd && std::find(frontEnds.begin(), frontEnds.end(), d->frontEnd) == frontEnds.end())
                frontEnds.push_back(d->frontEnd);
        }
    }
    // Comes first because a procedure waiting in a message box cannot get back to its modal loop
    // until the box returns. The search above lists a front end once even if it shows several
    // dialogs.
    for (DialogFrontEnd* frontEnd : frontEnds) frontEnd->endMessageBoxes();
    for (HWND window : windows) endDialog(window, 0);
    signalModelChange();
}

// Marks the dialog and returns without waiting; runDialog removes it once the procedure call under
// way has finished. The first call decides the result: after IDOK, a later call with IDCANCEL
// returns false and changes nothing. It works from any thread.
bool endDialog(HWND dialog, int result) {
    DialogFrontEnd* frontEnd;
    {
        LibraryLock lock(modelMutex);
        auto d = findOpen(dialog);
        if (!d) return false;
        d->endRequested = true;
        d->result = result;
        frontEnd = d->frontEnd;
    }
    // Called after the mark is set, so a front end that tests its wait condition now finds it
    // true.
    if (frontEnd) frontEnd->dialogEnding(dialog, result);
    signalModelChange();
    return true;
}

// Sets which shell buttons exist, and so which Command actions applyInput accepts. Until it is
// called the flags are 0 and both buttons are refused.
bool initDialogShell(HWND dialog, unsigned flags) {
    DialogFrontEnd* frontEnd;
    {
        LibraryLock lock(modelMutex);
        auto d = findLive(dialog);
        if (!d) return false;
        d->shellFlags = flags;
        frontEnd = d->frontEnd;
    }
    if (frontEnd) frontEnd->controlChanged(dialog, -1);
    return true;
}

void bringDesktopToFront() {
    if (DialogFrontEnd* frontEnd = chooseFrontEnd()) frontEnd->bringDesktopToFront();
}

bool setControlText(HWND dialog, int control, std::u16string_view text) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        changed = c.text != text;
        c.text = text;
        // Text set by the program counts as unmodified, even when it equals what the user typed
        // and no change is reported.
        c.modified = false;
        return true;
    });
}

bool isControlModified(HWND dialog, int control) {
    return onControl(dialog, control, false, [](ControlState& c, bool&) { return c.modified; });
}

int getControlText(HWND dialog, int control, char16_t* buffer, int capacity) {
    // Emptied first, so the buffer holds a valid string even when the dialog or control is not
    // found. The return value 0 does not tell that case from an empty text.
    if (buffer && capacity > 0) buffer[0] = u'\0';
    return onControl(dialog, control, 0, [&](ControlState& c, bool&) {
        return copyBounded(c.text, buffer, capacity);
    });
}

bool showControl(HWND dialog, int control, bool shown) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        // The result says whether the control exists, not whether its state changed; enableControl
        // does the same.
        changed = c.shown != shown;
        c.shown = shown;
        return true;
    });
}

bool enableControl(HWND dialog, int control, bool enabled) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        changed = c.enabled != enabled;
        c.enabled = enabled;
        return true;
    });
}

bool isControlShown(HWND dialog, int control) {
    return onControl(dialog, control, false, [](ControlState& c, bool&) { return c.shown; });
}

bool isControlEnabled(HWND dialog, int control) {
    return onControl(dialog, control, false, [](ControlState& c, bool&) { return c.enabled; });
}

// Sets this one control. Unlike a user's click it does not clear the other radio buttons of the
// group, so the caller has to do that, and the procedure gets no command.
bool setChecked(HWND dialog, int control, bool checked) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        if (c.kind != ControlKind::RadioButton && c.kind != ControlKind::CheckBox) return false;
        changed = c.checked != checked;
        c.checked = checked;
        return true;
    });
}

bool isChecked(HWND dialog, int control) {
    return onControl(dialog, control, false, [](ControlState& c, bool&) { return c.checked; });
}

// Returns the new item's index, 0 for the first one. Items are appended, so earlier indexes and
// the selection stay valid.
int addListItem(HWND dialog, int control, std::u16string_view text) {
    return onControl(dialog, control, -1, [&](ControlState& c, bool& changed) {
        if (!isList(c)) return -1;
        c.items.emplace_back(text);
        changed = true;
        return static_cast<int>(c.items.size()) - 1;
    });
}

bool resetList(HWND dialog, int control) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        if (!isList(c)) return false;
        // Resetting a list that is already empty and has no selection is not reported.
        changed = !c.items.empty() || c.selected != -1;
        c.items.clear();
        c.selected = -1;
        return true;
    });
}

// An empty list gives 0, while a missing control or one that is not a list gives -1.
int listItemCount(HWND dialog, int control) {
    return onControl(dialog, control, -1, [](ControlState& c, bool&) {
        return isList(c) ? static_cast<int>(c.items.size()) : -1;
    });
}

bool isListItemSelected(HWND dialog, int control, int index) {
    return onControl(dialog, control, false, [&](ControlState& c, bool&) {
        // The test for a negative index matters: -1 would otherwise match a list in which nothing
        // is selected.
        return isList(c) && index >= 0 && c.selected == index;
    });
}

int selectedListItem(HWND dialog, int control) {
    return onControl(dialog, control, -1,
                     [](ControlState& c, bool&) { return isList(c) ? c.selected : -1; });
}

// An index outside the list clears the selection and returns false. With three items, index 3
// stores -1, and that is reported as a change if something was selected before. No selection
// message goes to the procedure.
bool selectListItem(HWND dialog, int control, int index) {
    return onControl(dialog, control, false, [&](ControlState& c, bool& changed) {
        if (!isList(c)) return false;
        bool valid = index >= 0 && index < static_cast<int>(c.items.size());
        int selected = valid ? index : -1;
        changed = c.selected != selected;
        c.selected = selected;
        return valid;
    });
}

// Returns -1 for a missing item, so an item with an empty text, which gives 0, can be told apart.
int getListItemText(HWND dialog, int control, int index, char16_t* buffer, int capacity) {
    if (buffer && capacity > 0) buffer[0] = u'\0';
    return onControl(dialog, control, -1, [&](ControlState& c, bool&) {
        if (!isList(c) || index < 0 || index >= static_cast<int>(c.items.size())) return -1;
        return copyBounded(c.items[index], buffer, capacity);
    });
}

// Passes the request on without touching the model, so no change is signalled.
void repaintDialog(HWND dialog) {
    DialogFrontEnd* frontEnd;
    {
        LibraryLock lock(modelMutex);
        auto d = findLive(dialog);
        if (!d) return;
        frontEnd = d->frontEnd;
    }
    if (frontEnd) frontEnd->repaint(dialog);
}

int showMessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                   MessageBoxButtons buttons) {
    // Once the library is stopping no box is opened, and the caller gets the answer that declines
    // a question or acknowledges a notice. The same answers serve when there is no front end.
    if (libraryWaitsStopped()) return buttons == MessageBoxYesNo ? IDNO : IDOK;
    DialogFrontEnd* frontEnd = nullptr;
    {
        LibraryLock lock(modelMutex);
        // The owner's front end is preferred, so the box appears where its dialog is shown. An
        // owner that is not one of these dialogs falls back to the general choice.
        if (auto d = findLive(owner)) frontEnd = d->frontEnd;
    }
    if (!frontEnd) frontEnd = chooseFrontEnd();
    // Called without modelMutex: the box may stay open for long, and other threads must be able to
    // use their dialogs and end this one.
    if (frontEnd) return frontEnd->messageBox(owner, std::u16string(text), std::u16string(caption), buttons);
    logEvent(LogLevel::Error, "dialogs",
             "message box without a front end: " + utf16ToUtf8(caption) + ": " + utf16ToUtf8(text));
    return buttons == MessageBoxYesNo ? IDNO : IDOK;
}
