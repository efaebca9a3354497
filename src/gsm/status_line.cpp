/*
 * Shows a status text in a dialog and then repaints it.
 */
#include "gsm/status_line.h"

#include "platform/ui/dialogs.h"

void showStatus(HWND statusWindow, std::u16string_view text) {
    setControlText(statusWindow, kStatusLineControl, text);
    repaintDialog(statusWindow);
}
