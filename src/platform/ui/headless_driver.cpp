// SPDX-License-Identifier: BSD-2-Clause
#include "platform/ui/headless_driver.h"

#include <deque>
#include <mutex>

#include "platform/diagnostics.h"
#include "platform/library_mutex.h"
#include "platform/ui/dialog_model.h"

namespace {

// A worker that repaints on the virtual clock (the search animation) can
// make changes faster than the dialog's own thread goes on, so the log keeps
// the first changes and the latest ones, and drops what lies between.
constexpr size_t kFirstChangesKept = 5000;
// After 12000 changes the log holds the first 5000 and the last 5000; the 2000 between them are
// gone.
constexpr size_t kLatestChangesKept = 5000;

// Plays the user's part from the callbacks of a HeadlessDriver and records what the model reports.
// Notifications may come from any thread, so one mutex guards the callbacks and the records.
// Callbacks are copied under it and run without it, because what they do to a dialog comes back
// here as notifications that lock it again.
class DriverFrontEnd final : public DialogFrontEnd {
public:
    // Starts with empty records, so what an earlier driver saw does not mix with this one's.
    void attach(const HeadlessDriver& driver) {
        LibraryLock lock(mutex_);
        driver_ = driver;
        attached_ = true;
        boxes_.clear();
        opened_.clear();
        ended_.clear();
        changes_.clear();
        latestChanges_.clear();
    }
    // Drops the callbacks but keeps the records, which can still be read until the next attach.
    void detach() {
        LibraryLock lock(mutex_);
        attached_ = false;
        driver_ = {};
    }
    bool attached() {
        LibraryLock lock(mutex_);
        return attached_;
    }

    void dialogCreated(HWND window) override {
        LibraryLock lock(mutex_);
        opened_.push_back(dialogTemplateId(window));
    }

    // Runs the handler registered for the dialog's template id on the dialog's own thread, so
    // input the handler sends reaches the procedure at once.
    void dialogStarted(HWND window) override {
        std::function<void(HWND)> handler;
        int id = dialogTemplateId(window);
        {
            LibraryLock lock(mutex_);
            auto it = driver_.onDialog.find(id);
            // A copy, so the handler stays alive if the driver is detached or replaced while it
            // runs.
            if (it != driver_.onDialog.end()) handler = it->second;
        }
        if (handler) {
            handler(window);
        } else {
            logEvent(LogLevel::Warning, "dialogs",
                     "headless driver: no handler for dialog " + std::to_string(id) + ", closing it");
            // Without a handler nobody would answer the dialog, and waitForInput, which has no
            // time limit, could block forever.
            closeWindow(window);
        }
    }

    void waitForInput(HWND, const std::function<bool()>& ready) override {
        waitForModelChange(ready, -1);
    }
    void wake(HWND) override { signalModelChange(); }
    void dialogEnding(HWND window, int result) override {
        {
            LibraryLock lock(mutex_);
            ended_.push_back({window, result});
        }
        // Signals after the record is stored, so a waiter woken by it already finds the result in
        // ended().
        signalModelChange();
    }

    // Logs the control's state as it is when the notification is handled. A change of the whole
    // dialog (index -1), or of a window that is gone, leaves no entry.
    void controlChanged(HWND window, int index) override {
        ControlSnapshot c;
        if (index < 0 || !dialogViewHost().controlSnapshot(window, index, &c)) return;
        ControlChange change{window, c.control->id, c.shown, c.enabled, c.checked, c.text};
        LibraryLock lock(mutex_);
        if (changes_.size() < kFirstChangesKept) {
            changes_.push_back(std::move(change));
            return;
        }
        // The first log is full, so the oldest of the latest changes makes room for the new one.
        if (latestChanges_.size() == kLatestChangesKept) latestChanges_.pop_front();
        latestChanges_.push_back(std::move(change));
    }

    void repaint(HWND) override {}
    void dialogEnded(HWND) override {}
    void bringDesktopToFront() override {}

    int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   MessageBoxButtons buttons) override {
        MessageBoxRecord record{owner, text, caption, buttons};
        std::function<int(const MessageBoxRecord&)> answer;
        {
            LibraryLock lock(mutex_);
            // Recorded before the answer is asked for, so the callback already finds its own box
            // among the shown ones.
            boxes_.push_back(record);
            answer = driver_.onMessageBox;
        }
        if (answer) return answer(record);
        return buttons == MessageBoxYesNo ? IDNO : IDOK;
    }

    std::vector<MessageBoxRecord> boxes() {
        LibraryLock lock(mutex_);
        return boxes_;
    }
    std::vector<int> opened() {
        LibraryLock lock(mutex_);
        return opened_;
    }
    std::vector<EndedDialog> ended() {
        LibraryLock lock(mutex_);
        return ended_;
    }
    // Joins both logs, oldest change first; nothing marks the place where changes were dropped.
    std::vector<ControlChange> changes() {
        LibraryLock lock(mutex_);
        std::vector<ControlChange> all = changes_;
        all.insert(all.end(), latestChanges_.begin(), latestChanges_.end());
        return all;
    }

private:
    LibraryMutex mutex_;
    bool attached_ GUARDED_BY(mutex_) = false;
    HeadlessDriver driver_ GUARDED_BY(mutex_);
    std::vector<MessageBoxRecord> boxes_ GUARDED_BY(mutex_);
    std::vector<int> opened_ GUARDED_BY(mutex_);
    std::vector<EndedDialog> ended_ GUARDED_BY(mutex_);
    std::vector<ControlChange> changes_ GUARDED_BY(mutex_);
    std::deque<ControlChange> latestChanges_ GUARDED_BY(mutex_);
};

