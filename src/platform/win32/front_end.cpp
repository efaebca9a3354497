// SPDX-License-Identifier: BSD-2-Clause
// Which front end shows the dialogs in the Windows build: the attached
// headless driver, else the one GNSSLINK_UI names: "windows" (the default,
// the system's dialog manager), "headless", "script:PATH", or
// "script:PATH|windows" and "script:PATH|headless" (the script while PATH
// exists as a dialog opens, the other front end otherwise).
#include <string>

#include "platform/diagnostics.h"
#include "platform/env.h"
#include "platform/ui/dialog_model.h"

DialogFrontEnd* attachedDriverFrontEnd();  // headless_driver.cpp
DialogFrontEnd* windowsDialogView();       // win32/dialog_view.cpp

DialogFrontEnd* chooseFrontEnd() {
    if (DialogFrontEnd* driver = attachedDriverFrontEnd()) return driver;
    std::string ui = platformSetting("GNSSLINK_UI", "windows");
    if (DialogFrontEnd* script = combinedScriptFrontEnd(ui, {"windows", "headless"})) return script;
    if (ui == "windows") return windowsDialogView();
    if (ui.rfind("script:", 0) == 0 && ui.size() > 7) return scriptFrontEnd(ui.substr(7));
    if (ui != "headless")
        logEvent(LogLevel::Warning, "dialogs",
                 "GNSSLINK_UI=" + ui + " is none of windows, headless, script:PATH, script:PATH|windows, "
                 "script:PATH|headless; headless is used");
    return nullptr;
}
