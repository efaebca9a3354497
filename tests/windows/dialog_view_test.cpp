// SPDX-License-Identifier: BSD-2-Clause
// One real dialog through the system's dialog manager (run under Xvfb; the
// other tests need no display): made from the DLL's resources, showing the
// model's texts and title-bar buttons, following a change made on another
// thread, and handing a click of a real button to the dialog procedure.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/ui/control_ids.h"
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

TEST(Win32DialogView, ARealDialogShowsTheModelAndTakesAClick) {
    SetEnvironmentVariableW(L"GNSSLINK_UI", L"windows");
    std::string failure;
    std::thread user([&] {
        HWND real = nullptr;
        if (!eventually([&] { return (real = FindWindowW(nullptr, L"Ntrip")) != nullptr; })) {
            failure = "no window \"Ntrip\"";
            return;
        }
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

}  // namespace
