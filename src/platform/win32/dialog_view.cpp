// SPDX-License-Identifier: BSD-2-Clause
// The dialogs through the system's dialog manager: each dialog of the model
// is a real modeless dialog made from the template of the same number among
// the library's resources (resources/dialogs.rc, compiled by windres), kept
// in step with the model and handing the user's actions back to it. The
// model stays the truth, as with every front end; the real window mirrors
// it. The dialog's own thread runs the message loop while it waits for
// input. A change made on another thread (a worker's status text) is posted
// to the window, never sent, so no worker waits for the dialog's thread.
// "OK" and "Cancel" of the shell's title bar become two buttons under the
// dialog's own controls. A message box is the system's own; when the library
// stops, each open one is answered with its default, as the other front ends
// do.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/module.h"
#include "platform/threads.h"
#include "platform/ui/dialog_model.h"

namespace {

constexpr UINT kSyncMessage = WM_APP + 1;  // wParam: control index, or -1 for the whole dialog
constexpr UINT kRepaintMessage = WM_APP + 2;
// How long a wait for input sleeps at most between looks at the model.
constexpr DWORD kLookAgainMs = 100;
// Room for the title-bar buttons under the template's controls, in dialog units.
constexpr int kButtonRowHeight = 20;

thread_local int syncing = 0;  // our own changes of controls make no input

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string windowText(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    int got = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

int controlIndexOf(const DialogTemplate& t, int id) {
    for (int i = 0; i < t.controlCount; ++i)
        if (t.controls[i].id == id) return i;
    return -1;
}

// A message box of the system's; its window once it exists.
struct OpenBox {
    int byDefault;
    HWND window = nullptr;
};

// The box this thread is opening, until the hook has seen its window.
thread_local OpenBox* openingBox = nullptr;

class WindowsView final : public DialogFrontEnd {
public:
    void dialogCreated(HWND) override {}

    void dialogStarted(HWND window) override {
        DialogSnapshot s;
        DialogViewHost& host = dialogViewHost();
        if (!host.snapshot(window, &s)) return;
        HWND owner = ownerFor(s.owner);
        auto module = static_cast<HINSTANCE>(currentModule());
        HWND real = CreateDialogParamW(module, MAKEINTRESOURCEW(s.dialog->id), owner, dialogProc,
                                       reinterpret_cast<LPARAM>(window));
        if (!real) {
            host.reportProblem("the dialog manager cannot create dialog " + std::to_string(s.dialog->id) +
                               " (error " + std::to_string(GetLastError()) + "); it is closed at once");
            // Nobody can act on a dialog that is not shown.
            host.userInput(window, makeInput(UserInput::Close));
            return;
        }
        addShellButtons(real, s.shellFlags);
        sync(window, real, -1);
        // Modal towards its owner, as the model runs it.
        if (owner) EnableWindow(owner, FALSE);
        ShowWindow(real, SW_SHOW);
        SetForegroundWindow(real);
        UpdateWindow(real);
    }

    void waitForInput(HWND window, const std::function<bool()>& ready) override {
        // A quit request closes the dialog, and the host's own loop gets it
        // back once the wait is over.
        std::optional<int> quit;
        pumpUntil(window, ready, &quit);
        if (quit) PostQuitMessage(*quit);
    }

    void wake(HWND) override { SetEvent(wake_); }
    void dialogEnding(HWND, int) override { SetEvent(wake_); }

    void controlChanged(HWND window, int index) override {
        HWND real = realFor(window);
        if (!real) return;
        if (ownThread(real)) {
            sync(window, real, index);
        } else {
            PostMessageW(real, kSyncMessage, static_cast<WPARAM>(index), 0);
        }
    }

    void repaint(HWND window) override {
        HWND real = realFor(window);
        if (!real) return;
        if (ownThread(real)) {
            repaintNow(real);
        } else {
            PostMessageW(real, kRepaintMessage, 0, 0);
        }
    }

    void dialogEnded(HWND window) override {
        HWND real = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = real_.find(window);
            if (it == real_.end()) return;
            real = it->second;
            real_.erase(it);
        }
        if (HWND owner = GetWindow(real, GW_OWNER)) EnableWindow(owner, TRUE);
        DestroyWindow(real);
    }

    int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   MessageBoxButtons buttons) override {
        UINT type = (buttons == MessageBoxYesNo ? MB_YESNO | MB_ICONQUESTION : MB_OK) | MB_SETFOREGROUND;
        const int byDefault = buttons == MessageBoxYesNo ? IDNO : IDOK;
        // The system's box has no handle until it is made: a hook of this
        // thread sees it made and notes it, so that the library's stop can
        // answer it (endMessageBoxes).
        OpenBox box{byDefault};
        openingBox = &box;
        HHOOK hook = SetWindowsHookExW(WH_CBT, boxMade, nullptr, GetCurrentThreadId());
        if (!hook)
            dialogViewHost().reportProblem("the message box cannot be watched (error " + std::to_string(GetLastError()) +
                                           "); the library's stop cannot answer it");
        int answer = MessageBoxW(ownerFor(owner), wide(text), wide(caption), type);
        if (hook) UnhookWindowsHookEx(hook);
        openingBox = nullptr;
        forgetBox(&box);
        if (libraryWaitsStopped()) return byDefault;
        return answer == IDYES ? IDYES : answer == IDNO ? IDNO : IDOK;
    }

