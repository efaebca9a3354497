// SPDX-License-Identifier: BSD-2-Clause
// The user of qt_exit_test's host, in a module of its own that the host loads
// (with RTLD_GLOBAL) before its first dialog, so that the host's own program
// has no Qt and Qt comes into the process when a real host's would.
//
// It acts on the GUI thread only (the view's, or the host's own when the
// host has a QApplication, which this module makes for it): the view's call that activates a
// dialog's window binds to the definition below, which hands on to Qt's and
// then, once that event has been handled, clicks the button that ends the
// dialog: done in the device dialog, "Cancelar" in the NTRIP dialog.
#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// 1: the device dialog was closed; 2: the NTRIP dialog.
std::atomic<int> closed{0};
}  // namespace

void QWidget::activateWindow() {
    static auto real = reinterpret_cast<void (*)(QWidget*)>(dlsym(RTLD_NEXT, "_ZN7QWidget14activateWindowEv"));
    if (!real) {
        std::fprintf(stderr, "qt_exit_user: no QWidget::activateWindow in Qt\n");
        std::abort();
    }
    real(this);
    const QString button = objectName() == QLatin1String("dialog103")   ? QStringLiteral("doneButton")
                           : objectName() == QLatin1String("dialog105") ? QStringLiteral("control1002")
                                                                        : QString();
    if (button.isEmpty()) return;
    const int which = button == QLatin1String("doneButton") ? 1 : 2;
    QTimer::singleShot(0, this, [this, button, which] {
        if (auto* b = findChild<QAbstractButton*>(button)) {
            b->click();
            closed |= which;
        }
    });
}

// Which dialogs it closed, so that the host knows they were shown.
extern "C" __attribute__((visibility("default"))) int qtExitClosed() { return closed; }

// The host's own QApplication, for a host that has one: made (make != 0) or
// destroyed on the calling thread, the host's GUI thread.
extern "C" __attribute__((visibility("default"))) void qtExitHostApplication(int make) {
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    static QApplication* application = nullptr;
    if (make) {
        application = new QApplication(argc, argv);
    } else {
        delete application;
        application = nullptr;
    }
}

// The host checks that it loaded this module.
extern "C" __attribute__((visibility("default"))) int qtExitUser() { return 1; }
