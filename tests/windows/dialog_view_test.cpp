// SPDX-License-Identifier: BSD-2-Clause
// One real dialog through the system's dialog manager (run under Xvfb; the
// other tests need no display): made from the DLL's resources, showing the
// model's texts and title-bar buttons, following a change made on another
// thread, and handing a click of a real button to the dialog procedure; and
// the system's message box, which the library's stop answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/ui/control_ids.h"
#include "platform/threads.h"
#include "platform/ui/dialogs.h"

namespace {

std::atomic<HWND> modelWindow{nullptr};

bool ntripProcedure(HWND dialog, DialogMessage message, int control) {
    if (message == DialogInit) {
        initDialogShell(dialog, ShellDoneButton | ShellCancelButton);
        setControlText(dialog, 1026, u"Servidor: Demo caster");
        showControl(dialog, 1032, true);
        modelWindow = dialog;
    } else if (message == DialogCommand && control == 1001) {
        endDialog(dialog, 42);
    } else if (message == DialogCommand || message == DialogClose) {
        endDialog(dialog, 2);
    }
    return true;
}

std::wstring textOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Polls until condition holds, at most about ten seconds.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        Sleep(50);
    }
    return false;
}

// The real window of that title once it is there; else nullptr, and the
// failure says so.
HWND windowTitled(const wchar_t* title, std::string* failure) {
    HWND found = nullptr;
    if (!eventually([&] { return (found = FindWindowW(nullptr, title)) != nullptr; }))
        *failure += "no window \"" + std::string(title, title + wcslen(title)) + "\";";
    return found;
}

TEST(Win32DialogView, ARealDialogShowsTheModelAndTakesAClick) {
    SetEnvironmentVariableW(L"GNSSLINK_UI", L"windows");
    std::string failure;
    std::thread user([&] {
        HWND real = windowTitled(L"Ntrip", &failure);
        if (!real) return;
        HWND server = GetDlgItem(real, 1026);
        if (!eventually([&] { return textOf(server) == L"Servidor: Demo caster"; })) failure += " server text;";
        if (!GetDlgItem(real, IDOK) || !IsWindowVisible(GetDlgItem(real, IDOK))) failure += " no OK button;";
        if (!IsWindowVisible(GetDlgItem(real, 1032)) || IsWindowVisible(GetDlgItem(real, 1030)))
            failure += " signal pictures;";
        // A worker's status text, from this thread.
        setControlText(modelWindow, kDialogStatusControl, u"Conectando con el GPS...");
        if (!eventually([&] { return textOf(GetDlgItem(real, kDialogStatusControl)) == L"Conectando con el GPS..."; }))
            failure += " status text not followed;";
        PostMessageW(GetDlgItem(real, 1001), BM_CLICK, 0, 0);
    });
    int result = runDialog(105, nullptr, ntripProcedure);
    user.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(result, 42);
    EXPECT_EQ(FindWindowW(nullptr, L"Ntrip"), nullptr) << "the real window goes with the dialog";
}

// A message box open in a dialog when the library stops (DllUnload) gets its
// default answer, and the dialog ends with 0.
struct BoxCase {
    MessageBoxButtons buttons;
    int byDefault;
};
std::atomic<MessageBoxButtons> boxButtons{MessageBoxOk};
std::atomic<int> boxAnswer{0};

bool askingProcedure(HWND dialog, DialogMessage message, int control) {
    if (message == DialogInit) {
        modelWindow = dialog;
    } else if (message == DialogCommand && control == 1001) {
        boxAnswer = showMessageBox(dialog, u"\u00bfBorrar?", u"Borrar", boxButtons);
        endDialog(dialog, 42);
    } else if (message == DialogCommand || message == DialogClose) {
        endDialog(dialog, 2);
    }
    return true;
}

TEST(Win32DialogView, TheLibraryStopAnswersAnOpenMessageBoxWithItsDefault) {
    SetEnvironmentVariableW(L"GNSSLINK_UI", L"windows");
    for (BoxCase c : {BoxCase{MessageBoxYesNo, IDNO}, BoxCase{MessageBoxOk, IDOK}}) {
        SCOPED_TRACE(c.buttons == MessageBoxYesNo ? "yes/no" : "ok");
        boxButtons = c.buttons;
        boxAnswer = 0;
        std::string failure;
        std::thread user([&] {
            HWND real = windowTitled(L"Ntrip", &failure);
            if (!real) return;
            // A click reaches a button that is shown.
            if (!eventually([&] { return IsWindowVisible(real) && IsWindowVisible(GetDlgItem(real, 1001)); }))
                failure = "the dialog is not shown;";
            PostMessageW(GetDlgItem(real, 1001), BM_CLICK, 0, 0);
            HWND box = windowTitled(L"Borrar", &failure);
            if (!box) {
                PostMessageW(real, WM_CLOSE, 0, 0);
                return;
            }
            stopLibraryWaits();
            endAllDialogs();
            if (!eventually([] { return FindWindowW(nullptr, L"Borrar") == nullptr; })) {
                failure = "the message box stayed open";
                // Pressed here, so that the test ends.
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.buttons == MessageBoxYesNo ? IDYES : IDOK, BN_CLICKED), 0);
            }
        });
        int result = runDialog(105, nullptr, askingProcedure);
        user.join();
        resumeLibraryWaits();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(boxAnswer, c.byDefault);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FindWindowW(nullptr, L"Ntrip"), nullptr);
    }
}

}  // namespace
