// SPDX-License-Identifier: BSD-2-Clause
// The script front end (GNSSLINK_UI=script:PATH): the dialogs shown to a
// script instead of a person, with a transcript of what happened
// (GNSSLINK_UI_TRANSCRIPT=PATH).
//
// The script runs on the threads of the dialogs, as a person's actions reach
// the procedures: the thread whose dialog is the innermost one runs the steps
// while it waits for input, and a message box runs them on the thread that
// shows it, until a step answers it. So an action that runs for a while (a
// download behind a button) holds the script until the procedure is back
// waiting for input or shows a nested dialog or a message box, and no bound
// runs meanwhile. Conditions that other threads bring about (a status line,
// an ending dialog) are looked at again at every change of the model.
//
// After a step fails, or once every step has been done, nothing acts on the
// dialogs any more: each one waiting for input is closed as the window's
// close request would, and message boxes get the answer nobody gives (OK, or
// No for a question).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/library_mutex.h"
#include "platform/test_support.h"
#include "platform/threads.h"
#include "platform/ui/dialog_model.h"
#include "platform/ui/script.h"
#include "platform/ui/script_files.h"
#include "platform/utf.h"

namespace {

// Library milliseconds between looks at a condition, besides the looks at
// every change of the model.
constexpr int64_t kPollMs = 100;
constexpr const char* kMaskedText = "\"********\"";

struct Box {
    std::u16string text;
    MessageBoxButtons buttons;
    int answer = 0;
};

// What a step finds: ready to act (on control index, item), or why not yet.
struct Look {
    bool ready = false;
    std::string why;
    int index = -1;
    int item = -1;
    bool click = true;  // Check: false when the control is already as asked
    bool masked = false;
};

const ControlSnapshot* findControl(const DialogSnapshot& s, int control) {
    for (const ControlSnapshot& c : s.controls)
        if (c.control->id == control) return &c;
    return nullptr;
}

bool isPassword(const ControlSnapshot& c) {
    return c.kind == ControlKind::Edit && (c.control->style & kEditPassword);
}

bool holds(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

int defaultAnswer(MessageBoxButtons buttons) { return buttons == MessageBoxYesNo ? IDNO : IDOK; }

const char* answerWord(int answer) { return answer == IDYES ? "yes" : answer == IDNO ? "no" : "ok"; }

// Why a control cannot take an action of the user, or empty.
std::string unusable(const ControlSnapshot* c, int control, int dialog) {
    if (!c) return "dialog " + std::to_string(dialog) + " has no control " + std::to_string(control);
    if (!c->shown) return "control " + std::to_string(control) + " is hidden";
    if (!c->enabled) return "control " + std::to_string(control) + " is disabled";
    return {};
}


class ScriptFrontEnd final : public DialogFrontEnd {
public:
    // Reads the script once per run of the library's process (or restart).
    void load(const std::string& path) {
        LibraryLock lock(mutex_);
        if (loaded_) return;
        loaded_ = true;
        startMs_ = nowMs();
        std::string transcript = platformSetting("GNSSLINK_UI_TRANSCRIPT", "");
        if (!transcript.empty() && !transcript_) {
            std::string why;
            transcript_ = openTranscript(transcript, why);
            if (!transcript_)
                logEvent(LogLevel::Error, "dialogs", "GNSSLINK_UI_TRANSCRIPT " + transcript + " " + why);
        }
        std::string text;
        std::string problem = readScriptFile(path, text);
        if (problem.empty()) {
            script_ = parseScript(text);
            problem = script_.error;
        }
        if (!problem.empty()) {
            script_.steps.clear();
            over_ = true;
            logEvent(LogLevel::Error, "dialogs",
                     "the dialog script " + path + " " + problem + "; every dialog is closed at once");
            noteLocked("script " + path + " " + problem + "; every dialog is closed at once");
        } else {
            noteLocked("script " + path + ": " + std::to_string(script_.steps.size()) + " steps");
        }
    }

    ~ScriptFrontEnd() override {
        if (transcript_) std::fclose(transcript_);
    }

    void restart() {
        LibraryLock lock(mutex_);
        if (transcript_) std::fclose(transcript_);
        transcript_ = nullptr;
        forgetScriptLocked();
    }

    // Reads the script again unless a run of it is under way. The host may
    // withdraw the script during the run by removing its file.
    void loadForNewRun(const std::string& path) {
        {
            LibraryLock lock(mutex_);
            if (!open_.empty() || boxesOpen_ > 0) return;
            forgetScriptLocked();
        }
        load(path);
        LibraryLock lock(mutex_);
        withdrawable_ = path;
    }

    void dialogCreated(HWND window) override {
        DialogSnapshot s;
        if (!dialogViewHost().snapshot(window, &s)) return;
        LibraryLock lock(mutex_);
        open_.push_back(window);
        ids_[window] = s.dialog->id;
        shown_[window] = s.controls;
        noteLocked("dialog " + std::to_string(s.dialog->id) + " opened " + quoted(s.dialog->caption));
    }

    void dialogStarted(HWND) override {}

    void waitForInput(HWND window, const std::function<bool()>& ready) override {
        while (!ready()) {
            if (!innermostAndFree(window)) {
                waitForModelChange(ready, static_cast<int>(realMsFor(kPollMs)));
                continue;
            }
            ScriptStep step;
            if (!currentStep(step)) {
                closeAtOnce(window, "the script is over");
                continue;
            }
            runStep(step, window, nullptr, ready);
        }
    }

    void wake(HWND) override { signalModelChange(); }

    void dialogEnding(HWND window, int result) override {
        {
            LibraryLock lock(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
            noteLocked("dialog " + std::to_string(ids_[window]) + " ended with " + std::to_string(result));
        }
        signalModelChange();
    }

    // Status lines, list items and the other texts as they change.
    void controlChanged(HWND window, int index) override {
        ControlSnapshot now;
        if (index < 0 || !dialogViewHost().controlSnapshot(window, index, &now)) return;
        LibraryLock lock(mutex_);
        auto dialog = shown_.find(window);
        if (dialog == shown_.end() || index >= static_cast<int>(dialog->second.size())) return;
        ControlSnapshot& before = dialog->second[index];
        std::string where = std::to_string(ids_[window]) + " " + std::to_string(now.control->id);
        if (now.text != before.text)
            noteLocked(where + " text " + (isPassword(now) ? std::string(kMaskedText) : quoted(now.text)));
        size_t kept = 0;
        while (kept < before.items.size() && kept < now.items.size() && before.items[kept] == now.items[kept]) ++kept;
        if (kept < before.items.size()) noteLocked(where + " items cleared");
        for (size_t i = kept < before.items.size() ? 0 : kept; i < now.items.size(); ++i)
            noteLocked(where + " item " + std::to_string(i) + " " + quoted(now.items[i]));
        before = now;
    }

    void repaint(HWND) override {}

    void dialogEnded(HWND window) override {
        LibraryLock lock(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
        ids_.erase(window);
        shown_.erase(window);
        closed_.erase(window);
    }

    int messageBox(HWND, const std::u16string& text, const std::u16string& caption,
                   MessageBoxButtons buttons) override {
        Box box{text, buttons};
        {
            LibraryLock lock(mutex_);
            ++boxesOpen_;
            noteLocked("message box " + quoted(caption) + " " + quoted(text) +
                       (buttons == MessageBoxYesNo ? " yes/no" : " ok"));
        }
        ScriptStep step;
        while (!box.answer) {
            if (libraryWaitsStopped()) {
                box.answer = defaultAnswer(buttons);
            } else if (currentStep(step)) {
                runStep(step, nullptr, &box, nullptr);
            } else {
                box.answer = defaultAnswer(buttons);
            }
        }
        LibraryLock lock(mutex_);
        --boxesOpen_;
        noteLocked(std::string("message box answered ") + answerWord(box.answer));
        return box.answer;
    }

    void bringDesktopToFront() override {}

private:
    // True when this dialog is the one the script acts on: the innermost,
    // with no message box in front of it.
    bool innermostAndFree(HWND window) {
        LibraryLock lock(mutex_);
        return boxesOpen_ == 0 && !open_.empty() && open_.back() == window;
    }

    HWND innermost() {
        LibraryLock lock(mutex_);
        return open_.empty() ? nullptr : open_.back();
    }

    bool currentStep(ScriptStep& step) {
        LibraryLock lock(mutex_);
        if (over_ || next_ >= script_.steps.size()) return false;
        step = script_.steps[next_];
        return true;
    }

    // Closes a dialog nothing acts on any more, as its window's close request
    // would; one whose procedure ignores that is cancelled.
    void closeAtOnce(HWND window, const char* why) {
        bool again;
        {
            LibraryLock lock(mutex_);
            again = !closed_.insert(window).second;
            if (!again) noteLocked("dialog " + std::to_string(ids_[window]) + " closed: " + why);
        }
        if (again || !dialogViewHost().userInput(window, makeInput(UserInput::Close)))
            endDialog(window, IDCANCEL);
    }

    // Looks at what a step waits for. window is the dialog the script acts on
    // (nullptr while a message box is open); box the open message box.
    Look look(const ScriptStep& step, HWND window, const Box* box) {
        Look out;
        if (step.kind == ScriptStep::Message) {
            if (!box) {
                out.why = "no message box is open";
            } else if (!holds(box->text, step.text)) {
                out.why = "the message box says " + quoted(box->text);
            } else if ((box->buttons == MessageBoxYesNo) != (step.number != IDOK)) {
                out.why = box->buttons == MessageBoxYesNo ? "the message box asks yes or no"
                                                          : "the message box has only ok";
            } else {
                out.ready = true;
            }
            return out;
        }
        HWND target = step.kind == ScriptStep::Dialog || step.kind == ScriptStep::Wait ? innermost() : window;
        DialogSnapshot s;
        if (!target || !dialogViewHost().snapshot(target, &s) || s.ending) {
            out.why = box ? "a message box is open" : "no dialog is open";
            return out;
        }
        int dialog = s.dialog->id;
        if (step.kind == ScriptStep::Dialog) {
            out.ready = dialog == step.number && !box;
            if (!out.ready) out.why = box ? "a message box is open" : "the innermost dialog is " + std::to_string(dialog);
            return out;
        }
        if (step.kind == ScriptStep::ClickOk || step.kind == ScriptStep::ClickCancel) {
            bool ok = step.kind == ScriptStep::ClickOk;
            out.ready = (s.shellFlags & (ok ? ShellDoneButton : ShellCancelButton)) != 0;
            if (!out.ready)
                out.why = "dialog " + std::to_string(dialog) + " has no " + (ok ? "OK" : "Cancel") + " in its title bar";
            return out;
        }
        const ControlSnapshot* c = findControl(s, step.control);
        out.masked = c && isPassword(*c);
        out.index = c ? c->index : -1;
        if (step.kind == ScriptStep::Wait) {
            bool found = c && (holds(c->text, step.text) ||
                               std::any_of(c->items.begin(), c->items.end(),
                                           [&](const std::u16string& item) { return holds(item, step.text); }));
            out.ready = found;
            if (!c) out.why = unusable(c, step.control, dialog);
            else if (!found) out.why = "control " + std::to_string(step.control) + " shows " +
                                       (out.masked ? std::string(kMaskedText) : quoted(c->text));
            return out;
        }
        out.why = unusable(c, step.control, dialog);
        if (!out.why.empty()) return out;
        std::string name = "control " + std::to_string(step.control);
        switch (step.kind) {
            case ScriptStep::Click:
                if (c->kind != ControlKind::PushButton && c->kind != ControlKind::RadioButton &&
                    c->kind != ControlKind::CheckBox)
                    out.why = name + " is no button";
                break;
            case ScriptStep::Check:
                if (c->kind != ControlKind::RadioButton && c->kind != ControlKind::CheckBox) {
                    out.why = name + " is no check box or radio button";
                } else {
                    out.click = c->checked != (step.number == 1);
                    if (out.click && c->kind == ControlKind::RadioButton && step.number == 0)
                        out.why = name + " is a checked radio button: checking another unchecks it";
                }
                break;
            case ScriptStep::Type:
                if (c->kind != ControlKind::Edit) out.why = name + " is no edit field";
                break;
            case ScriptStep::SelectRow:
            case ScriptStep::SelectText: {
                if (c->kind != ControlKind::ListBox && c->kind != ControlKind::ComboBox) {
                    out.why = name + " is no list";
                    break;
                }
                int count = static_cast<int>(c->items.size());
                if (step.kind == ScriptStep::SelectRow) {
                    out.item = step.number < count ? step.number : -1;
                } else {
                    auto equal = std::find(c->items.begin(), c->items.end(), step.text);
                    auto holding = std::find_if(c->items.begin(), c->items.end(),
                                                [&](const std::u16string& item) { return holds(item, step.text); });
                    auto found = equal != c->items.end() ? equal : holding;
                    out.item = found != c->items.end() ? static_cast<int>(found - c->items.begin()) : -1;
                }
                if (out.item < 0) out.why = name + " has no such item among its " + std::to_string(count);
                break;
            }
            default:
                break;
        }
        out.ready = out.why.empty();
        return out;
    }

    // Takes the step's action; false when the control refused it after all
    // (another thread changed it meanwhile).
    bool act(const ScriptStep& step, const Look& found, HWND window, Box* box) {
        DialogViewHost& host = dialogViewHost();
        switch (step.kind) {
            case ScriptStep::Message:
                box->answer = step.number;
                return true;
            case ScriptStep::Click:
                return host.userInput(window, makeInput(UserInput::Click, found.index));
            case ScriptStep::Check:
                return !found.click || host.userInput(window, makeInput(UserInput::Click, found.index));
            case ScriptStep::ClickOk:
            case ScriptStep::ClickCancel:
                return host.userInput(window, makeInput(UserInput::Command, -1,
                                                        step.kind == ScriptStep::ClickOk ? IDOK : IDCANCEL));
            case ScriptStep::SelectRow:
            case ScriptStep::SelectText:
                return host.userInput(window, makeInput(UserInput::Select, found.index, found.item));
            case ScriptStep::Type:
                return host.userInput(window, makeInput(UserInput::Type, found.index, -1, step.text));
            default:
                return true;  // dialog and wait only wait
        }
    }

    void runStep(const ScriptStep& step, HWND window, Box* box, const std::function<bool()>& ready) {
        Look found = look(step, window, box);
        size_t number;
        int64_t deadline;
        bool withdrawn;
        {
            LibraryLock lock(mutex_);
            number = next_ + 1;
            withdrawn = !withdrawable_.empty() && !scriptFileExists(withdrawable_);
        }
        if (withdrawn) {
            fail(step, number, found.masked, window, box, "the script was withdrawn", 0);
            return;
        }
        {
            LibraryLock lock(mutex_);
            if (found.ready) {
                noteLocked("step " + std::to_string(number) + " line " + std::to_string(step.line) +
                           " done: " + describeStep(step, found.masked));
                ++next_;
                deadline_ = -1;
            } else if (deadline_ < 0) {
                deadline_ = nowMs() + step.timeoutMs;
            }
            deadline = deadline_;
        }
        if (found.ready) {
            if (!act(step, found, window, box))
                fail(step, number, found.masked, window, box, "the control refused the action", 0);
            return;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            fail(step, number, found.masked, window, box, found.why, step.timeoutMs);
            return;
        }
        auto changed = [&] { return (ready && ready()) || look(step, window, box).ready; };
        int64_t slice = std::min(left, kPollMs);
        // On the virtual clock waiting is sleeping: time moves on at once.
        if (virtualClockOn()) {
            if (!waitForModelChange(changed, 1)) sleepMs(slice);
        } else {
            waitForModelChange(changed, static_cast<int>(realMsFor(slice)));
        }
    }

    // Ends the script: the line says why, the open message box gets the
    // answer nobody gives, or the dialog is closed.
    void fail(const ScriptStep& step, size_t number, bool masked, HWND window, Box* box, const std::string& why,
              int64_t waitedMs) {
        {
            LibraryLock lock(mutex_);
            if (over_) return;
            over_ = true;
            std::string after = waitedMs ? " after " + seconds(waitedMs) + " s" : "";
            noteLocked("step " + std::to_string(number) + " line " + std::to_string(step.line) + " failed" +
                       after + ": " + describeStep(step, masked) + ": " + why);
        }
        if (box) {
            box->answer = defaultAnswer(box->buttons);
        } else {
            closeAtOnce(window, "a step failed");
        }
    }

    void forgetScriptLocked() REQUIRES(mutex_) {
        withdrawable_.clear();
        loaded_ = false;
        script_ = {};
        next_ = 0;
        deadline_ = -1;
        over_ = false;
        closed_.clear();
    }

    static std::string seconds(int64_t ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000);
        std::string out = text;
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
        return out;
    }

    // One transcript line with its time on the library clock, in seconds since
    // the script was read. With mutex_ held.
    void noteLocked(const std::string& line) REQUIRES(mutex_) {
        if (!transcript_) return;
        std::fprintf(transcript_, "%9.3f %s\n", static_cast<double>(nowMs() - startMs_) / 1000, line.c_str());
        std::fflush(transcript_);
    }

    LibraryMutex mutex_;
    bool loaded_ GUARDED_BY(mutex_) = false;
    std::string withdrawable_ GUARDED_BY(mutex_);  // the script's file, when removing it ends the run
    Script script_ GUARDED_BY(mutex_);
    size_t next_ GUARDED_BY(mutex_) = 0;      // the step under way
    int64_t deadline_ GUARDED_BY(mutex_) = -1;  // of the step under way, once it has waited
    bool over_ GUARDED_BY(mutex_) = false;    // a step failed, or the script could not be read
    FILE* transcript_ GUARDED_BY(mutex_) = nullptr;
    int64_t startMs_ GUARDED_BY(mutex_) = 0;
    std::vector<HWND> open_ GUARDED_BY(mutex_);  // dialogs not told to end, oldest first
    std::map<HWND, int> ids_ GUARDED_BY(mutex_);
    std::map<HWND, std::vector<ControlSnapshot>> shown_ GUARDED_BY(mutex_);  // as the transcript last told them
    std::set<HWND> closed_ GUARDED_BY(mutex_);   // closed by the front end
    int boxesOpen_ GUARDED_BY(mutex_) = 0;
};

// A static object rather than one left on the heap: a host that unloads the
// library (dlclose) must get its memory back, transcript file included.
ScriptFrontEnd& scriptFrontEndInstance() {
    static ScriptFrontEnd frontEnd;
    return frontEnd;
}

}  // namespace

DialogFrontEnd* scriptFrontEnd(const std::string& path) {
    scriptFrontEndInstance().load(path);
    return &scriptFrontEndInstance();
}

DialogFrontEnd* scriptFrontEndForNewRun(const std::string& path) {
    scriptFrontEndInstance().loadForNewRun(path);
    return &scriptFrontEndInstance();
}

// A host that automates some of its dialogs and shows the others writes the
// script only while it wants it followed.
DialogFrontEnd* combinedScriptFrontEnd(std::string& ui, std::initializer_list<std::string_view> others) {
    const size_t bar = ui.rfind('|');
    if (ui.rfind("script:", 0) != 0 || bar == std::string::npos || bar <= 7) return nullptr;
    const std::string other = ui.substr(bar + 1);
    if (std::find(others.begin(), others.end(), other) == others.end()) return nullptr;
    const std::string path = ui.substr(7, bar - 7);
    if (scriptFileExists(path)) return scriptFrontEndForNewRun(path);
    ui = other;
    return nullptr;
}

void restartScriptFrontEnd() { scriptFrontEndInstance().restart(); }