    // Each open box gets its default answer, as if its button was pressed.
    void endMessageBoxes() override {
        std::lock_guard lock(mutex_);
        for (const OpenBox* box : boxes_) answerByDefault(*box);
    }

    void bringDesktopToFront() override { SetForegroundWindow(GetDesktopWindow()); }

    void registerReal(HWND window, HWND real) {
        std::lock_guard lock(mutex_);
        real_[window] = real;
    }

    HWND realFor(HWND window) {
        std::lock_guard lock(mutex_);
        auto it = real_.find(window);
        return it == real_.end() ? nullptr : it->second;
    }

    // Brings the real controls in line with the model: one control, or with
    // index -1 all of them and the title-bar buttons.
    void sync(HWND window, HWND real, int index) {
        DialogViewHost& host = dialogViewHost();
        ++syncing;
        if (index >= 0) {
            ControlSnapshot c;
            if (host.controlSnapshot(window, index, &c)) apply(real, c);
        } else {
            DialogSnapshot s;
            if (host.snapshot(window, &s)) {
                for (const ControlSnapshot& c : s.controls) apply(real, c);
                showButton(real, IDOK, s.shellFlags & ShellDoneButton);
                showButton(real, IDCANCEL, s.shellFlags & ShellCancelButton);
            }
        }
        --syncing;
    }

    void repaintNow(HWND real) {
        RedrawWindow(real, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }

private:
    static void answerByDefault(const OpenBox& box) {
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(box.byDefault, BN_CLICKED), 0);
    }

    // Sees the box made on the thread that opens it. A box made once the
    // library began to stop is answered at once.
    static LRESULT CALLBACK boxMade(int code, WPARAM wParam, LPARAM lParam);

    void noteBox(OpenBox* box, HWND window) {
        std::lock_guard lock(mutex_);
        box->window = window;
        boxes_.push_back(box);
        if (libraryWaitsStopped()) answerByDefault(*box);
    }

    void forgetBox(const OpenBox* box) {
        std::lock_guard lock(mutex_);
        std::erase(boxes_, box);
    }

    void pumpUntil(HWND window, const std::function<bool()>& ready, std::optional<int>* quit) {
        for (;;) {
            ResetEvent(wake_);
            if (ready()) return;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    if (!*quit) dialogViewHost().userInput(window, makeInput(UserInput::Close));
                    *quit = static_cast<int>(msg.wParam);
                    break;
                }
                HWND real = realFor(window);
                if (!real || !IsDialogMessageW(real, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                if (ready()) return;
            }
            MsgWaitForMultipleObjects(1, &wake_, FALSE, kLookAgainMs, QS_ALLINPUT);
        }
    }

    static bool ownThread(HWND real) { return GetWindowThreadProcessId(real, nullptr) == GetCurrentThreadId(); }

    // The owner's real window: a dialog of the model, or the host's window.
    HWND ownerFor(HWND owner) {
        if (!owner) return nullptr;
        if (HWND real = realFor(owner)) return real;
        return IsWindow(owner) ? owner : nullptr;
    }

    static void showButton(HWND real, int id, bool shown) {
        if (HWND button = GetDlgItem(real, id)) ShowWindow(button, shown ? SW_SHOWNA : SW_HIDE);
    }

    // "OK" and "Cancel" in a row of their own under the template's controls.
    static void addShellButtons(HWND real, unsigned flags) {
        if (!(flags & (ShellDoneButton | ShellCancelButton))) return;
        RECT row{0, 0, 50, kButtonRowHeight};
        MapDialogRect(real, &row);
        RECT client{}, window{};
        GetClientRect(real, &client);
        GetWindowRect(real, &window);
        SetWindowPos(real, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + row.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT button{0, 0, 40, 14};
        MapDialogRect(real, &button);
        const int top = client.bottom + (row.bottom - button.bottom) / 2;
        const int gap = button.right / 4;
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(real, WM_GETFONT, 0, 0));
        int right = client.right - gap;
        for (auto [id, text, flag] : {std::tuple{IDCANCEL, L"Cancel", unsigned(ShellCancelButton)},
                                      std::tuple{IDOK, L"OK", unsigned(ShellDoneButton)}}) {
            if (!(flags & flag)) continue;
            HWND made = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, right - button.right,
                                        top, button.right, button.bottom, real,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
            SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            right -= button.right + gap;
        }
    }

    static void applyItems(HWND control, const ControlSnapshot& c, UINT reset, UINT insert, UINT select) {
        SendMessageW(control, reset, 0, 0);
        // Inserted at their place, so a sorting list keeps the model's order.
        for (size_t i = 0; i < c.items.size(); ++i)
            SendMessageW(control, insert, i, reinterpret_cast<LPARAM>(wide(c.items[i])));
        SendMessageW(control, select, static_cast<WPARAM>(c.selected), 0);
    }

