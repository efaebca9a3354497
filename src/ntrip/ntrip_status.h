// The status line of the NTRIP dialogs as the NTRIP client writes it.
#pragma once

#include <string_view>

#include "gnsslink/gnsslink.h"

// Does not block; any thread.
// "Servidor: " with the mount point and format of a downloaded row.
void showDownloadedRow(HWND statusWindow, const char* mountPoint, const char* format);
