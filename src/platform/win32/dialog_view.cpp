// The dialogs through the system's dialog manager: not built yet. Until it
// is, GNSSLINK_UI=windows shows no dialog and says so.
#include "platform/diagnostics.h"
#include "platform/ui/dialog_model.h"

DialogFrontEnd* windowsDialogView() {
    logEvent(LogLevel::Error, "dialogs",
             "the Windows dialog view is not part of this build; use GNSSLINK_UI=script:PATH or headless");
    return nullptr;
}