// A static object rather than one left on the heap: every dialog asks for
// the driver, and a host that unloads the library (dlclose) must get its
// memory back.
DriverFrontEnd& driverFrontEnd() {
    static DriverFrontEnd frontEnd;
    return frontEnd;
}

bool snapshotOf(HWND dialog, DialogSnapshot* out) { return dialogViewHost().snapshot(dialog, out); }

// The control with this number in a snapshot, or nullptr.
const ControlSnapshot* findIn(const DialogSnapshot& s, int control) {
    // Compares control numbers, not template positions; if a number occurs twice, the first
    // control is taken.
    for (const ControlSnapshot& c : s.controls)
        if (c.control->id == control) return &c;
    return nullptr;
}

// Callers name a control by its number, but the model expects its position in the template, so a
// snapshot translates one into the other. The control's state may change in between; userInput
// makes its own check of whether the control can take the action.
bool inputOnControl(HWND dialog, int control, UserInput input) {
    DialogSnapshot s;
    if (!snapshotOf(dialog, &s)) return false;
    const ControlSnapshot* c = findIn(s, control);
    if (!c) return false;
    input.index = c->index;
    return dialogViewHost().userInput(dialog, input);
}

}  // namespace

DialogFrontEnd* attachedDriverFrontEnd() {
    // The object is static, so a dialog that got this pointer can go on using it after a detach;
    // it then finds no handlers and gets default answers.
    return driverFrontEnd().attached() ? &driverFrontEnd() : nullptr;
}

void attachHeadlessDriver(const HeadlessDriver& driver) { driverFrontEnd().attach(driver); }
void detachHeadlessDriver() { driverFrontEnd().detach(); }

std::vector<MessageBoxRecord> shownMessageBoxes() { return driverFrontEnd().boxes(); }
std::vector<int> openedDialogs() { return driverFrontEnd().opened(); }
std::vector<EndedDialog> endedDialogs() { return driverFrontEnd().ended(); }
std::vector<ControlChange> controlChanges() { return driverFrontEnd().changes(); }

bool clickControl(HWND dialog, int control) {
    return inputOnControl(dialog, control, makeInput(UserInput::Click));
}

bool selectItem(HWND dialog, int control, int item) {
    return inputOnControl(dialog, control, makeInput(UserInput::Select, -1, item));
}

bool typeText(HWND dialog, int control, std::u16string_view text) {
    return inputOnControl(dialog, control, makeInput(UserInput::Type, -1, -1, std::u16string(text)));
}

bool pressDone(HWND dialog) {
    // A title-bar command belongs to the dialog, not to a control, so no control is looked up and
    // the button's number travels as the item.
    return dialogViewHost().userInput(dialog, makeInput(UserInput::Command, -1, IDOK));
}

bool pressCancel(HWND dialog) {
    return dialogViewHost().userInput(dialog, makeInput(UserInput::Command, -1, IDCANCEL));
}

bool closeWindow(HWND dialog) { return dialogViewHost().userInput(dialog, makeInput(UserInput::Close)); }

bool dialogOpen(HWND dialog) {
    DialogSnapshot s;
    // A dialog told to end still gives snapshots until its procedure returns, so the ending flag
    // has to be checked too.
    return snapshotOf(dialog, &s) && !s.ending;
}

int dialogTemplateId(HWND dialog) {
    DialogSnapshot s;
    return snapshotOf(dialog, &s) ? s.dialog->id : -1;
}

unsigned dialogShellFlags(HWND dialog) {
    DialogSnapshot s;
    return snapshotOf(dialog, &s) ? s.shellFlags : 0;
}

std::u16string dialogCaption(HWND dialog) {
    DialogSnapshot s;
    return snapshotOf(dialog, &s) ? std::u16string(s.dialog->caption) : std::u16string();
}

std::u16string controlText(HWND dialog, int control) {
    DialogSnapshot s;
    if (!snapshotOf(dialog, &s)) return {};
    const ControlSnapshot* c = findIn(s, control);
    return c ? c->text : std::u16string();
}

std::vector<std::u16string> listItems(HWND dialog, int control) {
    DialogSnapshot s;
    if (!snapshotOf(dialog, &s)) return {};
    const ControlSnapshot* c = findIn(s, control);
    return c ? c->items : std::vector<std::u16string>();
}

bool isPasswordField(HWND dialog, int control) {
    DialogSnapshot s;
    if (!snapshotOf(dialog, &s)) return false;
    const ControlSnapshot* c = findIn(s, control);
    // The kind is tested first because the style bit is only meant for edit fields.
    return c && c->kind == ControlKind::Edit && (c->control->style & kEditPassword);
}

// Delivers queued messages before each check, so input sent from other threads can take effect
// while the dialog's own thread waits here. On another thread the delivery does nothing and this
// is a plain wait. False when timeoutMs passes first.
bool waitForDialog(HWND dialog, const std::function<bool()>& condition, int timeoutMs) {
    return waitForModelChange(
        [&] {
            deliverQueuedMessages(dialog);
            return condition();
        },
        timeoutMs);
}
