// SPDX-License-Identifier: BSD-2-Clause
// The dialog status: the status text control of the NTRIP dialogs, written
// by the modem and NTRIP steps while the dialog's thread works.
#pragma once

#include <string_view>

#include "gnsslink/gnsslink.h"
#include "platform/ui/control_ids.h"

// The text in the status line (control 1022) of the dialog, then a repaint,
// so it shows while the dialog's thread goes on working. Does not block; any
// thread; a dialog that has ended is left alone.
void showDialogStatus(HWND statusWindow, std::u16string_view text);