    static void apply(HWND real, const ControlSnapshot& c) {
        if (!c.control || c.control->id < 0) return;
        HWND control = GetDlgItem(real, c.control->id);
        if (!control) return;
        switch (c.kind) {
            case ControlKind::ListBox:
                applyItems(control, c, LB_RESETCONTENT, LB_INSERTSTRING, LB_SETCURSEL);
                break;
            case ControlKind::ComboBox:
                applyItems(control, c, CB_RESETCONTENT, CB_INSERTSTRING, CB_SETCURSEL);
                break;
            case ControlKind::Picture:
                break;
            case ControlKind::RadioButton:
            case ControlKind::CheckBox:
                SendMessageW(control, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
                [[fallthrough]];
            default:
                if (windowText(control) != c.text) SetWindowTextW(control, wide(c.text));
                break;
        }
        if (static_cast<bool>(IsWindowVisible(control)) != c.shown) ShowWindow(control, c.shown ? SW_SHOWNA : SW_HIDE);
        if (static_cast<bool>(IsWindowEnabled(control)) != c.enabled) EnableWindow(control, c.enabled);
    }

    static HWND modelWindowOf(HWND real) { return reinterpret_cast<HWND>(GetWindowLongPtrW(real, DWLP_USER)); }

    // A command of the real dialog, as the model's input.
    static void command(HWND real, int id, int code, HWND control) {
        HWND window = modelWindowOf(real);
        DialogViewHost& host = dialogViewHost();
        DialogSnapshot s;
        if (!window || !host.snapshot(window, &s)) return;
        int index = control ? controlIndexOf(*s.dialog, id) : -1;
        if (index < 0) {
            // Enter, Escape and the title-bar buttons.
            if (id == IDOK && (s.shellFlags & ShellDoneButton)) host.userInput(window, makeInput(UserInput::Command, -1, IDOK));
            if (id == IDCANCEL)
                host.userInput(window, (s.shellFlags & ShellCancelButton) ? makeInput(UserInput::Command, -1, IDCANCEL)
                                                                          : makeInput(UserInput::Close));
            return;
        }
        switch (controlKind(s.dialog->controls[index])) {
            case ControlKind::PushButton:
            case ControlKind::RadioButton:
            case ControlKind::CheckBox:
                if (code == BN_CLICKED) host.userInput(window, makeInput(UserInput::Click, index));
                break;
            case ControlKind::ListBox:
                if (code == LBN_SELCHANGE)
                    host.userInput(window, makeInput(UserInput::Select, index,
                                                     static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0))));
                break;
            case ControlKind::ComboBox:
                if (code == CBN_SELCHANGE)
                    host.userInput(window, makeInput(UserInput::Select, index,
                                                     static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0))));
                break;
            case ControlKind::Edit:
                if (code == EN_CHANGE) host.userInput(window, makeInput(UserInput::Type, index, -1, windowText(control)));
                break;
            default:
                break;
        }
    }

    static INT_PTR CALLBACK dialogProc(HWND real, UINT message, WPARAM wParam, LPARAM lParam);

    std::mutex mutex_;
    std::unordered_map<HWND, HWND> real_;                        // model window: real dialog
    std::vector<const OpenBox*> boxes_;                          // open message boxes, any thread
    HANDLE wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a change of the model
};

WindowsView theView;

// A window of the dialog class that is no child: the box, not one of its
// buttons nor a window the system makes for the thread.
bool isBoxWindow(const CBT_CREATEWNDW& made) {
    const wchar_t* name = made.lpcs->lpszClass;
    constexpr WORD kDialogClassAtom = 32770;
    bool dialogClass = IS_INTRESOURCE(name) ? LOWORD(reinterpret_cast<ULONG_PTR>(name)) == kDialogClassAtom
                                            : std::wstring_view(name) == L"#32770";
    return dialogClass && !(made.lpcs->style & WS_CHILD);
}

LRESULT CALLBACK WindowsView::boxMade(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && openingBox && isBoxWindow(*reinterpret_cast<CBT_CREATEWNDW*>(lParam))) {
        theView.noteBox(openingBox, reinterpret_cast<HWND>(wParam));
        openingBox = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK WindowsView::dialogProc(HWND real, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(real, DWLP_USER, lParam);
            theView.registerReal(reinterpret_cast<HWND>(lParam), real);
            return FALSE;  // the focus is set when the dialog is shown
        case kSyncMessage:
            if (HWND window = modelWindowOf(real)) theView.sync(window, real, static_cast<int>(wParam));
            return TRUE;
        case kRepaintMessage:
            theView.repaintNow(real);
            return TRUE;
        case WM_COMMAND:
            if (syncing == 0) command(real, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_CLOSE:
            if (HWND window = modelWindowOf(real)) dialogViewHost().userInput(window, makeInput(UserInput::Close));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

DialogFrontEnd* windowsDialogView() { return &theView; }
