// SPDX-License-Identifier: BSD-2-Clause
#include "gsm/dialog_status.h"

#include "platform/ui/dialogs.h"

// Writes the status control's text before repainting, so the repaint shows the new text.
void showDialogStatus(HWND statusWindow, std::u16string_view text) {
    setControlText(statusWindow, kDialogStatusControl, text);
    repaintDialog(statusWindow);
}
