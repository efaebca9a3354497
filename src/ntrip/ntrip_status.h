// The status line of the NTRIP dialogs as the NTRIP client writes it.
#pragma once

#include <string_view>

#include "gnsslink/gnsslink.h"

// The text in control 1022 of the dialog, then a repaint, so it shows while
// the dialog's thread goes on working.
void showNtripStatus(HWND statusWindow, std::u16string_view text);

// "Servidor: " with the mount point and format of a downloaded row.
void showDownloadedRow(HWND statusWindow, const char* mountPoint, const char* format);
